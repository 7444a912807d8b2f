// Gmail's and Google's replies read for the boxes: an API error's status
// and message, and the id of a sent message.
#include "GmailReply.h"
#include "SecretForms.h"

#include <QtTest>

using namespace orbek;

class TestGmailReply : public QObject
{
    Q_OBJECT

private slots:
    void apiError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("delegation denied")
            << QByteArray("{\"error\":{\"code\":403,\"message\":\"Delegation denied for siparis@zev.test\",\"errors\":"
                          "[{\"message\":\"Delegation denied for siparis@zev.test\",\"domain\":\"global\",\"reason\":"
                          "\"forbidden\"}],\"status\":\"PERMISSION_DENIED\"}}")
            << QStringLiteral("PERMISSION_DENIED") << QStringLiteral("Delegation denied for siparis@zev.test");
        QTest::newRow("controls flattened") << QByteArray("{\"error\":{\"status\":\"X\\u0007\",\"message\":\"a\\nb\"}}")
                                            << QStringLiteral("X") << QStringLiteral("a b");
        QTest::newRow("a proxy's page") << QByteArray("<html>403</html>") << QString() << QString();
        QTest::newRow("OAuth's flat error") << QByteArray("{\"error\":\"invalid_grant\"}") << QString() << QString();
    }
    void apiError()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, status);
        QFETCH(QString, message);
        const GoogleApiError error = ParseGoogleApiError(body, SecretForms());
        QCOMPARE(error.status, status);
        QCOMPARE(error.message, message);
    }

    void sentId_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id");
        QTest::newRow("sent") << QByteArray("{\"id\":\"18c2f0e1a2b3c4d5\",\"threadId\":\"18c2f0e1a2b3c4d5\","
                                            "\"labelIds\":[\"SENT\"]}")
                              << QStringLiteral("18c2f0e1a2b3c4d5");
        QTest::newRow("no id") << QByteArray("{\"threadId\":\"1\"}") << QString();
        QTest::newRow("id a number") << QByteArray("{\"id\":5}") << QString();
        QTest::newRow("id with a blank") << QByteArray("{\"id\":\"a b\"}") << QString();
        QTest::newRow("not JSON") << QByteArray("OK") << QString();
    }
    void sentId()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        QCOMPARE(ParseGmailSentId(body), id);
    }
};

QTEST_GUILESS_MAIN(TestGmailReply)
#include "tst_gmailreply.moc"
