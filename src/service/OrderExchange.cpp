/*
 * Answers HTTP requests for orders, health and metrics through the caller's respond callback.
 * handle() picks the route; an order passes the header checks, then ReadOrder(), and its key goes
 * into m_writing before the spool writer gets it. The writer's outcome is posted back to
 * m_executor, where finishOrder() releases the key and turns the outcome into a status, a counter
 * and, for some, a log line. The callbacks hold `this`, so the exchange must outlive the work it
 * has handed to the writer.
 */
#include "OrderExchange.h"

#include "OrderReader.h"
#include "ServiceLog.h"

#include <boost/asio/post.hpp>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace orbek::service {

namespace {

// How long a client should wait after the spool refused a write: long
// enough for a full disk or a lock to be dealt with, short enough that an
// order is not held back for long.
constexpr int SpoolRetryAfter = 10;

std::string json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

ExchangeReply errorReply(int status, const QString &code, const QString &message)
{
    ExchangeReply reply;
    reply.status = status;
    reply.body = ErrorBody(code, message);
    return reply;
}

// Used for a new order and for a replayed one alike, so a client that repeats its request gets the
// same 201 and the same order number.
ExchangeReply orderCreated(std::int64_t id)
{
    ExchangeReply reply;
    reply.status = 201;
    reply.body = json(QJsonObject{{QStringLiteral("order"), qint64(id)}});
    reply.orderReply = true;
    return reply;
}

// Keys without a value are left out of the body. Only an e-mail fault carries a code, and its
// position is added from 1 up, because 0 means that there is none.
ExchangeReply faultReply(const OrderFault &fault)
{
    QJsonObject body{{QStringLiteral("error"), fault.error}, {QStringLiteral("message"), fault.message}};
    if (!fault.field.isEmpty())
        body.insert(QStringLiteral("field"), fault.field);
    if (fault.error == QLatin1String("invalid-email")) {
        body.insert(QStringLiteral("code"), fault.emailCode);
        if (fault.emailPosition > 0)
            body.insert(QStringLiteral("position"), fault.emailPosition);
    }
    ExchangeReply reply;
    reply.status = fault.status;
    reply.body = json(body);
    return reply;
}

ExchangeReply methodNotAllowed(const char *allow)
{
    ExchangeReply reply =
        errorReply(405, QStringLiteral("method-not-allowed"), QStringLiteral("Bu adreste bu yöntem kullanılamaz"));
    reply.allow = allow;
    return reply;
}

} // namespace

std::string ErrorBody(const QString &code, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), code}, {QStringLiteral("message"), message}});
}

OrderExchange::OrderExchange(boost::asio::any_io_executor executor, SpoolWriter &writer, Metrics &metrics,
                             Subnets trusted)
    : m_executor(std::move(executor)), m_writer(writer), m_metrics(metrics), m_trusted(std::move(trusted))
{}

void OrderExchange::handle(ExchangeRequest request, Respond respond)
{
    // Without a '?' find() gives npos and substr() keeps the whole target. With one, the query is
    // dropped: "/healthz?x=1" is matched as "/healthz".
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/v1/orders") {
        if (request.method != "POST")
            return respond(methodNotAllowed("POST"));
        return postOrder(std::move(request), std::move(respond));
    }
    if (path == "/healthz" || path == "/metrics") {
        if (request.method != "GET")
            return respond(methodNotAllowed("GET"));
        return path == "/healthz" ? health(std::move(respond)) : metrics(request, std::move(respond));
    }
    respond(errorReply(404, QStringLiteral("not-found"), QStringLiteral("Böyle bir adres yok")));
}

// Only 413 and 431 have texts of their own; any other status is answered as 400. `why` is counted
// as given, so the caller must pass the reason that belongs to the status.
ExchangeReply OrderExchange::refusal(int status, Refusal why)
{
    m_metrics.countRefused(why);
    if (status == 413)
        return errorReply(413, QStringLiteral("body-too-large"), QStringLiteral("İstek gövdesi 16 KiB'tan büyük"));
    if (status == 431)
        return errorReply(431, QStringLiteral("header-too-large"), QStringLiteral("İstek başlıkları 8 KiB'tan büyük"));
    return errorReply(400, QStringLiteral("bad-request"), QStringLiteral("İstek okunamadı"));
}

