/*
 * Encrypts and decrypts byte arrays with AES-256 in GCM mode through OpenSSL, and fills buffers
 * with random bytes. Sealing gives ciphertext and a separate tag; opening succeeds only with the
 * same key, nonce, additional data, ciphertext and tag. Each seal or open builds its own cipher
 * context, so the calls share no state, and failures come back as false.
 */
#include "AesGcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace orbek {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

} // namespace

// The caller sizes the array beforehand: its current size is the number of bytes drawn.
bool FillRandom(QByteArray &bytes)
{
    return RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) == 1;
}

bool AesGcmSeal(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain,
                QByteArray &sealed, QByteArray &tag)
{
    CipherContext ctx = newContext();
    int written = 0;
    int last = 0;
    // GCM adds no padding, so 20 plain bytes give 20 sealed bytes.
    sealed.resize(plain.size());
    tag.resize(AesGcmTagBytes);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // The order matters: the nonce length must be set before key and nonce go in, and the
    // additional data (null output) before the text. The text's update overwrites written, and the
    // tag exists only after the final call.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1
           && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, bytesOf(nonce)) == 1
           && EVP_EncryptUpdate(ctx.get(), nullptr, &written, bytesOf(aad), int(aad.size())) == 1
           && EVP_EncryptUpdate(ctx.get(), out, &written, bytesOf(plain), int(plain.size())) == 1
           && EVP_EncryptFinal_ex(ctx.get(), out + written, &last) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, AesGcmTagBytes, tag.data()) == 1;
}

bool AesGcmOpen(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &sealed,
                const QByteArray &tag, QByteArray &plain)
{
    CipherContext ctx = newContext();
    int written = 0;
    int last = 0;
    QByteArray expectedTag = tag; // OpenSSL takes the tag through a non-const pointer
    plain.resize(sealed.size());
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    // The length test comes first because OpenSSL reads AesGcmTagBytes bytes from the tag. The
    // final call compares it, after plain is already filled, so plain counts only on true.
    return ctx && expectedTag.size() == AesGcmTagBytes
           && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1
           && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, bytesOf(nonce)) == 1
           && EVP_DecryptUpdate(ctx.get(), nullptr, &written, bytesOf(aad), int(aad.size())) == 1
           && EVP_DecryptUpdate(ctx.get(), out, &written, bytesOf(sealed), int(sealed.size())) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, AesGcmTagBytes, expectedTag.data()) == 1
           && EVP_DecryptFinal_ex(ctx.get(), out + written, &last) == 1;
}

} // namespace orbek
