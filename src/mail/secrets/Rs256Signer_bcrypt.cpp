#include "Rs256Signer.h"

#include "RsaPrivateKeyDer.h"
#include "SecretWipe.h"

#include <QCryptographicHash>

#include <windows.h>

#include <bcrypt.h>

namespace orbek {

namespace {

bool cngSucceeded(NTSTATUS status)
{
    return status >= 0;
}

QString ntStatusText(NTSTATUS status)
{
    return QStringLiteral("0x%1").arg(quint32(status), 8, 16, QLatin1Char('0'));
}

// CNG's RSA provider and one private key in it, closed on leaving.
class RsaKey
{
public:
    // `blob`: a BCRYPT_RSAPRIVATE_BLOB. CNG keeps its own copy.
    explicit RsaKey(const QByteArray &blob)
    {
        m_status = BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0);
        if (cngSucceeded(m_status)) {
            m_status = BCryptImportKeyPair(m_algorithm, nullptr, BCRYPT_RSAPRIVATE_BLOB, &m_key,
                                           reinterpret_cast<PUCHAR>(const_cast<char *>(blob.constData())),
                                           ULONG(blob.size()), 0);
        }
    }
    ~RsaKey()
    {
        if (m_key)
            BCryptDestroyKey(m_key);
        if (m_algorithm)
            BCryptCloseAlgorithmProvider(m_algorithm, 0);
    }
    RsaKey(const RsaKey &) = delete;
    RsaKey &operator=(const RsaKey &) = delete;

    NTSTATUS status() const { return m_status; }
    BCRYPT_KEY_HANDLE handle() const { return m_key; }

private:
    BCRYPT_ALG_HANDLE m_algorithm = nullptr;
    BCRYPT_KEY_HANDLE m_key = nullptr;
    NTSTATUS m_status = 0;
};

// BCRYPT_RSAKEY_BLOB, then the public exponent, modulus and primes, each
// big-endian: CNG derives the private exponent and CRT values itself.
QByteArray privateBlob(const RsaPrivateKeyNumbers &key)
{
    BCRYPT_RSAKEY_BLOB header = {};
    header.Magic = BCRYPT_RSAPRIVATE_MAGIC;
    header.BitLength = ULONG(key.bits);
    header.cbPublicExp = ULONG(key.publicExponent.size());
    header.cbModulus = ULONG(key.modulus.size());
    header.cbPrime1 = ULONG(key.prime1.size());
    header.cbPrime2 = ULONG(key.prime2.size());
    QByteArray blob;
    // Reserved first, so that no growing leaves a copy behind.
    blob.reserve(qsizetype(sizeof header) + key.publicExponent.size() + key.modulus.size() + key.prime1.size()
                 + key.prime2.size());
    blob.append(reinterpret_cast<const char *>(&header), sizeof header);
    blob.append(key.publicExponent).append(key.modulus).append(key.prime1).append(key.prime2);
    return blob;
}

QByteArray signDigest(BCRYPT_KEY_HANDLE key, QByteArray &digest)
{
    BCRYPT_PKCS1_PADDING_INFO padding = {BCRYPT_SHA256_ALGORITHM};
    auto *digestBytes = reinterpret_cast<PUCHAR>(digest.data());
    ULONG size = 0;
    NTSTATUS status =
        BCryptSignHash(key, &padding, digestBytes, ULONG(digest.size()), nullptr, 0, &size, BCRYPT_PAD_PKCS1);
    QByteArray signature;
    if (cngSucceeded(status)) {
        signature.resize(qsizetype(size));
        status = BCryptSignHash(key, &padding, digestBytes, ULONG(digest.size()),
                                reinterpret_cast<PUCHAR>(signature.data()), size, &size, BCRYPT_PAD_PKCS1);
    }
    if (!cngSucceeded(status))
        throw SigningError(QStringLiteral("Windows bu anahtarla imzalayamadı (durum %1).").arg(ntStatusText(status)));
    signature.truncate(qsizetype(size));
    return signature;
}

} // namespace

QByteArray SignRs256(const QByteArray &pem, const QByteArray &input)
{
    QByteArray blob;
    {
        const RsaKeyDer der = UnarmorRsaKeyPem(pem);
        const RsaPrivateKeyNumbers numbers = ReadRsaPrivateKeyDer(der.der(), der.form());
        blob = privateBlob(numbers);
    } // the DER and the numbers are wiped here
    const RsaKey key(blob);
    WipeSecret(blob);
    if (!cngSucceeded(key.status())) {
        RefuseSigningKey(
            QStringLiteral("Windows bu RSA anahtarını kabul etmedi (durum %1)").arg(ntStatusText(key.status())));
    }
    // The input is no secret: Qt's SHA-256 gives the same digest CNG's would.
    QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Sha256);
    return signDigest(key.handle(), digest);
}

} // namespace orbek
