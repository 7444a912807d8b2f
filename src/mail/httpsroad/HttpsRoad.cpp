#include "HttpsRoad.h"

#include "MailSendSteps.h"
#include "ReplyText.h"
#include "SecretForms.h"
#include "SecretWipe.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

namespace orbek {

HttpsRoad::HttpsRoad(const HttpsRoadNames &names, const HttpsRoadService &service, BearerTokenSource *tokens)
    : m_names(names), m_service(service), m_tokens(tokens)
{
    m_https.setLimits(defaultLimits());
    m_https.setCaCertificates(m_service.caCertificates);
}

QString HttpsRoad::name() const
{
    return QStringLiteral("%1 (%2)").arg(m_names.name, m_service.url.host());
}

bool HttpsRoad::accepted(const HttpsReply &) const
{
    return true;
}

QString HttpsRoad::refusalHint(int, const HttpsServiceError &) const
{
    return QString();
}

void HttpsRoad::abort()
{
    m_aborted = true;
    if (m_retryWait)
        m_retryWait->quit();
    if (m_tokens && m_tokens->request().isBusy())
        m_tokens->request().abort();
    m_https.abort();
}

RoadStage HttpsRoad::refusalStage(int) const
{
    return RoadStage::NotHandedOver;
}

QString HttpsRoad::refusalText(int status, const HttpsServiceError &error, const QString &statusText) const
{
    QString text = QStringLiteral("%1 siparişi reddetti (%2)").arg(m_names.name, statusText);
    if (const QString hint = refusalHint(status, error); !hint.isEmpty())
        text += QStringLiteral(". ") + hint;
    return text;
}

bool HttpsRoad::stillAtWork(int) const
{
    return false;
}

qint64 HttpsRoad::askAgainAfter(const HttpsUnsettled &, int, qint64) const
{
    return -1;
}

void HttpsRoad::failUnsettled(const HttpsUnsettled &last) const
{
    if (last.status == 0)
        throw MailRoadError(OutcomeUnknownText(), RoadStage::MayHaveReached);
    FailHttpsRoadServerError(m_names, last.statusText);
}

void HttpsRoad::startDelivery()
{
    if (m_https.isBusy() || (m_tokens && m_tokens->request().isBusy()) || m_retryWait)
        throw MailRoadError(SendBusyText(), RoadStage::NotHandedOver);
    m_aborted = false;
    const QString problem = urlProblem();
    if (!problem.isEmpty())
        throw MailRoadError(m_names.urlKey + QLatin1Char(' ') + problem, RoadStage::NotHandedOver);
}

void HttpsRoad::deliver(const MailMessage &mail)
{
    startDelivery();
    QString token = fetchToken();
    auto wipeToken = qScopeGuard([&] { WipeSecret(token); });

    // The wire form the SMTP road sends to a server without 8BITMIME,
    // before dot-stuffing: the same message whichever road it takes.
    QByteArray wire = mail.toWire(BodyEncoding::QuotedPrintable);
    QByteArray body = sendBody(wire);
    auto wipeBody = qScopeGuard([&] {
        WipeSecret(wire);
        WipeSecret(body);
    });
    deliverBody(body, token);
}

void HttpsRoad::deliverBody(const QByteArray &body, const QString &token)
{
    MailSendSteps::report(MailSendStep::Sending);
    // A cancel taken while the step was shown: nothing has left yet.
    if (m_aborted)
        throw MailRoadError(SendAbortedText(), RoadStage::NotHandedOver);
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    bool waited = false;
    int askedAgain = 0;
    std::optional<HttpsUnsettled> unsettled;
    for (;;) {
        const Answer answer = post(body, token, !waited && !unsettled, unsettled.has_value());
        if (answer.kind == Answer::Accepted)
            return;
        if (answer.kind == Answer::WaitThenRetry) {
            waited = true;
            if (!waitBeforeRetry(answer.waitSeconds))
                throw MailRoadError(SendAbortedText(), RoadStage::NotHandedOver);
            continue;
        }
        unsettled = answer.unsettled;
        const qint64 wait = m_aborted ? -1 : askAgainAfter(*unsettled, askedAgain, sinceFirst.elapsed());
        // A cancel in the wait leaves it as unsettled as it was.
        if (wait < 0 || !waitBeforeRetry(wait))
            failUnsettled(*unsettled);
        ++askedAgain;
    }
}

QString HttpsRoad::fetchToken()
{
    if (!m_tokens)
        return QString();
    try {
        if (m_tokens->needsRequest())
            MailSendSteps::report(MailSendStep::FetchingToken);
        return m_tokens->token();
    } catch (const OAuthTokenError &e) {
        throw MailRoadError(e.message(), RoadStage::NotHandedOver);
    }
}

HttpsRoad::Answer HttpsRoad::post(const QByteArray &body, const QString &token, bool mayWait, bool askedBefore)
{
    SecretForms sent;
    QByteArray authorization;
    if (m_tokens) {
        sent.addSecret(token);
        authorization = "Bearer " + token.toLatin1();
    }
    HttpsReply reply;
    {
        QNetworkRequest request = sendRequest();
        request.setRawHeader("Accept", "application/json");
        if (m_tokens)
            request.setRawHeader("Authorization", authorization);
        m_https.setProxy(ProxyFor(m_service.proxy, request.url()));
        reply = m_https.post(request, body);
    }
    // The request and the reply's copies of the header are gone: ours is
    // the last.
    WipeSecret(authorization);
    const auto unsettled = [](int status, const QString &statusText) {
        Answer answer;
        answer.kind = Answer::Unsettled;
        answer.unsettled = HttpsUnsettled{status, statusText};
        return answer;
    };
    const QString host = m_service.url.host();
    if (reply.outcome != HttpsOutcome::Replied) {
        // An earlier request may have been taken: nothing is settled by
        // this one's not arriving.
        if (reply.bodySent || askedBefore)
            return unsettled(0, QString());
        FailHttpsRoadWithoutReply(m_names, host, reply, m_https, m_service.caFile);
    }
    const int code = reply.status;
    const bool success = code >= 200 && code < 300;
    if (success && accepted(reply))
        return Answer{};

    const HttpsServiceError error = serviceError(reply.body, sent);
    const QString status = HttpsStatusText(code, error.code, error.message);
    // The service had the whole request and either failed in a way that
    // does not say whether the mail left, said yes in a way the road does
    // not take, or is still at work on it: as good as no answer. So is any
    // answer but a settling refusal once an earlier request went unsettled.
    if ((code >= 500 && code != 503) || success || stillAtWork(code)
        || (askedBefore && refusalStage(code) != RoadStage::Refused))
        return unsettled(code, status);
    if (code >= 300 && code < 400)
        FailHttpsRoadRedirect(m_names, host, code,
                              ReplyTextForBox(QString::fromLatin1(reply.header("Location")), sent, 200));
    if (code == 429 || code == 503) {
        const qint64 after = ParseRetryAfter(reply.header("Retry-After"), QDateTime::currentDateTimeUtc());
        const qint64 longest = maxRetryAfterSeconds();
        if (mayWait && !m_aborted && longest >= 0 && after >= 0 && after <= longest)
            return Answer{Answer::WaitThenRetry, after, {}};
        // A time the road would have waited is no news to the customer.
        FailHttpsRoadBusy(m_names, status, after > std::max<qint64>(longest, 0) ? after : -1);
    }
    // The token was refused: the next order asks for a new one.
    if (code == 401 && m_tokens)
        m_tokens->forget();
    // A refusal: the service sent nothing to the maker, so another road may
    // unless the road says the refusal settles it.
    throw MailRoadError(refusalText(code, error, status), refusalStage(code));
}

bool HttpsRoad::waitBeforeRetry(qint64 seconds)
{
    if (m_aborted)
        return false;
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    m_retryWait = &loop;
    auto restore = qScopeGuard([this] { m_retryWait = nullptr; });
    loop.exec();
    return !m_aborted;
}

} // namespace orbek
