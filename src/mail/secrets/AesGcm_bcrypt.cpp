#include "AesGcm.h"

#include <windows.h>

#include <bcrypt.h>

namespace orbek {

namespace {

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

// The AES provider in GCM mode and one key in it, closed on leaving.
class GcmKey
{
public:
    explicit GcmKey(const unsigned char *key)
    {
        m_ok = succeeded(BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))
               && succeeded(BCryptSetProperty(m_algorithm, BCRYPT_CHAINING_MODE,
                                              reinterpret_cast<PUCHAR>(const_cast<wchar_t *>(BCRYPT_CHAIN_MODE_GCM)),
                                              sizeof(BCRYPT_CHAIN_MODE_GCM), 0))
               && succeeded(BCryptGenerateSymmetricKey(m_algorithm, &m_key, nullptr, 0, const_cast<PUCHAR>(key),
                                                       AesGcmKeyBytes, 0));
    }
    ~GcmKey()
    {
        if (m_key)
            BCryptDestroyKey(m_key);
        if (m_algorithm)
            BCryptCloseAlgorithmProvider(m_algorithm, 0);
    }
    GcmKey(const GcmKey &) = delete;
    GcmKey &operator=(const GcmKey &) = delete;

    bool ok() const { return m_ok; }
    BCRYPT_KEY_HANDLE handle() const { return m_key; }

private:
    BCRYPT_ALG_HANDLE m_algorithm = nullptr;
    BCRYPT_KEY_HANDLE m_key = nullptr;
    bool m_ok = false;
};

PUCHAR bytesOf(const QByteArray &bytes)
{
    // CNG takes its inputs through non-const pointers but does not change them.
    return bytes.isEmpty() ? nullptr : reinterpret_cast<PUCHAR>(const_cast<char *>(bytes.constData()));
}

PUCHAR bytesOf(QByteArray &bytes)
{
    return bytes.isEmpty() ? nullptr : reinterpret_cast<PUCHAR>(bytes.data());
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(const QByteArray &nonce, const QByteArray &aad, QByteArray &tag)
{
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytesOf(nonce);
    info.cbNonce = ULONG(nonce.size());
    info.pbAuthData = bytesOf(aad);
    info.cbAuthData = ULONG(aad.size());
    info.pbTag = bytesOf(tag);
    info.cbTag = ULONG(tag.size());
    return info;
}

} // namespace

QString AesGcmUnavailable()
{
    return {}; // CNG is part of every Windows the program runs on
}

bool FillRandom(QByteArray &bytes)
{
    return succeeded(BCryptGenRandom(nullptr, bytesOf(bytes), ULONG(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool AesGcmSeal(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain,
                QByteArray &sealed, QByteArray &tag)
{
    const GcmKey gcm(key);
    sealed.resize(plain.size());
    tag.resize(AesGcmTagBytes);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = modeInfo(nonce, aad, tag);
    ULONG written = 0;
    return gcm.ok()
           && succeeded(BCryptEncrypt(gcm.handle(), bytesOf(plain), ULONG(plain.size()), &info, nullptr, 0,
                                      bytesOf(sealed), ULONG(sealed.size()), &written, 0))
           && written == ULONG(plain.size());
}

bool AesGcmOpen(const unsigned char *key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &sealed,
                const QByteArray &tag, QByteArray &plain)
{
    const GcmKey gcm(key);
    QByteArray expectedTag = tag;
    plain.resize(sealed.size());
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = modeInfo(nonce, aad, expectedTag);
    ULONG written = 0;
    // A tag that does not match gives STATUS_AUTH_TAG_MISMATCH: a failure.
    return gcm.ok() && expectedTag.size() == AesGcmTagBytes
           && succeeded(BCryptDecrypt(gcm.handle(), bytesOf(sealed), ULONG(sealed.size()), &info, nullptr, 0,
                                      bytesOf(plain), ULONG(plain.size()), &written, 0))
           && written == ULONG(sealed.size());
}

} // namespace orbek
