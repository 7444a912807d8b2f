#include "OAuthTokenSource.h"

namespace orbek {

namespace {

bool sameCredentials(const OAuthClientCredentials &a, const OAuthClientCredentials &b)
{
    return a.tokenUrl == b.tokenUrl && a.clientId == b.clientId && a.clientSecret == b.clientSecret
           && a.scope == b.scope && a.caCertificates == b.caCertificates && a.proxy.kind == b.proxy.kind
           && a.proxy.host == b.proxy.host && a.proxy.port == b.proxy.port;
}

} // namespace

void OAuthTokenSource::setCredentials(const OAuthClientCredentials &credentials)
{
    if (!sameCredentials(credentials, m_credentials))
        forget();
    m_credentials = credentials;
}

bool OAuthTokenSource::needsRequest() const
{
    return m_token.isEmpty() || m_usableUntil.hasExpired();
}

QString OAuthTokenSource::token()
{
    if (!needsRequest())
        return m_token;
    forget();
    const OAuthToken issued = m_request.fetch(m_credentials);
    m_token = issued.accessToken;
    // A token without a said lifetime, or one shorter than the margin,
    // serves the send at hand and no other.
    m_usableUntil.setRemainingTime(std::max<qint64>(0, issued.expiresInSeconds - RenewBeforeSeconds) * 1000);
    if (issued.expiresInSeconds > 0)
        m_expiry = QDateTime::currentDateTimeUtc().addSecs(issued.expiresInSeconds);
    return m_token;
}

void OAuthTokenSource::forget()
{
    m_token.fill(QChar(0));
    m_token.clear();
    m_usableUntil = QDeadlineTimer(0);
    m_expiry = QDateTime();
}

} // namespace orbek
