#include "AesGcm.h"

#include "LibCrypto_openssl.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace orbek {

namespace {

// libcrypto is loaded when a password is first enciphered or deciphered, not
// linked: linking it made every start map and relocate it (1.4 MiB resident
// at the first painted window), and most starts never touch the cipher. The
// headers still give each function's type, so a call cannot take the wrong
// arguments; the library is the major version the headers are from.
struct Crypto
{
    decltype(&EVP_CIPHER_CTX_new) ctxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) ctxFree = nullptr;
    decltype(&EVP_CIPHER_CTX_ctrl) ctxCtrl = nullptr;
    decltype(&EVP_aes_256_gcm) aes256Gcm = nullptr;
    decltype(&EVP_EncryptInit_ex) encryptInit = nullptr;
    decltype(&EVP_EncryptUpdate) encryptUpdate = nullptr;
    decltype(&EVP_EncryptFinal_ex) encryptFinal = nullptr;
    decltype(&EVP_DecryptInit_ex) decryptInit = nullptr;
    decltype(&EVP_DecryptUpdate) decryptUpdate = nullptr;
    decltype(&EVP_DecryptFinal_ex) decryptFinal = nullptr;
    decltype(&RAND_bytes) randBytes = nullptr;
    QString error; // empty when every function above was found
};

Crypto loadCrypto()
{
    Crypto c;
    QLibrary library;
    if (!LoadLibCrypto(library, c.error))
        return c;
    ResolveLibCrypto(library, "EVP_CIPHER_CTX_new", c.ctxNew, c.error);
    ResolveLibCrypto(library, "EVP_CIPHER_CTX_free", c.ctxFree, c.error);
    ResolveLibCrypto(library, "EVP_CIPHER_CTX_ctrl", c.ctxCtrl, c.error);
    ResolveLibCrypto(library, "EVP_aes_256_gcm", c.aes256Gcm, c.error);
    ResolveLibCrypto(library, "EVP_EncryptInit_ex", c.encryptInit, c.error);
    ResolveLibCrypto(library, "EVP_EncryptUpdate", c.encryptUpdate, c.error);
    ResolveLibCrypto(library, "EVP_EncryptFinal_ex", c.encryptFinal, c.error);
    ResolveLibCrypto(library, "EVP_DecryptInit_ex", c.decryptInit, c.error);
    ResolveLibCrypto(library, "EVP_DecryptUpdate", c.decryptUpdate, c.error);
    ResolveLibCrypto(library, "EVP_DecryptFinal_ex", c.decryptFinal, c.error);
    ResolveLibCrypto(library, "RAND_bytes", c.randBytes, c.error);
    return c; // the library stays loaded: QLibrary unloads only when asked
}

const Crypto &crypto()
{
    static const Crypto loaded = loadCrypto();
    return loaded;
}

struct ContextFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { crypto().ctxFree(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

CipherContext newContext()
{
    return CipherContext(crypto().ctxNew());
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

} // namespace

QString AesGcmUnavailable()
{
    return crypto().error;
}

bool FillRandom(QByteArray &bytes)
{
    const Crypto &c = crypto();
    return c.error.isEmpty() && c.randBytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) == 1;
}

bool AesGcmSeal(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain,
                QByteArray &sealed, QByteArray &tag)
{
    const Crypto &c = crypto();
    if (!c.error.isEmpty())
        return false;
    CipherContext ctx = newContext();
    int written = 0;
    int last = 0;
    sealed.resize(plain.size());
    tag.resize(AesGcmTagBytes);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    return ctx && c.encryptInit(ctx.get(), c.aes256Gcm(), nullptr, nullptr, nullptr) == 1
           && c.ctxCtrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1
           && c.encryptInit(ctx.get(), nullptr, nullptr, key, bytesOf(nonce)) == 1
           && c.encryptUpdate(ctx.get(), nullptr, &written, bytesOf(aad), int(aad.size())) == 1
           && c.encryptUpdate(ctx.get(), out, &written, bytesOf(plain), int(plain.size())) == 1
           && c.encryptFinal(ctx.get(), out + written, &last) == 1
           && c.ctxCtrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, AesGcmTagBytes, tag.data()) == 1;
}

bool AesGcmOpen(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &sealed,
                const QByteArray &tag, QByteArray &plain)
{
    const Crypto &c = crypto();
    if (!c.error.isEmpty())
        return false;
    CipherContext ctx = newContext();
    int written = 0;
    int last = 0;
    QByteArray expectedTag = tag; // OpenSSL takes the tag through a non-const pointer
    plain.resize(sealed.size());
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    return ctx && expectedTag.size() == AesGcmTagBytes
           && c.decryptInit(ctx.get(), c.aes256Gcm(), nullptr, nullptr, nullptr) == 1
           && c.ctxCtrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1
           && c.decryptInit(ctx.get(), nullptr, nullptr, key, bytesOf(nonce)) == 1
           && c.decryptUpdate(ctx.get(), nullptr, &written, bytesOf(aad), int(aad.size())) == 1
           && c.decryptUpdate(ctx.get(), out, &written, bytesOf(sealed), int(sealed.size())) == 1
           && c.ctxCtrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, AesGcmTagBytes, expectedTag.data()) == 1
           && c.decryptFinal(ctx.get(), out + written, &last) == 1;
}

} // namespace orbek
