#pragma once

#include "OAuthTokenRequest.h"

#include <QDateTime>
#include <QDeadlineTimer>

namespace orbek {

// The account's token for the program's run: asked for when first needed,
// then held in memory only, and used until a minute before it expires, so
// that it never runs out between being sent and being checked. Never
// written anywhere.
class OAuthTokenSource
{
public:
    // Forgets any held token when the credentials differ from the last.
    void setCredentials(const OAuthClientCredentials &credentials);
    bool configured() const { return !m_credentials.tokenUrl.isEmpty(); }
    const OAuthClientCredentials &credentials() const { return m_credentials; }

    // True when token() would ask the service (nothing held, or too old).
    bool needsRequest() const;
    // The held token, or a new one from the service. Throws OAuthTokenError.
    QString token();
    // When the held token expires, as the service said (UTC); invalid when
    // none is held or the service gave no lifetime.
    QDateTime expiry() const { return m_expiry; }
    // Drops the held token: after a server refused it, say.
    void forget();

    OAuthTokenRequest &request() { return m_request; }

    // How long before its expiry a token is no longer used.
    static constexpr qint64 RenewBeforeSeconds = 60;

private:
    OAuthClientCredentials m_credentials;
    OAuthTokenRequest m_request;
    QString m_token;
    QDeadlineTimer m_usableUntil{QDeadlineTimer::Forever};
    QDateTime m_expiry;
};

} // namespace orbek
