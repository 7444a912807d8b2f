#include "GmailRoad.h"

#include "GmailReply.h"
#include "SecretWipe.h"

namespace orbek {

namespace {

const HttpsRoadNames &gmailNames()
{
    static const HttpsRoadNames names{QStringLiteral("Gmail API"), QStringLiteral("Gmail API'ye"),
                                      QStringLiteral("Gmail API'nin"), QStringLiteral("GmailApiUrl'i"),
                                      QStringLiteral("GmailApiUrl")};
    return names;
}

HttpsRoadService gmailService(const GmailSettings &settings)
{
    return HttpsRoadService{settings.apiUrl, settings.grant.proxy, settings.grant.caFile,
                            settings.grant.caCertificates};
}

} // namespace

GmailRoad::GmailRoad(const GmailSettings &settings) : HttpsRoad(gmailNames(), gmailService(settings), &m_tokens)
{
    m_tokens.setGrant(settings.grant);
}

QString GmailRoad::apiUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QStringLiteral("https://gmail.googleapis.com"),
                            QStringLiteral("oturum anahtarı ve sipariş"));
}

QString GmailRoad::urlProblem() const
{
    return apiUrlProblem(serviceUrl());
}

QNetworkRequest GmailRoad::sendRequest() const
{
    QUrl url = serviceUrl();
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // "me": the mailbox the token was given for, the JWT's subject.
    url.setPath(path + QStringLiteral("/gmail/v1/users/me/messages/send"), QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// {"raw": "<base64url of the message>"}; written by hand so that the
// message's bytes are in no copy that cannot be wiped.
QByteArray GmailRoad::sendBody(const QByteArray &wire) const
{
    QByteArray raw = wire.toBase64(QByteArray::Base64UrlEncoding);
    QByteArray body = "{\"raw\":\"" + raw + "\"}";
    WipeSecret(raw);
    return body;
}

// A 200 that names no message leaves the mail's fate unknown.
bool GmailRoad::accepted(const HttpsReply &reply) const
{
    return reply.status == 200 && !ParseGmailSentId(reply.body).isEmpty();
}

// "HTTP 403 PERMISSION_DENIED: Delegation denied for ..." as far as
// Google said it.
HttpsServiceError GmailRoad::serviceError(const QByteArray &body, const SecretForms &sent) const
{
    const GoogleApiError error = ParseGoogleApiError(body, sent);
    return HttpsServiceError{error.status, error.message};
}

QString GmailRoad::refusalHint(int status, const HttpsServiceError &error) const
{
    if (status == 403 && error.message.contains(QLatin1String("Delegation denied")))
        return GmailTokenSource::delegationHint(clientIdOfKey());
    return QString();
}

QString GmailRoad::clientIdOfKey() const
{
    try {
        return m_tokens.publicPartOfKey().clientId;
    } catch (const ServiceAccountKeyError &) {
        return QString(); // the token was had with it: not seen here
    }
}

} // namespace orbek
