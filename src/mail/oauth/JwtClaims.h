#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace orbek {

// What an account check may say of an access token that is a JWT (as
// Microsoft's are): the application permissions it carries, whom it is
// for and until when. Read, not verified: the service that takes the
// token checks its signature; this only explains a refusal ahead of it.
struct JwtClaims
{
    QStringList roles; // "roles": application permissions ("Mail.Send")
    QString audience;  // "aud"
    QDateTime expiry;  // "exp", UTC; invalid when absent
};

// The claims of a compact JWS (three base64url parts joined by "."), or
// nothing when the token is not one: an opaque token is no fault.
std::optional<JwtClaims> ReadJwtClaims(const QString &token);

} // namespace orbek
