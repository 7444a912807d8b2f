// libFuzzer target for the reader of an RSA private key: the first byte
// picks what the rest is (0: a PKCS#8 DER, 1: a PKCS#1 DER, else a PEM
// text, unarmored and then read).
//
// A key is either refused (SigningError) or gives numbers CNG can take: none
// empty nor with a leading zero byte, none longer than the modulus, and a
// modulus whose bit length is the one given and within the bounds.

#include "Rs256Signer.h"
#include "RsaPrivateKeyDer.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "rsa key fuzzer: %s\n", what);
    std::abort();
}

void checkNumber(const QByteArray &number, const QByteArray &modulus)
{
    if (number.isEmpty() || number.at(0) == 0)
        finding("a number empty or with a leading zero byte");
    if (number.size() > modulus.size())
        finding("a number longer than the modulus");
}

void checkKey(const RsaPrivateKeyNumbers &key)
{
    if (key.bits < MinRsaKeyBits || key.bits > MaxRsaKeyBits)
        finding("a key size out of bounds");
    checkNumber(key.modulus, key.modulus);
    const auto top = static_cast<unsigned char>(key.modulus.at(0));
    int topBits = 0;
    for (unsigned char t = top; t != 0; t >>= 1)
        ++topBits;
    if (key.bits != (key.modulus.size() - 1) * 8 + topBits)
        finding("a bit length that is not the modulus's");
    for (const QByteArray *number : {&key.publicExponent, &key.privateExponent, &key.prime1, &key.prime2})
        checkNumber(*number, key.modulus);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        if (data[0] == 0 || data[0] == 1) {
            checkKey(ReadRsaPrivateKeyDer(bytes, data[0] == 0 ? RsaKeyForm::Pkcs8 : RsaKeyForm::Pkcs1));
        } else {
            const RsaKeyDer der = UnarmorRsaKeyPem(bytes);
            checkKey(ReadRsaPrivateKeyDer(der.der(), der.form()));
        }
    } catch (const SigningError &e) {
        if (e.message().isEmpty())
            finding("a refusal without a message");
    }
    return 0;
}
