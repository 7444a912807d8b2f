#pragma once

#include <QByteArray>
#include <QString>

namespace orbek {

// AES-256-GCM and random bytes from the system's own cryptography: OpenSSL
// on POSIX systems (AesGcm_openssl.cpp), CNG on Windows (AesGcm_bcrypt.cpp).
// Both give the same bytes for the same input, so a value enciphered on one
// system opens on the other.

constexpr int AesGcmKeyBytes = 32;
constexpr int AesGcmNonceBytes = 12;
constexpr int AesGcmTagBytes = 16;

// Empty when the functions below can work; otherwise why they cannot (the
// system's library could not be loaded). They then return false.
QString AesGcmUnavailable();

// Fills `bytes` (its whole size) from the system's random source; false
// when that fails.
bool FillRandom(QByteArray &bytes);

// Enciphers `plain` under `key` (AesGcmKeyBytes) and `nonce`, binding
// `aad`; `sealed` gets the ciphertext, `tag` the tag. False on a library
// failure.
bool AesGcmSeal(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain,
                QByteArray &sealed, QByteArray &tag);

// The reverse of AesGcmSeal; false when the tag does not match (or the
// library fails). `plain` may hold bytes even then: the caller wipes it.
bool AesGcmOpen(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &sealed,
                const QByteArray &tag, QByteArray &plain);

} // namespace orbek
