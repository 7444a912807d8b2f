#pragma once

#include "ServiceAccountKey.h"

#include <QByteArray>
#include <QString>

namespace orbek {

// How long a service account's JWT is good for: Google takes at most an
// hour.
inline constexpr qint64 AssertionLifetimeSeconds = 3600;

// The JWT a service account signs to be given a token (RFC 7523, as
// Google's "OAuth 2.0 for Server to Server Applications" asks it): header
// {"alg":"RS256","typ":"JWT"}; claims iss = the key's client_email, sub =
// `subject` (the mailbox it acts for, by domain-wide delegation), scope =
// `scope`, aud = the key's token_uri, iat = `now`, exp = `now` + an hour;
// signed RS256 with the key. `now` is seconds since the epoch, UTC. Throws
// SigningError.
QByteArray ServiceAccountAssertion(const ServiceAccountKey &key, const QString &subject, const QString &scope,
                                   qint64 now);

// The signed part: base64url of the header, ".", base64url of the claims.
QByteArray ServiceAccountSigningInput(const ServiceAccountKey &key, const QString &subject, const QString &scope,
                                      qint64 now);

} // namespace orbek
