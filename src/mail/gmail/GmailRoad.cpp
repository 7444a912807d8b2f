#include "GmailRoad.h"

#include "GmailReply.h"
#include "HttpsRoadFailure.h"
#include "MailRoad.h"
#include "MailSendSteps.h"
#include "ReplyText.h"
#include "SecretForms.h"
#include "SecretWipe.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QScopeGuard>

namespace orbek {

namespace {

[[noreturn]] void failGmail(const QString &text, RoadStage stage)
{
    throw MailRoadError(text, stage);
}

const HttpsRoadNames &gmailNames()
{
    static const HttpsRoadNames names{QStringLiteral("Gmail API"), QStringLiteral("Gmail API'ye"),
                                      QStringLiteral("Gmail API'nin"), QStringLiteral("GmailApiUrl'i")};
    return names;
}

// "HTTP 403 PERMISSION_DENIED: Delegation denied for ..." as far as
// Google said it.
QString gmailStatusText(const HttpsReply &reply, const SecretForms &sent)
{
    const GoogleApiError error = ParseGoogleApiError(reply.body, sent);
    return HttpsStatusText(reply.status, error.status, error.message);
}

// {"raw": "<base64url of the message>"}; written by hand so that the
// message's bytes are in no copy that cannot be wiped.
QByteArray sendBody(const QByteArray &wire)
{
    QByteArray raw = wire.toBase64(QByteArray::Base64UrlEncoding);
    QByteArray body = "{\"raw\":\"" + raw + "\"}";
    WipeSecret(raw);
    return body;
}

} // namespace

HttpsLimits GmailRoad::defaultLimits()
{
    return HttpsRoadLimits();
}

GmailRoad::GmailRoad(const GmailSettings &settings) : m_settings(settings)
{
    m_tokens.setGrant(m_settings.grant);
    // The token source holds the key's only share, which it wipes.
    m_settings.grant.keyJson.clear();
    m_https.setLimits(defaultLimits());
    m_https.setCaCertificates(m_settings.grant.caCertificates);
}

QString GmailRoad::name() const
{
    return QStringLiteral("Gmail API (%1)").arg(m_settings.apiUrl.host());
}

QString GmailRoad::apiUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QStringLiteral("https://gmail.googleapis.com"),
                            QStringLiteral("oturum anahtarı ve sipariş"));
}

void GmailRoad::abort()
{
    m_aborted = true;
    if (m_tokens.request().isBusy())
        m_tokens.request().abort();
    m_https.abort();
}

void GmailRoad::deliver(const MailMessage &mail)
{
    if (m_https.isBusy() || m_tokens.request().isBusy())
        failGmail(SendBusyText(), RoadStage::NotHandedOver);
    m_aborted = false;
    const QString problem = apiUrlProblem(m_settings.apiUrl);
    if (!problem.isEmpty())
        failGmail(QStringLiteral("GmailApiUrl ") + problem, RoadStage::NotHandedOver);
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
        failGmail(SendAbortedText(), RoadStage::NotHandedOver);
    post(body, token);
}

QString GmailRoad::fetchToken()
{
    try {
        if (m_tokens.needsRequest())
            MailSendSteps::report(MailSendStep::FetchingToken);
        return m_tokens.token();
    } catch (const OAuthTokenError &e) {
        failGmail(e.message(), RoadStage::NotHandedOver);
    }
}

QUrl GmailRoad::sendUrl() const
{
    QUrl url = m_settings.apiUrl;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // "me": the mailbox the token was given for, the JWT's subject.
    url.setPath(path + QStringLiteral("/gmail/v1/users/me/messages/send"), QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void GmailRoad::post(const QByteArray &body, const QString &token)
{
    QByteArray authorization = "Bearer " + token.toLatin1();
    HttpsReply reply;
    {
        QNetworkRequest request(sendUrl());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", authorization);
        m_https.setProxy(ProxyFor(m_settings.grant.proxy, request.url()));
        reply = m_https.post(request, body);
    }
    WipeSecret(authorization);
    if (reply.outcome != HttpsOutcome::Replied)
        failWithoutReply(reply);
    if (reply.status == 200 && !ParseGmailSentId(reply.body).isEmpty())
        return;
    failOnStatus(reply, token);
}

void GmailRoad::failOnStatus(const HttpsReply &reply, const QString &token)
{
    SecretForms sent;
    sent.addSecret(token);
    const int code = reply.status;
    const QString status = gmailStatusText(reply, sent);
    if (code >= 300 && code < 400)
        FailHttpsRoadRedirect(gmailNames(), m_settings.apiUrl.host(), code,
                              ReplyTextForBox(QString::fromLatin1(reply.header("Location")), sent, 200));
    if (code == 429 || code == 503) {
        const qint64 after = ParseRetryAfter(reply.header("Retry-After"), QDateTime::currentDateTimeUtc());
        FailHttpsRoadBusy(gmailNames(), status, after > 0 ? after : -1);
    }
    // Gmail had the whole request and either failed in a way that does not
    // say whether the mail left or said yes without naming the message:
    // as good as no answer.
    if (code >= 500 || (code >= 200 && code < 300))
        FailHttpsRoadServerError(gmailNames(), status);
    // The token was refused: the next order asks for a new one.
    if (code == 401)
        m_tokens.forget();
    QString text = QStringLiteral("Gmail API siparişi reddetti (%1)").arg(status);
    if (code == 403 && ParseGoogleApiError(reply.body, sent).message.contains(QLatin1String("Delegation denied")))
        text += QStringLiteral(". ") + GmailTokenSource::delegationHint(clientIdOfKey());
    // A refusal: Gmail sent nothing to the maker, so another road may.
    failGmail(text, RoadStage::NotHandedOver);
}

QString GmailRoad::clientIdOfKey() const
{
    try {
        return m_tokens.publicPartOfKey().clientId;
    } catch (const ServiceAccountKeyError &) {
        return QString(); // the token was had with it: not seen here
    }
}

void GmailRoad::failWithoutReply(const HttpsReply &reply)
{
    FailHttpsRoadWithoutReply(gmailNames(), m_settings.apiUrl.host(), reply, m_https, m_settings.grant.caFile);
}

} // namespace orbek
