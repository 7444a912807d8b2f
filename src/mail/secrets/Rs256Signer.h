#pragma once

#include "AppException.h"

#include <QByteArray>

namespace orbek {

// A key that cannot sign: not an RSA private key this program reads, or the
// system's signing refused it. The message (Turkish) never holds key
// material.
class SigningError : public AppException
{
public:
    using AppException::AppException;
};

// RS256 (RFC 7518 section 3.3): RSASSA-PKCS1-v1_5 with SHA-256 of `input`
// under the RSA private key in `pem`, PKCS#8 ("BEGIN PRIVATE KEY", as a
// service account's key file carries it) or PKCS#1 ("BEGIN RSA PRIVATE
// KEY"). The signature is deterministic: the same key and input give the
// same bytes on every system. Each system's own library signs
// (Rs256Signer_openssl.cpp, Rs256Signer_bcrypt.cpp); every copy of the key
// this makes is wiped. Throws SigningError.
QByteArray SignRs256(const QByteArray &pem, const QByteArray &input);

} // namespace orbek
