/*
 * Supplies what is particular to Graph on an HTTPS mail road: the names, the target URL, the
 * base64 body and the reading of a refusal. The constructor hands the base the service settings
 * and a token source of the road's own. The overrides then build the request from the service URL
 * and the mailbox.
 */
#include "GraphRoad.h"

#include "GraphReply.h"
#include "SecretWipe.h"

namespace orbek {

namespace {

const HttpsRoadNames &graphNames()
{
    static const HttpsRoadNames names{QStringLiteral("Microsoft Graph"), QStringLiteral("Microsoft Graph'a"),
                                      QStringLiteral("Microsoft Graph'ın"), QStringLiteral("GraphUrl'i"),
                                      QStringLiteral("GraphUrl")};
    return names;
}

HttpsRoadService graphService(const GraphSettings &settings)
{
    return HttpsRoadService{settings.graphUrl, settings.proxy, settings.credentials.caFile,
                            settings.credentials.caCertificates};
}

} // namespace

// The base gets the address of m_tokens before that member is constructed, so its constructor may
// keep the pointer but must not use it.
GraphRoad::GraphRoad(const GraphSettings &settings)
    : HttpsRoad(graphNames(), graphService(settings), &m_tokens), m_mailbox(settings.mailbox)
{
    // One proxy setting for both requests of the road.
    OAuthClientCredentials credentials = settings.credentials;
    credentials.proxy = settings.proxy;
    m_tokens.setCredentials(credentials);
    WipeSecret(credentials.clientSecret);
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

QString GraphRoad::urlProblem() const
{
    return graphUrlProblem(serviceUrl());
}

QNetworkRequest GraphRoad::sendRequest() const
{
    QUrl url = serviceUrl();
    QString path = url.path(QUrl::FullyEncoded);
    // The configured URL gives the same path with or without closing slashes; a path prefix in it
    // is kept.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/v1.0/users/") + QString::fromLatin1(QUrl::toPercentEncoding(m_mailbox))
            + QStringLiteral("/sendMail");
    // The path is already encoded; DecodedMode would turn %40 into %2540.
    url.setPath(path, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
    return request;
}

QByteArray GraphRoad::sendBody(const QByteArray &wire) const
{
    return wire.toBase64();
}

// "HTTP 403 ErrorAccessDenied: Access is denied." as far as Graph said it.
HttpsServiceError GraphRoad::serviceError(const QByteArray &body, const SecretForms &sent) const
{
    const GraphError error = ParseGraphError(body, sent);
    return HttpsServiceError{error.code, error.message};
}

// Goes by the status alone, so a 403 whose body holds no Graph error still gets the hint.
QString GraphRoad::refusalHint(int status, const HttpsServiceError &) const
{
    return status == 403 ? accessDeniedHint(m_mailbox) : QString();
}

} // namespace orbek
