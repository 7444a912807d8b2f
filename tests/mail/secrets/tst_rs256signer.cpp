// RS256 signatures equal the openssl command's for the same key and input:
// PKCS#1 v1.5 is deterministic, so every system's library must give these
// very bytes (on Windows, CNG; run under Wine by the Windows build). Keys
// that cannot sign are refused without a line of them in the message, and
// the reader of a key's DER refuses what is malformed.
//
// The keys are tests/mail/data/*.pem (in the test's resources, :/keys/):
//   service-account-key.pem        PKCS#8, 2048 bits
//   service-account-key-pkcs1.pem  the same key as PKCS#1:
//       openssl rsa -in service-account-key.pem -traditional -out service-account-key-pkcs1.pem
//   other-rsa-key.pem              another 2048-bit key, PKCS#8
//   ec-private-key.pem             openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
//   rsa-1024-key.pem               openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
//   enciphered-rsa-key.pem         the service account's key under the passphrase "parola":
//       openssl rsa -in service-account-key.pem -aes128 -traditional -passout pass:parola
#include "Rs256Signer.h"
#include "RsaPrivateKeyDer.h"

#include <QFile>
#include <QtTest>

using namespace orbek;

namespace {

QByteArray keyFile(const QString &name)
{
    QFile file(QStringLiteral(":/keys/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no test key %s", qPrintable(name));
    return file.readAll();
}

// A JWT's header and claims, as a token request signs them:
// {"alg":"RS256","typ":"JWT"} and {"iss":"orbek@zev-test.iam.gserviceaccount.com"}, base64url.
const QByteArray JwtInput = QByteArrayLiteral("eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9."
                                              "eyJpc3MiOiJvcmJla0B6ZXYtdGVzdC5pYW0uZ3NlcnZpY2VhY2NvdW50LmNvbSJ9");

// 1 MiB: byte i is i mod 251 (a prime, so the pattern does not repeat with
// any power of two), made for the openssl command by
//   python3 -c 'import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(1048576)))'
QByteArray mebibyteInput()
{
    QByteArray input(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < input.size(); ++i)
        input[i] = char(i % 251);
    return input;
}

// A DER element: tag, length (short or long form), content.
QByteArray tlv(unsigned char tag, const QByteArray &content)
{
    QByteArray length;
    if (content.size() < 0x80) {
        length.append(char(content.size()));
    } else {
        for (qsizetype n = content.size(); n > 0; n >>= 8)
            length.prepend(char(n & 0xff));
        length.prepend(char(0x80 | length.size()));
    }
    return char(tag) + length + content;
}

QByteArray seq(const QByteArray &content)
{
    return tlv(0x30, content);
}

QByteArray integer(const char *hex)
{
    return tlv(0x02, QByteArray::fromHex(hex));
}

QByteArray serviceAccountDer(RsaKeyForm form)
{
    const RsaKeyDer der =
        UnarmorRsaKeyPem(keyFile(form == RsaKeyForm::Pkcs8 ? QStringLiteral("service-account-key.pem")
                                                           : QStringLiteral("service-account-key-pkcs1.pem")));
    return der.der();
}

} // namespace

Q_DECLARE_METATYPE(orbek::RsaKeyForm)

class TestRs256Signer : public QObject
{
    Q_OBJECT

private slots:
    void signsAsTheOpensslCommandDoes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("signature"); // base64

