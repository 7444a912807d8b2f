#include "HttpsRoad.h"

#include "MailSendSteps.h"
#include "ReplyText.h"
#include "SecretForms.h"
#include "SecretWipe.h"

#include <QDateTime>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>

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

void HttpsRoad::deliver(const MailMessage &mail)
{
    if (m_https.isBusy() || (m_tokens && m_tokens->request().isBusy()) || m_retryWait)
        throw MailRoadError(SendBusyText(), RoadStage::NotHandedOver);
    m_aborted = false;
    const QString problem = urlProblem();
    if (!problem.isEmpty())
        throw MailRoadError(m_names.urlKey + QLatin1Char(' ') + problem, RoadStage::NotHandedOver);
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
    MailSendSteps::report(MailSendStep::Sending);
    // A cancel taken while the step was shown: nothing has left yet.
    if (m_aborted)
        throw MailRoadError(SendAbortedText(), RoadStage::NotHandedOver);
    const qint64 wait = post(body, token, true);
    if (wait < 0)
        return;
    if (!waitBeforeRetry(wait))
        throw MailRoadError(SendAbortedText(), RoadStage::NotHandedOver);
    post(body, token, false);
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

qint64 HttpsRoad::post(const QByteArray &body, const QString &token, bool mayRetry)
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
    const QString host = m_service.url.host();
    if (reply.outcome != HttpsOutcome::Replied)
        FailHttpsRoadWithoutReply(m_names, host, reply, m_https, m_service.caFile);
    const int code = reply.status;
    const bool success = code >= 200 && code < 300;
    if (success && accepted(reply))
        return -1;

    const HttpsServiceError error = serviceError(reply.body, sent);
    const QString status = HttpsStatusText(code, error.code, error.message);
    if (code >= 300 && code < 400)
        FailHttpsRoadRedirect(m_names, host, code,
                              ReplyTextForBox(QString::fromLatin1(reply.header("Location")), sent, 200));
    if (code == 429 || code == 503) {
        const qint64 after = ParseRetryAfter(reply.header("Retry-After"), QDateTime::currentDateTimeUtc());
        const qint64 longest = maxRetryAfterSeconds();
        if (mayRetry && !m_aborted && longest >= 0 && after >= 0 && after <= longest)
            return after;
        // A time the road would have waited is no news to the customer.
        FailHttpsRoadBusy(m_names, status, after > std::max<qint64>(longest, 0) ? after : -1);
    }
    // The service had the whole request and either failed in a way that
    // does not say whether the mail left, or said yes in a way the road
    // does not take: as good as no answer.
    if (code >= 500 || success)
        FailHttpsRoadServerError(m_names, status);
    // The token was refused: the next order asks for a new one.
    if (code == 401 && m_tokens)
        m_tokens->forget();
    QString text = QStringLiteral("%1 siparişi reddetti (%2)").arg(m_names.name, status);
    if (const QString hint = refusalHint(code, error); !hint.isEmpty())
        text += QStringLiteral(". ") + hint;
    // A refusal: the service sent nothing to the maker, so another road may.
    throw MailRoadError(text, RoadStage::NotHandedOver);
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
