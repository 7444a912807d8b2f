#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

namespace orbek {

// The RSA keys this program signs with: a service account's key is 2048
// bits; shorter ones are breakable, and far longer ones are no key a
// service hands out (and would only cost time).
constexpr int MinRsaKeyBits = 2048;
constexpr int MaxRsaKeyBits = 8192;
// A key file is a few kilobytes (an 8192-bit key's PEM, under 7 KiB): a
// longer text is some other file, refused before it is decoded.
constexpr qsizetype MaxRsaKeyPemBytes = 64 * 1024;

// The refusals every system's signer gives in the same words (they throw
// SigningError): a key that cannot be read for `reason`, and a key of
// `bits` outside the bounds above.
[[noreturn]] void RefuseSigningKey(const QString &reason);
[[noreturn]] void RefuseRsaKeySize(int bits);

enum class RsaKeyForm {
    Pkcs8, // PrivateKeyInfo, "BEGIN PRIVATE KEY"
    Pkcs1, // RSAPrivateKey, "BEGIN RSA PRIVATE KEY"
};

// The DER inside a PEM key; the holder wipes it when it goes.
class RsaKeyDer
{
public:
    RsaKeyDer(RsaKeyForm form, QByteArray der) : m_form(form), m_der(std::move(der)) {}
    ~RsaKeyDer();
    RsaKeyDer(const RsaKeyDer &) = delete;
    RsaKeyDer &operator=(const RsaKeyDer &) = delete;

    RsaKeyForm form() const { return m_form; }
    const QByteArray &der() const { return m_der; }

private:
    RsaKeyForm m_form;
    QByteArray m_der;
};

// The first PEM block of `pem` labelled "PRIVATE KEY" or "RSA PRIVATE KEY",
// base64-decoded. Anything else (another label, a block with headers as an
// enciphered key has, text that is not base64) throws SigningError.
RsaKeyDer UnarmorRsaKeyPem(const QByteArray &pem);

// The numbers of an RSA private key, each big-endian unsigned without
// leading zeros; wiped when the holder goes.
class RsaPrivateKeyNumbers
{
public:
    RsaPrivateKeyNumbers() = default;
    ~RsaPrivateKeyNumbers();
    RsaPrivateKeyNumbers(const RsaPrivateKeyNumbers &) = delete;
    RsaPrivateKeyNumbers &operator=(const RsaPrivateKeyNumbers &) = delete;
    RsaPrivateKeyNumbers(RsaPrivateKeyNumbers &&) = default;

    int bits = 0; // the modulus's length in bits
    QByteArray modulus;
    QByteArray publicExponent;
    QByteArray privateExponent;
    QByteArray prime1;
    QByteArray prime2;
};

// Reads the DER of a PKCS#8 PrivateKeyInfo holding an rsaEncryption key, or
// of a bare PKCS#1 RSAPrivateKey (two primes). Strict: definite lengths in
// their shortest form, nothing past an element's end nor after the key,
// integers in their shortest form and positive, a modulus of MinRsaKeyBits
// to MaxRsaKeyBits. Anything else throws SigningError, whose message names
// what was wrong, never a byte of the key.
RsaPrivateKeyNumbers ReadRsaPrivateKeyDer(const QByteArray &der, RsaKeyForm form);

} // namespace orbek
