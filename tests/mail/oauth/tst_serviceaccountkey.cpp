// A Google service account's JSON key file read and checked, and the JWT
// it signs to be given a token: its header and claims.
#include "ServiceAccountAssertion.h"
#include "ServiceAccountKey.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace orbek;

namespace {

QByteArray testKeyPem()
{
    QFile file(QStringLiteral(":/keys/service-account-key.pem"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the test key is missing");
    return file.readAll();
}

// A key file as Google's console gives it, with `changes` laid over it
// (a null value removes the field).
QByteArray keyFile(const QJsonObject &changes = QJsonObject())
{
    QJsonObject key{
        {QStringLiteral("type"), QStringLiteral("service_account")},
        {QStringLiteral("project_id"), QStringLiteral("zev-project")},
        {QStringLiteral("private_key_id"), QStringLiteral("0123456789abcdef")},
        {QStringLiteral("private_key"), QString::fromLatin1(testKeyPem())},
        {QStringLiteral("client_email"), QStringLiteral("orbek-sender@zev-project.iam.gserviceaccount.com")},
        {QStringLiteral("client_id"), QStringLiteral("104857600000000000001")},
        {QStringLiteral("auth_uri"), QStringLiteral("https://accounts.google.com/o/oauth2/auth")},
        {QStringLiteral("token_uri"), QStringLiteral("https://oauth2.googleapis.com/token")},
    };
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            key.remove(it.key());
        else
            key.insert(it.key(), it.value());
    }
    return QJsonDocument(key).toJson();
}

QByteArray base64UrlDecoded(const QByteArray &part)
{
    return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
}

} // namespace

class TestServiceAccountKey : public QObject
{
    Q_OBJECT

private slots:
    void readsGoogleKeyFile()
    {
        ServiceAccountKey key = ParseServiceAccountKey(keyFile(), QStringLiteral("anahtar.json"));
        QCOMPARE(key.clientEmail, QStringLiteral("orbek-sender@zev-project.iam.gserviceaccount.com"));
        QCOMPARE(key.clientId, QStringLiteral("104857600000000000001"));
        QCOMPARE(key.privateKeyId, QStringLiteral("0123456789abcdef"));
        QCOMPARE(key.tokenUri, QUrl(QStringLiteral("https://oauth2.googleapis.com/token")));
        QCOMPARE(key.privateKeyPem, testKeyPem());
        key.wipe();
        QVERIFY(key.privateKeyPem.isEmpty());
    }

    void refusesWhatIsNoKey_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("why");
        const QJsonValue removed = QJsonValue::Null;
        QTest::newRow("not JSON") << QByteArray("-----BEGIN PRIVATE KEY-----") << QStringLiteral("JSON nesnesi değil");
        QTest::newRow("an array") << QByteArray("[]") << QStringLiteral("JSON nesnesi değil");
        QTest::newRow("an OAuth client's file")
            << keyFile({{QStringLiteral("type"), removed}}) << QStringLiteral("\"type\" \"service_account\" değil");
        QTest::newRow("a user's credentials") << keyFile({{QStringLiteral("type"), QStringLiteral("authorized_user")}})
                                              << QStringLiteral("\"type\" \"service_account\" değil");
        QTest::newRow("no client_email") << keyFile({{QStringLiteral("client_email"), removed}})
                                         << QStringLiteral("\"client_email\" yok ya da bir adres değil");
        QTest::newRow("client_email a number") << keyFile({{QStringLiteral("client_email"), 7}})
                                               << QStringLiteral("\"client_email\" yok ya da bir adres değil");
        QTest::newRow("no token_uri") << keyFile({{QStringLiteral("token_uri"), removed}})
                                      << QStringLiteral("\"token_uri\" yok");
        QTest::newRow("token_uri in clear to another host")
            << keyFile({{QStringLiteral("token_uri"), QStringLiteral("http://oauth2.example/token")}})
            << QStringLiteral("\"token_uri\" şifresiz http yalnızca bu bilgisayardaki bir hizmete kullanılabilir; "
                              "imzalı anahtar isteği ağda açık metin olarak gönderilmez. https:// ile yazın");
        QTest::newRow("token_uri of another scheme")
            << keyFile({{QStringLiteral("token_uri"), QStringLiteral("file:///etc/passwd")}})
            << QStringLiteral("\"token_uri\" geçerli bir adres değil (örnek: https://oauth2.googleapis.com/token)");
        QTest::newRow("no private_key") << keyFile({{QStringLiteral("private_key"), removed}})
                                        << QStringLiteral("\"private_key\" yok ya da bir PEM özel anahtarı değil");
        QTest::newRow("a certificate for a key")
            << keyFile({{QStringLiteral("private_key"),
                         QStringLiteral("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n")}})
            << QStringLiteral("\"private_key\" yok ya da bir PEM özel anahtarı değil");
        QTest::newRow("a control character in client_email")
            << keyFile({{QStringLiteral("client_email"), QStringLiteral("a@b\x1b[2J")}})
            << QStringLiteral("bir alanda denetim karakteri var");
        QTest::newRow("too large") << keyFile({{QStringLiteral("padding"), QString(70 * 1024, QLatin1Char('x'))}})
                                   << QStringLiteral("64 KiB'den büyük");
    }
    void refusesWhatIsNoKey()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, why);
        try {
            ParseServiceAccountKey(json, QStringLiteral("anahtar.json"));
            QFAIL("taken as a key");
        } catch (const ServiceAccountKeyError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("anahtar.json bir Google hizmet hesabı anahtarı (JSON anahtar dosyası) değil: ")
                         + why);
            QVERIFY(!e.message().contains(QLatin1String("MII")));
        }
    }

    // RFC 7523 as Google asks it: RS256, the service account as issuer,
    // the mailbox as subject, the one scope, the token URI as audience,
    // an hour's life.
    void assertionHeaderAndClaims()
    {
        const ServiceAccountKey key = ParseServiceAccountKey(keyFile(), QStringLiteral("anahtar.json"));
        const QByteArray input =
            ServiceAccountSigningInput(key, QStringLiteral("siparis@zev.test"),
                                       QStringLiteral("https://www.googleapis.com/auth/gmail.send"), 1800000000);
        const QList<QByteArray> parts = input.split('.');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0], QByteArray("eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9"));
        QCOMPARE(base64UrlDecoded(parts[0]), QByteArray("{\"alg\":\"RS256\",\"typ\":\"JWT\"}"));
        const QJsonObject claims = QJsonDocument::fromJson(base64UrlDecoded(parts[1])).object();
        const QJsonObject expected{
            {QStringLiteral("iss"), QStringLiteral("orbek-sender@zev-project.iam.gserviceaccount.com")},
            {QStringLiteral("sub"), QStringLiteral("siparis@zev.test")},
            {QStringLiteral("scope"), QStringLiteral("https://www.googleapis.com/auth/gmail.send")},
            {QStringLiteral("aud"), QStringLiteral("https://oauth2.googleapis.com/token")},
            {QStringLiteral("iat"), 1800000000},
            {QStringLiteral("exp"), 1800003600},
        };
        QCOMPARE(claims, expected);
        // base64url without padding: nothing in it needs escaping in a form.
        QVERIFY(!input.contains('=') && !input.contains('+') && !input.contains('/'));
    }
};

QTEST_GUILESS_MAIN(TestServiceAccountKey)
#include "tst_serviceaccountkey.moc"
