#include "Rs256Signer.h"

#include "LibCrypto_openssl.h"
#include "RsaPrivateKeyDer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace orbek {

namespace {

// libcrypto is loaded when a key first signs, not linked, as for the cipher
// (AesGcm_openssl.cpp): most starts never sign. The headers give each
// function's type.
struct SigningLibrary
{
    decltype(&BIO_new_mem_buf) bioNewMemBuf = nullptr;
    decltype(&BIO_free) bioFree = nullptr;
    decltype(&PEM_read_bio_PrivateKey) readPrivateKey = nullptr;
    decltype(&EVP_PKEY_free) keyFree = nullptr;
    decltype(&EVP_PKEY_get_base_id) keyBaseId = nullptr;
    decltype(&EVP_PKEY_get_bits) keyBits = nullptr;
    decltype(&EVP_PKEY_get_size) keySize = nullptr;
    decltype(&EVP_MD_CTX_new) mdNew = nullptr;
    decltype(&EVP_MD_CTX_free) mdFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestSignInit) signInit = nullptr;
    decltype(&EVP_DigestSign) sign = nullptr;
    decltype(&ERR_clear_error) clearErrors = nullptr;
    QString error; // empty when every function above was found
};

SigningLibrary loadSigningLibrary()
{
    SigningLibrary c;
    QLibrary library;
    if (!LoadLibCrypto(library, c.error))
        return c;
    ResolveLibCrypto(library, "BIO_new_mem_buf", c.bioNewMemBuf, c.error);
    ResolveLibCrypto(library, "BIO_free", c.bioFree, c.error);
    ResolveLibCrypto(library, "PEM_read_bio_PrivateKey", c.readPrivateKey, c.error);
    ResolveLibCrypto(library, "EVP_PKEY_free", c.keyFree, c.error);
    ResolveLibCrypto(library, "EVP_PKEY_get_base_id", c.keyBaseId, c.error);
    ResolveLibCrypto(library, "EVP_PKEY_get_bits", c.keyBits, c.error);
    ResolveLibCrypto(library, "EVP_PKEY_get_size", c.keySize, c.error);
    ResolveLibCrypto(library, "EVP_MD_CTX_new", c.mdNew, c.error);
    ResolveLibCrypto(library, "EVP_MD_CTX_free", c.mdFree, c.error);
    ResolveLibCrypto(library, "EVP_sha256", c.sha256, c.error);
    ResolveLibCrypto(library, "EVP_DigestSignInit", c.signInit, c.error);
    ResolveLibCrypto(library, "EVP_DigestSign", c.sign, c.error);
    ResolveLibCrypto(library, "ERR_clear_error", c.clearErrors, c.error);
    return c; // the library stays loaded: QLibrary unloads only when asked
}

const SigningLibrary &signingLibrary()
{
    static const SigningLibrary loaded = loadSigningLibrary();
    return loaded;
}

struct BioFree
{
    void operator()(BIO *bio) const { signingLibrary().bioFree(bio); }
};
struct KeyFree
{
    // RSA keys clear their numbers when freed.
    void operator()(EVP_PKEY *key) const { signingLibrary().keyFree(key); }
};
struct MdFree
{
    void operator()(EVP_MD_CTX *ctx) const { signingLibrary().mdFree(ctx); }
};

// A key enciphered with a passphrase is refused, never asked for on the
// terminal (OpenSSL's own default): nobody may be there to type.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

std::unique_ptr<EVP_PKEY, KeyFree> readKey(const SigningLibrary &c, const QByteArray &pem)
{
    // The memory BIO reads the caller's bytes where they are: no copy.
    const std::unique_ptr<BIO, BioFree> bio(c.bioNewMemBuf(pem.constData(), int(pem.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> key(bio ? c.readPrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    // What failed to parse stays on the thread's error queue, where a later
    // TLS call would find it and take it for its own.
    c.clearErrors();
    if (!key)
        RefuseSigningKey(
            QStringLiteral("PEM biçiminde okunabilir bir özel anahtar yok (parolayla şifrelenmiş anahtarlar okunmaz)"));
    if (c.keyBaseId(key.get()) != EVP_PKEY_RSA)
        RefuseSigningKey(QStringLiteral("bu bir RSA anahtarı değil"));
    const int bits = c.keyBits(key.get());
    if (bits < MinRsaKeyBits || bits > MaxRsaKeyBits)
        RefuseRsaKeySize(bits);
    return key;
}

} // namespace

QByteArray SignRs256(const QByteArray &pem, const QByteArray &input)
{
    const SigningLibrary &c = signingLibrary();
    if (!c.error.isEmpty())
        throw SigningError(QStringLiteral("OpenSSL kitaplığı yüklenemedi: %1.").arg(c.error));
    if (pem.size() > MaxRsaKeyPemBytes)
        RefuseSigningKey(QStringLiteral("anahtar için fazla uzun bir metin"));
    const auto key = readKey(c, pem);

    const std::unique_ptr<EVP_MD_CTX, MdFree> ctx(c.mdNew());
    QByteArray signature(c.keySize(key.get()), Qt::Uninitialized);
    auto signatureBytes = size_t(signature.size());
    // RSA keys sign with PKCS#1 v1.5 padding unless told otherwise.
    const bool signed_ = ctx && c.signInit(ctx.get(), nullptr, c.sha256(), nullptr, key.get()) == 1
                         && c.sign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &signatureBytes,
                                   reinterpret_cast<const unsigned char *>(input.constData()), size_t(input.size()))
                                == 1;
    c.clearErrors();
    if (!signed_)
        throw SigningError(QStringLiteral("OpenSSL bu anahtarla imzalayamadı."));
    signature.truncate(qsizetype(signatureBytes));
    return signature;
}

} // namespace orbek
