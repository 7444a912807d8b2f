#include "RsaPrivateKeyDer.h"

#include "Rs256Signer.h"
#include "SecretWipe.h"

namespace orbek {

namespace {

constexpr unsigned char SequenceTag = 0x30;
constexpr unsigned char IntegerTag = 0x02;
constexpr unsigned char OctetStringTag = 0x04;
constexpr unsigned char NullTag = 0x05;
constexpr unsigned char ObjectIdTag = 0x06;
constexpr unsigned char AttributesTag = 0xa0; // PrivateKeyInfo's [0]
constexpr unsigned char PublicKeyTag = 0x81;  // OneAsymmetricKey's [1] (RFC 5958)

// 1.2.840.113549.1.1.1 (rsaEncryption), as DER writes it.
const char RsaEncryptionOid[] = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";

[[noreturn]] void malformed(const QString &detail)
{
    RefuseSigningKey(QStringLiteral("DER yapısı bozuk (%1)").arg(detail));
}

// A view of DER bytes held elsewhere: an element's content, read element
// by element. Nothing is copied but the numbers a caller asks for.
class Der
{
public:
    explicit Der(const QByteArray &bytes) : m_at(bytes.constData()), m_end(bytes.constData() + bytes.size()) {}

    bool atEnd() const { return m_at == m_end; }
    bool nextIs(unsigned char tag) const { return !atEnd() && static_cast<unsigned char>(*m_at) == tag; }
    qsizetype size() const { return m_end - m_at; }
    const char *data() const { return m_at; }

    // The content of the next element, which must have `tag`; `what` names
    // it in the refusal.
    Der take(unsigned char tag, const QString &what)
    {
        const qsizetype left = size();
        if (left < 2)
            malformed(QStringLiteral("%1 eksik").arg(what));
        if (static_cast<unsigned char>(m_at[0]) != tag)
            malformed(QStringLiteral("%1 yerinde başka bir öğe").arg(what));
        const auto first = static_cast<unsigned char>(m_at[1]);
        qsizetype headerBytes = 2;
        qsizetype length = first;
        if (first == 0x80)
            malformed(QStringLiteral("%1: belirsiz uzunluk").arg(what));
        if (first > 0x80) {
            // Three length bytes reach 16 MiB, far past any key: a longer
            // length is refused before it is summed, so it cannot overflow.
            const int count = first & 0x7f;
            if (count > 3)
                malformed(QStringLiteral("%1: uzunluk fazla büyük").arg(what));
            if (left - headerBytes < count)
                malformed(QStringLiteral("%1: uzunluk verinin sonunu aşıyor").arg(what));
            length = 0;
            for (int i = 0; i < count; ++i)
                length = length * 256 + static_cast<unsigned char>(m_at[headerBytes + i]);
            if (m_at[headerBytes] == 0 || length < 0x80)
                malformed(QStringLiteral("%1: uzunluk en kısa biçiminde değil").arg(what));
            headerBytes += count;
        }
        if (length > left - headerBytes)
            malformed(QStringLiteral("%1: uzunluk verinin sonunu aşıyor").arg(what));
        Der content(m_at + headerBytes, m_at + headerBytes + length);
        m_at += headerBytes + length;
        return content;
    }

    // The next INTEGER's magnitude, without the zero byte a positive
    // number's top bit may need; it must be positive and in its shortest
    // form.
    Der integer(const QString &what)
    {
        Der value = take(IntegerTag, what);
        if (value.atEnd())
            malformed(QStringLiteral("%1 boş").arg(what));
        const auto first = static_cast<unsigned char>(value.m_at[0]);
        if (first & 0x80)
            malformed(QStringLiteral("%1 negatif").arg(what));
        if (first == 0 && value.size() > 1) {
            if (!(static_cast<unsigned char>(value.m_at[1]) & 0x80))
                malformed(QStringLiteral("%1 en kısa biçiminde değil").arg(what));
            ++value.m_at;
        }
        return value;
    }

