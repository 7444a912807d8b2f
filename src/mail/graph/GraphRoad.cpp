#include "GraphRoad.h"

#include "GraphReply.h"
#include "HttpsRoadFailure.h"
#include "MailRoad.h"
#include "MailSendSteps.h"
#include "SecretForms.h"
#include "SecretWipe.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>

namespace orbek {

namespace {

[[noreturn]] void failGraph(const QString &text, RoadStage stage)
{
    throw MailRoadError(text, stage);
}

const HttpsRoadNames &graphNames()
{
    static const HttpsRoadNames names{QStringLiteral("Microsoft Graph"), QStringLiteral("Microsoft Graph'a"),
                                      QStringLiteral("Microsoft Graph'ın"), QStringLiteral("GraphUrl'i")};
    return names;
}

// "HTTP 403 ErrorAccessDenied: Access is denied." as far as Graph said it.
QString statusText(const HttpsReply &reply, const SecretForms &sent)
{
    const GraphError error = ParseGraphError(reply.body, sent);
    return HttpsStatusText(reply.status, error.code, error.message);
}

} // namespace

HttpsLimits GraphRoad::defaultLimits()
{
    return HttpsRoadLimits();
}

GraphRoad::GraphRoad(const GraphSettings &settings) : m_settings(settings)
{
    // One proxy setting for both requests of the road.
    m_settings.credentials.proxy = settings.proxy;
    m_tokens.setCredentials(m_settings.credentials);
    m_https.setLimits(defaultLimits());
    m_https.setCaCertificates(m_settings.credentials.caCertificates);
}

QString GraphRoad::name() const
{
    return QStringLiteral("Microsoft Graph (%1)").arg(m_settings.graphUrl.host());
}

QString GraphRoad::graphUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QStringLiteral("https://graph.microsoft.com"), QStringLiteral("oturum anahtarı"));
}

QString GraphRoad::accessDeniedHint(const QString &mailbox)
{
    return QStringLiteral("Uygulamanın Microsoft Graph'ta Mail.Send uygulama izni (application permission) "
                          "olmalı, yönetici onayı (admin consent) verilmiş olmalı ve RBAC for Applications ile "
                          "yalnızca %1 posta kutusuyla sınırlanmalı.")
        .arg(mailbox);
}

void GraphRoad::abort()
{
    m_aborted = true;
    if (m_retryWait)
        m_retryWait->quit();
    if (m_tokens.request().isBusy())
        m_tokens.request().abort();
    m_https.abort();
}

void GraphRoad::deliver(const MailMessage &mail)
{
    if (m_https.isBusy() || m_tokens.request().isBusy() || m_retryWait)
        failGraph(SendBusyText(), RoadStage::NotHandedOver);
    m_aborted = false;
    const QString problem = graphUrlProblem(m_settings.graphUrl);
    if (!problem.isEmpty())
        failGraph(QStringLiteral("GraphUrl ") + problem, RoadStage::NotHandedOver);
    QString token = fetchToken();
    auto wipeToken = qScopeGuard([&] { WipeSecret(token); });

    // The wire form the SMTP road sends to a server without 8BITMIME,
    // before dot-stuffing: the same message whichever road it takes.
    QByteArray wire = mail.toWire(BodyEncoding::QuotedPrintable);
    QByteArray body = wire.toBase64();
    auto wipeBody = qScopeGuard([&] {
        WipeSecret(wire);
        WipeSecret(body);
    });
    MailSendSteps::report(MailSendStep::Sending);
    // A cancel taken while the step was shown: nothing has left yet.
    if (m_aborted)
        failGraph(SendAbortedText(), RoadStage::NotHandedOver);
    const qint64 wait = post(body, token, true);
    if (wait < 0)
        return;
    if (!waitBeforeRetry(wait))
        failGraph(SendAbortedText(), RoadStage::NotHandedOver);
    post(body, token, false);
}

QString GraphRoad::fetchToken()
{
    try {
        if (m_tokens.needsRequest())
            MailSendSteps::report(MailSendStep::FetchingToken);
        return m_tokens.token();
    } catch (const OAuthTokenError &e) {
        failGraph(e.message(), RoadStage::NotHandedOver);
    }
}

QUrl GraphRoad::sendMailUrl() const
{
    QUrl url = m_settings.graphUrl;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/v1.0/users/") + QString::fromLatin1(QUrl::toPercentEncoding(m_settings.mailbox))
            + QStringLiteral("/sendMail");
    url.setPath(path, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

qint64 GraphRoad::post(const QByteArray &body, const QString &token, bool mayRetry)
{
    SecretForms sent;
    sent.addSecret(token);
    QByteArray authorization = "Bearer " + token.toLatin1();
    HttpsReply reply;
    {
        QNetworkRequest request(sendMailUrl());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", authorization);
        m_https.setProxy(ProxyFor(m_settings.proxy, request.url()));
        reply = m_https.post(request, body);
    }
    // The request and the reply's copies of the header are gone: ours is
    // the last.
    WipeSecret(authorization);
    if (reply.outcome != HttpsOutcome::Replied)
        failWithoutReply(reply);
    if (reply.status >= 200 && reply.status < 300)
        return -1;
    if (reply.status == 429 || reply.status == 503) {
        const qint64 after = ParseRetryAfter(reply.header("Retry-After"), QDateTime::currentDateTimeUtc());
        if (mayRetry && !m_aborted && after >= 0 && after <= MaxRetryAfterSeconds)
            return after;
        FailHttpsRoadBusy(graphNames(), statusText(reply, sent), after > MaxRetryAfterSeconds ? after : -1);
    }
    failOnStatus(reply, token);
}

void GraphRoad::failOnStatus(const HttpsReply &reply, const QString &token)
{
    SecretForms sent;
    sent.addSecret(token);
    const int code = reply.status;
    if (code >= 300 && code < 400)
        FailHttpsRoadRedirect(graphNames(), m_settings.graphUrl.host(), code,
                              ReplyTextForBox(QString::fromLatin1(reply.header("Location")), sent, 200));
    if (code >= 500)
        FailHttpsRoadServerError(graphNames(), statusText(reply, sent));
    // The token was refused: the next order asks for a new one.
    if (code == 401)
        m_tokens.forget();
    QString text = QStringLiteral("Microsoft Graph siparişi reddetti (%1)").arg(statusText(reply, sent));
    if (code == 403)
        text += QStringLiteral(". ") + accessDeniedHint(m_settings.mailbox);
    // A refusal: Graph sent nothing to the maker, so another road may.
    failGraph(text, RoadStage::NotHandedOver);
}

void GraphRoad::failWithoutReply(const HttpsReply &reply)
{
    FailHttpsRoadWithoutReply(graphNames(), m_settings.graphUrl.host(), reply, m_https, m_settings.credentials.caFile);
}

bool GraphRoad::waitBeforeRetry(qint64 seconds)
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