// The headers are checked before the body is parsed, and the first fault found ends the request.
// Nothing is put into m_writing until every check has passed, so these early returns have nothing
// to undo.
void OrderExchange::postOrder(ExchangeRequest request, Respond respond)
{
    if (!IsJsonContentType(request.contentType)) {
        m_metrics.countRefused(Refusal::UnsupportedMediaType);
        return respond(errorReply(415, QStringLiteral("unsupported-media-type"),
                                  QStringLiteral("İstek gövdesi application/json olmalı")));
    }
    if (!request.hasIdempotencyKey || !IsValidIdempotencyKey(request.idempotencyKey)) {
        m_metrics.countRefused(Refusal::BadRequest);
        return respond(errorReply(400, QStringLiteral("bad-idempotency-key"),
                                  request.hasIdempotencyKey
                                      ? QStringLiteral("Idempotency-Key 1-255 görünür ASCII karakter olmalı")
                                      : QStringLiteral("Idempotency-Key başlığı yok")));
    }
    const QByteArray body = QByteArray::fromStdString(request.body);
    PostedOrder order;
    const OrderFault fault = ReadOrder(body, order);
    if (fault.status != 0) {
        // ReadOrder() reports a body of the wrong shape as 400 and a refused field as 422; the
        // counter follows that split.
        m_metrics.countRefused(fault.status == 400 ? Refusal::BadRequest : Refusal::InvalidOrder);
        return respond(faultReply(fault));
    }
    const QByteArray key = QByteArray::fromStdString(request.idempotencyKey);
    const QString client = ClientAddress(request.peer, request.forwardedFor, m_trusted).toString();
    // The test and the insert below run on the same thread with nothing between them, so two
    // requests with one key cannot both get through. The bodies are not compared here: while the
    // first is being written, a second one gets 409 even if its order differs.
    if (m_writing.contains(key)) {
        m_metrics.countRefused(Refusal::InProgress);
        return respond(errorReply(409, QStringLiteral("in-progress"),
                                  QStringLiteral("Aynı Idempotency-Key ile gönderilen sipariş henüz yazılıyor")));
    }
    // From here on only finishOrder() takes the key out again. A path that missed it would leave
    // the key answering 409 for as long as this object lives.
    m_writing.insert(key);
    // The hash covers the bytes as received, not the parsed order, so the same fields with other
    // spacing or in another sequence give a different hash.
    NewOrder spooled{key, QCryptographicHash::hash(body, QCryptographicHash::Sha256), std::move(order), client,
                     SpoolWriter::nowMs()};
    // Copied out now, because the next statement moves `spooled` away and the log line still needs
    // the address.
    const QString email = spooled.order.entries.email;
    m_writer.accept(std::move(spooled), [this, key, client, email, respond](const AcceptOutcome &outcome) {
        // The callback may run on the writer's thread, so it does no more than post copies of what
        // finishOrder() needs; m_writing is touched only once the executor runs them.
        boost::asio::post(m_executor, [this, key, client, email, respond, outcome] {
            finishOrder(key, client + QLatin1String(" for ") + email, outcome, respond);
        });
    });
}

void OrderExchange::finishOrder(const QByteArray &key, const QString &who, const AcceptOutcome &outcome,
                                Respond respond)
{
    // Released before the outcome is looked at, so that after a 429 or a 503 the client can try
    // again with the same key.
    m_writing.remove(key);
    switch (outcome.kind) {
    case AcceptOutcome::Created:
        m_metrics.countAccepted();
        LogLine(LogInfo, QStringLiteral("order %1 accepted from %2").arg(outcome.orderId).arg(who));
        return respond(orderCreated(outcome.orderId));
    case AcceptOutcome::Replayed: m_metrics.countReplayed(); return respond(orderCreated(outcome.orderId));
    case AcceptOutcome::KeyConflict:
        m_metrics.countRefused(Refusal::KeyReused);
        return respond(errorReply(422, QStringLiteral("key-reused"),
                                  QStringLiteral("Bu Idempotency-Key başka bir siparişle kullanıldı")));
    case AcceptOutcome::RateLimited: {
        m_metrics.countRefused(Refusal::RateLimited);
        LogLine(LogNotice, QStringLiteral("order refused over the hourly limits from %1").arg(who));
        ExchangeReply reply = errorReply(429, QStringLiteral("rate-limited"),
                                         QStringLiteral("Saatlik sipariş sınırı aşıldı; daha sonra yeniden deneyin"));
        // The wait comes with the outcome here, while an unavailable spool has no known end and
        // gets the fixed SpoolRetryAfter.
        reply.retryAfter = outcome.retryAfter;
        return respond(reply);
    }
    case AcceptOutcome::Unavailable: {
        m_metrics.countRefused(Refusal::SpoolUnavailable);
        ExchangeReply reply = errorReply(503, QStringLiteral("spool-unavailable"),
                                         QStringLiteral("Sipariş şu anda kaydedilemiyor; daha sonra yeniden deneyin"));
        reply.retryAfter = SpoolRetryAfter;
        return respond(reply);
    }
    }
}

// Asks the writer for a probe, so the answer reflects whether the spool can be written and not
// merely that the process runs. The reply is built back on the executor.
void OrderExchange::health(Respond respond)
{
    m_writer.probe([this, respond](bool writable) {
        boost::asio::post(m_executor, [respond, writable] {
            ExchangeReply reply;
            reply.status = writable ? 200 : 503;
            reply.body = json(QJsonObject{
                {QStringLiteral("spool"), writable ? QStringLiteral("writable") : QStringLiteral("not-writable")}});
            if (!writable)
                reply.retryAfter = SpoolRetryAfter;
            respond(reply);
        });
    });
}

void OrderExchange::metrics(const ExchangeRequest &request, Respond respond)
{
    // Refused as if it were not there: nothing to learn for a stranger.
    if (!MayReadMetrics(ClientAddress(request.peer, request.forwardedFor, m_trusted), m_trusted))
        return respond(errorReply(404, QStringLiteral("not-found"), QStringLiteral("Böyle bir adres yok")));
    // The text is rendered inside the writer's callback, which the atomic counters allow; only the
    // finished reply is posted. When the states could not be counted, `ok` is passed on to
    // render() and the status stays 200.
    m_writer.counts([this, respond](bool ok, const StateCounts &counts) {
        ExchangeReply reply;
        reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = m_metrics.render(counts, ok);
        boost::asio::post(m_executor, [respond, reply] { respond(reply); });
    });
}

} // namespace orbek::service