        const QString serviceKey = QStringLiteral("service-account-key.pem");
        const QString serviceKeyPkcs1 = QStringLiteral("service-account-key-pkcs1.pem");
        // printf '%s' "$JWT" | openssl dgst -sha256 -sign service-account-key.pem -binary | base64 -w0
        // (JWT: the JwtInput above)
        const QByteArray jwtSignature = QByteArrayLiteral(
            "hnudWJQSDOcdT5Dmr99XwOlZbDkUmOL7vW2pW5klryWwQPkb5Y/ffB6guR8p6Rfu/effDY3nUTOrOsoDAPE09eMk3/L/bIPMGclDDT4mRHWl"
            "KUpVCSnfzyX0BLH58KPjO2tpDTrgvjFQzXcuCrHbZg+eo+X5Vqu4iRyGhGjDdGETgsRRFj4hNR9KDPCNxP2j8C1LNChX2d6epv8Q7wr5sHJg"
            "Y8UFZ3hlPorfWL87OZJsiEHJDWOs4BfR+wUqIlxr/O0sI5QYSWNWFhREKTWOKNBNbY7i9JZWg36QZMLxAqFPOCOaneKMIC53QCRAAOMIXToq"
            "b1gXMCaJjNvYg5BZMA==");
        // printf '' | openssl dgst -sha256 -sign service-account-key.pem -binary | base64 -w0
        const QByteArray emptySignature = QByteArrayLiteral(
            "LohGg/KPDPyAu0E99cFUEEVAjpCJmbygpy6oNz8CXo4D9dCx6euCNbWe69hhQ8POEesWkRPdB3zT6YgFvgL2UJ7lH+wYI/zJz9yk0nXCaKhc"
            "4ENOJnLYQ0tP+L+aRL22eIzwCURs6XOxR02FIBNia49n9kcDaHISZEhB501u3CNFySxREiLtJxPiEbZOlRnJCSjeKehEpzB3ikG8jTCOteaj"
            "NlgAaEnPumhAWfJTf0wvQD4kZcotXNFELUMIkiPHJcfxjOhIIASwSH30cL5czw9OPk2Vx6M3M+l/SgfmzAmVnAWrWBXBIHyY1NMf79Ko6RMC"
            "u+hXG6DhaBBzluc3RA==");
        // python3 -c '...' (mebibyteInput) | openssl dgst -sha256 -sign service-account-key.pem -binary | base64 -w0
        const QByteArray mebibyteSignature = QByteArrayLiteral(
            "DSJZb6aY85uVloLWLxOW9WK9SPsys0KB4ZxrhFzovcIQbdUiH8K9vrCttefJ4iucqfPuTYAXZ4EHTnTIS0+bG4F0FHHFPFwvfrUTtNBki5Ad"
            "n+gdRoZ28Mvn7gyzVnz1M78ykjDxhfSGV0MtNGrU0qK7Krt2XKn1gJL2vVVdD+QzERBENRKCkI0GsDKTdfqGTJCSU79JTMC8b510QyTvN5jk"
            "X5aMvAX8GxBpHWtclk3jXpD8ddmILdC3vDGJxj2yl3yPXzdVGpkzmVq/SltbQ5k6wTiJGzTjvbe+pkq5VTIuIkRifoogiEWMNRo0o+3V/IDf"
            "+67i+j1Uzg08Eo0MtQ==");
        QTest::newRow("JWT header and claims") << serviceKey << JwtInput << jwtSignature;
        QTest::newRow("empty input") << serviceKey << QByteArray() << emptySignature;
        QTest::newRow("1 MiB input") << serviceKey << mebibyteInput() << mebibyteSignature;
        // The same key as PKCS#1 gives the same bytes (the openssl commands
        // above with service-account-key-pkcs1.pem print them again).
        QTest::newRow("PKCS#1 form, JWT") << serviceKeyPkcs1 << JwtInput << jwtSignature;
        QTest::newRow("PKCS#1 form, 1 MiB") << serviceKeyPkcs1 << mebibyteInput() << mebibyteSignature;
        // printf '%s' "$JWT" | openssl dgst -sha256 -sign other-rsa-key.pem -binary | base64 -w0
        QTest::newRow("another key")
            << QStringLiteral("other-rsa-key.pem") << JwtInput
            << QByteArrayLiteral("k+G/W9ifzqWUCBa6WLFs4HIAjAOhizXdyt3gv202RjRme4SN1dJqsmChOrpqzDZIKW9Kx2aYHizg"
                                 "dtupAdqyhE71qf19TIJ5jPeFmtDYxnsSApKLt+eLzMBVNhEyoE5ys6y7hSuTQHdgD3mJnBZVdh8G"
                                 "40zVHO2/1MLINzmtC2hT6Auit2UYVYh9KR2MzqdVfzWiuYJhGGfaUJT68MpIbFRB3xkSq6aJ8AjX"
                                 "3Us7QnnjqFejaOTR6jnnjcGCAvT7dCFt/Ve+1Yr9O6dgJG9pDibNfD4qF1q9+6L0et9nRyf3TOCN"
                                 "LK1kx1VDSl2rIBOUsJyVjbFVbVQfycyoyfQnDw==");
    }
    void signsAsTheOpensslCommandDoes()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, signature);
        QCOMPARE(SignRs256(keyFile(key), input).toBase64(), signature);
    }

    void refusesKeysThatCannotSign_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<QString>("says"); // what every system's message says; empty: the words may differ

        const QByteArray serviceKey = keyFile(QStringLiteral("service-account-key.pem"));
        const QByteArray der = serviceAccountDer(RsaKeyForm::Pkcs8);
        auto armored = [](const QByteArray &bytes) {
            return "-----BEGIN PRIVATE KEY-----\n" + bytes.toBase64() + "\n-----END PRIVATE KEY-----\n";
        };
        QTest::newRow("not PEM") << QByteArrayLiteral("{\"type\": \"service_account\", \"private_key\": \"\"}")
                                 << QString();
        QTest::newRow("PEM of garbage") << armored("bu bir anahtar değil, yalnızca bir cümle") << QString();
        QTest::newRow("truncated DER") << armored(der.left(der.size() / 2)) << QString();
        QTest::newRow("PEM without its end") << serviceKey.left(serviceKey.indexOf("-----END")) << QString();
        QTest::newRow("EC key") << keyFile(QStringLiteral("ec-private-key.pem"))
                                << QStringLiteral("bu bir RSA anahtarı değil");
        QTest::newRow("1024-bit RSA key") << keyFile(QStringLiteral("rsa-1024-key.pem"))
                                          << QStringLiteral("RSA anahtarı 1024 bit; 2048 ile 8192 bit arasında olmalı");
        // Refused, never asked for at a terminal.
        QTest::newRow("enciphered key") << keyFile(QStringLiteral("enciphered-rsa-key.pem"))
                                        << QStringLiteral("parolayla şifrelenmiş anahtarlar okunmaz");
    }
    void refusesKeysThatCannotSign()
    {
        QFETCH(QByteArray, pem);
        QFETCH(QString, says);
        try {
            SignRs256(pem, JwtInput);
            QFAIL("signed with a key that cannot sign");
        } catch (const SigningError &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
            for (const QByteArray &line : pem.split('\n')) {
                if (line.size() >= 8 && !line.startsWith("-----"))
                    QVERIFY2(!e.message().contains(QString::fromLatin1(line)), qPrintable(e.message()));
            }
        }
    }

    // The DER reader on its own (every system builds it; CNG signs with
    // what it reads): the same numbers from both forms, leading zeros
    // stripped. Literals from "openssl rsa -in service-account-key.pem -noout -text".
    void readsBothForms_data()
    {
        QTest::addColumn<RsaKeyForm>("form");
        QTest::newRow("PKCS#8") << RsaKeyForm::Pkcs8;
        QTest::newRow("PKCS#1") << RsaKeyForm::Pkcs1;
    }
    void readsBothForms()
    {
        QFETCH(RsaKeyForm, form);
        const RsaPrivateKeyNumbers key = ReadRsaPrivateKeyDer(serviceAccountDer(form), form);
        QCOMPARE(key.bits, 2048);
        QCOMPARE(key.modulus.size(), 256);
        QCOMPARE(key.modulus.left(8).toHex(), QByteArray("8a48609070252514"));
        QCOMPARE(key.modulus.right(4).toHex(), QByteArray("88f84829"));
        QCOMPARE(key.publicExponent.toHex(), QByteArray("010001"));
        QCOMPARE(key.privateExponent.size(), 256);
        QCOMPARE(key.privateExponent.left(4).toHex(), QByteArray("074feb77"));
        QCOMPARE(key.prime1.size(), 128); // the DER's leading zero byte stripped
        QCOMPARE(key.prime1.left(4).toHex(), QByteArray("bf395309"));
        QCOMPARE(key.prime2.size(), 128);
        QCOMPARE(key.prime2.left(4).toHex(), QByteArray("b9201096"));
    }

    void refusesMalformedDer_data()
    {
        QTest::addColumn<RsaKeyForm>("form");
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<QString>("says");

        const QByteArray pkcs1 = serviceAccountDer(RsaKeyForm::Pkcs1);
        const QByteArray oneZero = integer("00");
        const QByteArray pkcs1Body = pkcs1.mid(4); // past "30 82 04 a3"
        QTest::newRow("length past the end") << RsaKeyForm::Pkcs1 << QByteArray::fromHex("3005020100")
                                             << QStringLiteral("uzunluk verinin sonunu aşıyor");
        QTest::newRow("length bytes past the end")
            << RsaKeyForm::Pkcs1 << QByteArray::fromHex("308201") << QStringLiteral("uzunluk verinin sonunu aşıyor");
        QTest::newRow("truncated key") << RsaKeyForm::Pkcs1 << pkcs1.left(pkcs1.size() - 1)
                                       << QStringLiteral("uzunluk verinin sonunu aşıyor");
        QTest::newRow("indefinite length")
            << RsaKeyForm::Pkcs1 << QByteArray::fromHex("308002010000000000") << QStringLiteral("belirsiz uzunluk");
        QTest::newRow("long form for a short length")
            << RsaKeyForm::Pkcs1 << QByteArray::fromHex("308103020100") << QStringLiteral("en kısa biçiminde değil");
        QTest::newRow("four length bytes")
            << RsaKeyForm::Pkcs1 << QByteArray::fromHex("3084000000030201000000") << QStringLiteral("fazla büyük");
        QTest::newRow("a byte after the key") << RsaKeyForm::Pkcs1 << pkcs1 + '\0' << QStringLiteral("fazladan bayt");
        QTest::newRow("multi-prime version")
            << RsaKeyForm::Pkcs1 << seq(integer("01") + pkcs1Body.mid(3)) << QStringLiteral("ikiden çok asallı");
        QTest::newRow("negative modulus")
            << RsaKeyForm::Pkcs1 << seq(oneZero + integer("80ff") + oneZero) << QStringLiteral("modül negatif");
        QTest::newRow("integer with a needless zero")
            << RsaKeyForm::Pkcs1 << seq(oneZero + integer("0001")) << QStringLiteral("modül en kısa biçiminde değil");
        QTest::newRow("1024-bit modulus")
            << RsaKeyForm::Pkcs1 << seq(oneZero + tlv(0x02, QByteArray::fromHex("0080") + QByteArray(127, '\x01')))
            << QStringLiteral("RSA anahtarı 1024 bit");
        QTest::newRow("8193-bit modulus") << RsaKeyForm::Pkcs1 << seq(oneZero + tlv(0x02, QByteArray(1025, '\x01')))
                                          << QStringLiteral("RSA anahtarı 8193 bit");

        // PrivateKeyInfo: version, AlgorithmIdentifier, OCTET STRING.
        const QByteArray rsaEncryption = tlv(0x06, QByteArray::fromHex("2a864886f70d010101")) + tlv(0x05, {});
        const QByteArray ecPublicKey = tlv(0x06, QByteArray::fromHex("2a8648ce3d0201"))      // 1.2.840.10045.2.1
                                       + tlv(0x06, QByteArray::fromHex("2a8648ce3d030107")); // P-256
        QTest::newRow("wrong OID") << RsaKeyForm::Pkcs8 << seq(oneZero + seq(ecPublicKey) + tlv(0x04, pkcs1))
                                   << QStringLiteral("bu bir RSA anahtarı değil");
        QTest::newRow("parameters not NULL")
            << RsaKeyForm::Pkcs8
            << seq(oneZero + seq(tlv(0x06, QByteArray::fromHex("2a864886f70d010101")) + oneZero) + tlv(0x04, pkcs1))
            << QStringLiteral("algoritma parametreleri yerinde başka bir öğe");
        QTest::newRow("key not in an OCTET STRING") << RsaKeyForm::Pkcs8 << seq(oneZero + seq(rsaEncryption) + pkcs1)
                                                    << QStringLiteral("özel anahtar yerinde başka bir öğe");
        QTest::newRow("PKCS#8 key read as PKCS#1")
            << RsaKeyForm::Pkcs1 << serviceAccountDer(RsaKeyForm::Pkcs8) << QStringLiteral("yerinde başka bir öğe");
    }
    void refusesMalformedDer()
    {
        QFETCH(RsaKeyForm, form);
        QFETCH(QByteArray, der);
        QFETCH(QString, says);
        try {
            ReadRsaPrivateKeyDer(der, form);
            QFAIL("a malformed key was read");
        } catch (const SigningError &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        }
    }

    void refusesPemItCannotUnarmor_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<QString>("says");
        QTest::newRow("EC label")
            << keyFile(QStringLiteral("ec-private-key.pem")).replace("PRIVATE KEY", "EC PRIVATE KEY")
            << QStringLiteral("PEM biçiminde bir RSA özel anahtarı yok");
        QTest::newRow("enciphered") << keyFile(QStringLiteral("enciphered-rsa-key.pem"))
                                    << QStringLiteral("parolayla şifrelenmiş");
        QTest::newRow("not base64") << QByteArrayLiteral(
            "-----BEGIN PRIVATE KEY-----\nMII*\n-----END PRIVATE KEY-----\n")
                                    << QStringLiteral("base64 değil");
        QTest::newRow("mismatched end") << QByteArrayLiteral(
            "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n")
                                        << QStringLiteral("PEM bloğunun sonu yok");
        QTest::newRow("too long") << QByteArray(MaxRsaKeyPemBytes + 1, 'A')
                                  << QStringLiteral("anahtar için fazla uzun");
    }
    void refusesPemItCannotUnarmor()
    {
        QFETCH(QByteArray, pem);
        QFETCH(QString, says);
        try {
            UnarmorRsaKeyPem(pem);
            QFAIL("unarmored a PEM that is not an RSA key's");
        } catch (const SigningError &e) {
            QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        }
    }

    // A key behind text before it (a comment, another block) is found.
    void findsTheKeyBlockAfterOthers()
    {
        const QByteArray pem = "Bag Attributes\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
                               + keyFile(QStringLiteral("service-account-key-pkcs1.pem"));
        const RsaKeyDer der = UnarmorRsaKeyPem(pem);
        QCOMPARE(der.form(), RsaKeyForm::Pkcs1);
        QCOMPARE(der.der(), serviceAccountDer(RsaKeyForm::Pkcs1));
    }
};

QTEST_GUILESS_MAIN(TestRs256Signer)
#include "tst_rs256signer.moc"
