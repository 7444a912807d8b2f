#pragma once

#include "OAuthTokenRequest.h"

#include <QString>

namespace orbek {

// Where a road's bearer token comes from, whatever grant earns it (a
// client's credentials, a service account's signed JWT): asked for when
// first needed, then held for the program's run.
class BearerTokenSource
{
public:
    virtual ~BearerTokenSource() = default;

    // True when token() would ask the service (nothing held, or too old).
    virtual bool needsRequest() const = 0;
    // The held token, or a new one from the service. Throws OAuthTokenError.
    virtual QString token() = 0;
    // Drops the held token: after a server refused it, say.
    virtual void forget() = 0;
    // The request token() makes: busy while it runs, and ended by a cancel.
    virtual OAuthTokenRequest &request() = 0;
};

} // namespace orbek
