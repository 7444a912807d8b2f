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
    return !m_held.usable();
}

QString OAuthTokenSource::token()
{
    if (!needsRequest())
        return m_held.value();
    forget();
    m_held.hold(m_request.fetch(m_credentials));
    return m_held.value();
}

} // namespace orbek
