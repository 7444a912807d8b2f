#pragma once

#include "BearerTokenSource.h"
#include "HeldToken.h"
#include "OAuthTokenRequest.h"

namespace orbek {

// The account's client-credentials token for the program's run: asked for
// when first needed, then held (HeldToken).
class OAuthTokenSource : public BearerTokenSource
{
public:
    // Forgets any held token when the credentials differ from the last.
    void setCredentials(const OAuthClientCredentials &credentials);
    bool configured() const { return !m_credentials.tokenUrl.isEmpty(); }
    const OAuthClientCredentials &credentials() const { return m_credentials; }

    // True when token() would ask the service (nothing held, or too old).
    bool needsRequest() const override;
    // The held token, or a new one from the service. Throws OAuthTokenError.
    QString token() override;
    // When the held token expires, as the service said (UTC); invalid when
    // none is held or the service gave no lifetime.
    QDateTime expiry() const { return m_held.expiry(); }
    // Drops the held token: after a server refused it, say.
    void forget() override { m_held.forget(); }

    OAuthTokenRequest &request() override { return m_request; }

    // How long before its expiry a token is no longer used.
    static constexpr qint64 RenewBeforeSeconds = HeldToken::RenewBeforeSeconds;

private:
    OAuthClientCredentials m_credentials;
    OAuthTokenRequest m_request;
    HeldToken m_held;
};

} // namespace orbek