    // A small INTEGER (a version).
    int version()
    {
        const Der value = integer(QStringLiteral("sürüm"));
        if (value.size() != 1)
            malformed(QStringLiteral("bilinmeyen sürüm"));
        return static_cast<unsigned char>(value.m_at[0]);
    }

    void expectEnd(const QString &what) const
    {
        if (!atEnd())
            malformed(QStringLiteral("%1 sonrasında fazladan bayt").arg(what));
    }

private:
    Der(const char *at, const char *end) : m_at(at), m_end(end) {}

    const char *m_at;
    const char *m_end;
};

QByteArray positiveNumber(Der &key, const QString &what)
{
    const Der value = key.integer(what);
    if (value.size() == 1 && value.data()[0] == 0)
        malformed(QStringLiteral("%1 sıfır").arg(what));
    return QByteArray(value.data(), value.size());
}

int bitLength(const QByteArray &number)
{
    int topBits = 0;
    for (auto top = static_cast<unsigned char>(number.at(0)); top != 0; top >>= 1)
        ++topBits;
    return int(number.size() - 1) * 8 + topBits;
}

RsaPrivateKeyNumbers readRsaPrivateKey(Der &outer)
{
    const QString structure = QStringLiteral("RSAPrivateKey");
    Der key = outer.take(SequenceTag, structure);
    outer.expectEnd(structure);
    const int version = key.version();
    if (version == 1)
        RefuseSigningKey(QStringLiteral("ikiden çok asallı RSA anahtarları okunmaz"));
    if (version != 0)
        malformed(QStringLiteral("bilinmeyen sürüm"));

    RsaPrivateKeyNumbers numbers;
    numbers.modulus = positiveNumber(key, QStringLiteral("modül"));
    numbers.bits = bitLength(numbers.modulus);
    if (numbers.bits < MinRsaKeyBits || numbers.bits > MaxRsaKeyBits)
        RefuseRsaKeySize(numbers.bits);
    numbers.publicExponent = positiveNumber(key, QStringLiteral("açık üs"));
    numbers.privateExponent = positiveNumber(key, QStringLiteral("gizli üs"));
    numbers.prime1 = positiveNumber(key, QStringLiteral("birinci asal"));
    numbers.prime2 = positiveNumber(key, QStringLiteral("ikinci asal"));
    // The CRT values are checked for form but not kept: the system's
    // library derives them from the primes.
    key.integer(QStringLiteral("birinci CRT üssü"));
    key.integer(QStringLiteral("ikinci CRT üssü"));
    key.integer(QStringLiteral("CRT katsayısı"));
    key.expectEnd(structure);

    for (const QByteArray *number :
         {&numbers.publicExponent, &numbers.privateExponent, &numbers.prime1, &numbers.prime2}) {
        if (number->size() > numbers.modulus.size())
            malformed(QStringLiteral("modülden uzun bir sayı"));
    }
    return numbers;
}

RsaPrivateKeyNumbers readPrivateKeyInfo(Der &outer)
{
    const QString structure = QStringLiteral("PrivateKeyInfo");
    Der info = outer.take(SequenceTag, structure);
    outer.expectEnd(structure);
    const int version = info.version();
    if (version != 0 && version != 1)
        malformed(QStringLiteral("bilinmeyen sürüm"));

    const QString algorithmName = QStringLiteral("algoritma kimliği");
    Der algorithm = info.take(SequenceTag, algorithmName);
    const Der oid = algorithm.take(ObjectIdTag, QStringLiteral("algoritma"));
    if (QByteArray::fromRawData(oid.data(), oid.size()) != QByteArray(RsaEncryptionOid))
        RefuseSigningKey(QStringLiteral("bu bir RSA anahtarı değil"));
    if (!algorithm.atEnd()) { // rsaEncryption's parameters: NULL, or left out
        const Der parameters = algorithm.take(NullTag, QStringLiteral("algoritma parametreleri"));
        parameters.expectEnd(QStringLiteral("NULL"));
    }
    algorithm.expectEnd(algorithmName);

    Der privateKey = info.take(OctetStringTag, QStringLiteral("özel anahtar"));
    if (info.nextIs(AttributesTag))
        info.take(AttributesTag, QStringLiteral("öznitelikler"));
    if (version == 1 && info.nextIs(PublicKeyTag))
        info.take(PublicKeyTag, QStringLiteral("açık anahtar"));
    info.expectEnd(structure);
    return readRsaPrivateKey(privateKey);
}

bool isPemBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void RefuseSigningKey(const QString &reason)
{
    throw SigningError(QStringLiteral("İmza anahtarı kullanılamıyor: %1.").arg(reason));
}

void RefuseRsaKeySize(int bits)
{
    RefuseSigningKey(QStringLiteral("RSA anahtarı %1 bit; %2 ile %3 bit arasında olmalı")
                         .arg(bits)
                         .arg(MinRsaKeyBits)
                         .arg(MaxRsaKeyBits));
}

RsaKeyDer::~RsaKeyDer()
{
    WipeSecret(m_der);
}

RsaPrivateKeyNumbers::~RsaPrivateKeyNumbers()
{
    for (QByteArray *number : {&modulus, &publicExponent, &privateExponent, &prime1, &prime2})
        WipeSecret(*number);
}

RsaKeyDer UnarmorRsaKeyPem(const QByteArray &pem)
{
    if (pem.size() > MaxRsaKeyPemBytes)
        RefuseSigningKey(QStringLiteral("anahtar için fazla uzun bir metin"));
    const QByteArray begin = QByteArrayLiteral("-----BEGIN ");
    const QByteArray dashes = QByteArrayLiteral("-----");
    for (qsizetype at = pem.indexOf(begin); at >= 0; at = pem.indexOf(begin, at + 1)) {
        const qsizetype labelStart = at + begin.size();
        const qsizetype labelEnd = pem.indexOf(dashes, labelStart);
        if (labelEnd < 0)
            break;
        const QByteArray label = pem.mid(labelStart, labelEnd - labelStart);
        if (label != "PRIVATE KEY" && label != "RSA PRIVATE KEY")
            continue;
        const QByteArray end = "-----END " + label + dashes;
        const qsizetype bodyStart = labelEnd + dashes.size();
        const qsizetype bodyEnd = pem.indexOf(end, bodyStart);
        if (bodyEnd < 0)
            RefuseSigningKey(QStringLiteral("PEM bloğunun sonu yok"));

        // Reserved first, so that no growing leaves a copy behind.
        QByteArray body;
        body.reserve(bodyEnd - bodyStart);
        for (qsizetype i = bodyStart; i < bodyEnd; ++i) {
            if (!isPemBlank(pem.at(i)))
                body.append(pem.at(i));
        }
        // Headers ("Proc-Type: 4,ENCRYPTED") mark a key enciphered with a
        // passphrase, which nobody is here to type.
        const bool hasHeaders = body.contains(':');
        auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
        WipeSecret(body);
        if (hasHeaders || !decoded) {
            WipeSecret(decoded.decoded);
            RefuseSigningKey(hasHeaders ? QStringLiteral("parolayla şifrelenmiş anahtarlar okunmaz")
                                        : QStringLiteral("PEM bloğunun içi base64 değil"));
        }
        return RsaKeyDer(label == "PRIVATE KEY" ? RsaKeyForm::Pkcs8 : RsaKeyForm::Pkcs1, std::move(decoded.decoded));
    }
    RefuseSigningKey(QStringLiteral(
        "PEM biçiminde bir RSA özel anahtarı yok (\"BEGIN PRIVATE KEY\" ya da \"BEGIN RSA PRIVATE KEY\")"));
}

RsaPrivateKeyNumbers ReadRsaPrivateKeyDer(const QByteArray &der, RsaKeyForm form)
{
    Der outer(der);
    return form == RsaKeyForm::Pkcs8 ? readPrivateKeyInfo(outer) : readRsaPrivateKey(outer);
}

} // namespace orbek
