// What the account check reads from a token that is a JWT.
#include "JwtClaims.h"

#include <QtTest>

using namespace orbek;

namespace {

QString jwt(const QByteArray &payload)
{
    const auto part = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part("{\"alg\":\"RS256\",\"typ\":\"JWT\"}") + '.' + part(payload) + ".c2lnbmF0dXJl");
}

} // namespace

class TestJwtClaims : public QObject
{
    Q_OBJECT

private slots:
    void claims()
    {
        const auto claims =
            ReadJwtClaims(jwt("{\"aud\":\"https://graph.microsoft.com\",\"roles\":[\"Mail.Send\",\"User.Read.All\",7],"
                              "\"exp\":1797415200,\"appid\":\"0c1d5a3e\"}"));
        QVERIFY(claims);
        QCOMPARE(claims->roles, QStringList({QStringLiteral("Mail.Send"), QStringLiteral("User.Read.All")}));
        QCOMPARE(claims->audience, QStringLiteral("https://graph.microsoft.com"));
        QCOMPARE(claims->expiry, QDateTime(QDate(2026, 12, 16), QTime(10, 0, 0), Qt::UTC));
    }

    void notAJwt_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("opaque") << QStringLiteral("EwBwA8l6BAAUs5+HQn0N+h2FxWzLS31ZgQVuHsYAAQ");
        QTest::newRow("two parts") << QStringLiteral("a.b");
        QTest::newRow("payload not base64url") << QStringLiteral("e30.*!*.x");
        QTest::newRow("payload not JSON") << jwt("roles: Mail.Send");
        QTest::newRow("payload an array") << jwt("[\"Mail.Send\"]");
    }
    void notAJwt()
    {
        QFETCH(QString, token);
        QVERIFY(!ReadJwtClaims(token));
    }

    void noRoles()
    {
        const auto claims = ReadJwtClaims(jwt("{\"aud\":[\"api://x\"],\"scp\":\"Mail.Send\"}"));
        QVERIFY(claims);
        QVERIFY(claims->roles.isEmpty());
        QCOMPARE(claims->audience, QStringLiteral("api://x"));
        QVERIFY(!claims->expiry.isValid());
    }
};

QTEST_GUILESS_MAIN(TestJwtClaims)
#include "tst_jwtclaims.moc"
