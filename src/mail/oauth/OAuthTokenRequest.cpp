#include "OAuthTokenRequest.h"

#include "MailRoad.h"
#include "ReplyText.h"
#include "SecretForms.h"
#include "SecretWipe.h"
#include "TrustedCertificates.h"

#include <QNetworkRequest>
#include <QScopeGuard>

namespace orbek {

namespace {

[[noreturn]] void failRequest(const QString &cause)
{
    throw OAuthTokenError(TokenErrorPrefix() + cause);
}

QByteArray formField(const char *name, const QString &value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// application/x-www-form-urlencoded (RFC 6749 sections 4.4.2 and 2.3.1).
QByteArray formBody(const OAuthClientCredentials &c)
{
    QByteArray body = "grant_type=client_credentials&" + formField("client_id", c.clientId) + '&';
    QByteArray secret = formField("client_secret", c.clientSecret);
    body += secret;
    WipeSecret(secret);
    if (!c.scope.isEmpty())
        body += '&' + formField("scope", c.scope);
    return body;
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

OAuthTokenRequest::OAuthTokenRequest(QObject *parent) : QObject(parent)
{
    HttpsLimits limits;
    limits.maxBodyBytes = MaxTokenReplyBytes;
    limits.timeoutMs = DefaultTimeoutMs;
    m_https.setLimits(limits);
}

void OAuthTokenRequest::setTimeoutMs(int ms)
{
    HttpsLimits limits = m_https.limits();
    limits.timeoutMs = ms;
    m_https.setLimits(limits);
}

OAuthToken OAuthTokenRequest::outcome(const HttpsReply &reply, const OAuthClientCredentials &credentials,
                                      const SecretForms &sent, const QString &urlSetting)
{
    const QString host = credentials.tokenUrl.host();
    switch (reply.outcome) {
    case HttpsOutcome::Replied: break;
    case HttpsOutcome::Unreachable:
        failRequest(QStringLiteral("anahtar hizmetine (%1) ulaşılamadı: %2").arg(host, reply.errorString));
    case HttpsOutcome::BodyTooLarge:
        failRequest(
            QStringLiteral("anahtar hizmetinin (%1) yanıtı çok büyük (%2 KiB'den fazla); bu bir oturum anahtarı "
                           "yanıtı değil")
                .arg(host)
                .arg(MaxTokenReplyBytes / 1024));
    case HttpsOutcome::HeadersTooLarge:
        failRequest(QStringLiteral("anahtar hizmetinin (%1) yanıt başlıkları çok uzun; bu bir oturum anahtarı "
                                   "yanıtı değil")
                        .arg(host));
    case HttpsOutcome::HeadersTooSlow:
        // Until its headers are complete a reply has not begun.
        failRequest(QStringLiteral("anahtar hizmeti %1 saniye içinde yanıt vermedi")
                        .arg(seconds(m_https.limits().headersDeadlineMs)));
    case HttpsOutcome::TimedOut:
        failRequest(
            QStringLiteral("anahtar hizmeti %1 saniye içinde yanıt vermedi").arg(seconds(m_https.limits().timeoutMs)));
    case HttpsOutcome::Cancelled: throw OAuthTokenError(SendAbortedText());
    case HttpsOutcome::Quitting: failRequest(QStringLiteral("program kapanıyor"));
    case HttpsOutcome::NoCaCertificate: failRequest(CaFileWithoutCertificatesText(credentials.caFile));
    case HttpsOutcome::ProxyRefused: failRequest(ProxyRefusedText(m_https.proxy()));
    case HttpsOutcome::ProxyUnreachable: failRequest(ProxyUnreachableText(m_https.proxy(), reply.errorString));
    }
    const int code = reply.status;
    if (code >= 300 && code < 400)
        failRequest(QStringLiteral("anahtar hizmeti (%1) başka bir adrese yönlendirdi (HTTP %2, %3); yönlendirme "
                                   "izlenmez: %4 düzeltin")
                        .arg(host)
                        .arg(code)
                        .arg(ReplyTextForBox(QString::fromLatin1(reply.header("Location")), sent, 200), urlSetting));
    // A service that echoes the form in its error must not make the
    // secret appear in a box or on a terminal.
    return ParseTokenReply(code, reply.body, &sent);
}

OAuthToken OAuthTokenRequest::fetch(const OAuthClientCredentials &credentials)
{
    if (isBusy())
        throw OAuthTokenError(SendBusyText());
    const QString problem = TokenUrlProblem(credentials.tokenUrl);
    if (!problem.isEmpty())
        failRequest(QStringLiteral("OAuthTokenUrl ") + problem);

    QByteArray body = formBody(credentials);
    auto wipe = qScopeGuard([&] { WipeSecret(body); });
    SecretForms sent;
    sent.addSecret(credentials.clientSecret);
    return post(credentials, body, sent, QStringLiteral("hesap dosyasındaki OAuthTokenUrl'i"));
}

OAuthToken OAuthTokenRequest::fetchWithAssertion(const OAuthClientCredentials &where, const QByteArray &assertion,
                                                 const QString &urlSetting)
{
    if (isBusy())
        throw OAuthTokenError(SendBusyText());
    const QString problem = TokenUrlProblem(where.tokenUrl);
    if (!problem.isEmpty())
        failRequest(QStringLiteral("token_uri ") + problem);
    // The assertion is base64url text: nothing in it needs escaping.
    QByteArray body =
        "grant_type=" + QUrl::toPercentEncoding(QLatin1String(JwtBearerGrantType)) + "&assertion=" + assertion;
    auto wipe = qScopeGuard([&] { WipeSecret(body); });
    SecretForms sent;
    sent.addSecret(QString::fromLatin1(assertion));
    return post(where, body, sent, urlSetting);
}

OAuthToken OAuthTokenRequest::post(const OAuthClientCredentials &where, const QByteArray &form, const SecretForms &sent,
                                   const QString &urlSetting)
{
    QNetworkRequest request(where.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    m_https.setCaCertificates(where.caCertificates);
    m_https.setProxy(ProxyFor(where.proxy, where.tokenUrl));
    HttpsReply reply = m_https.post(request, form);
    // Qt's copy of the form went with the exchange; the reply, which holds
    // the token, is wiped.
    auto wipe = qScopeGuard([&] { WipeSecret(reply.body); });
    return outcome(reply, where, sent, urlSetting);
}

} // namespace orbek
