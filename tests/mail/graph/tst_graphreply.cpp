// Graph's refusals read for a box: its error code and message, and how
// long it asks to be left alone.
#include "GraphReply.h"
#include "SecretForms.h"

#include <QtTest>

using namespace orbek;

// Table-driven checks of two pure parsers, with no network involved. Qt Test runs each _data slot
// first, then calls the slot of the same name once per row, and QFETCH picks up the columns by the
// names given there. The error rows pair a raw reply body with the code and message expected from
// it; the delay rows pair a header value with whole seconds.
class TestGraphReply : public QObject
{
    Q_OBJECT

private slots:
    void graphError_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("access denied") << QByteArray(
            "{\"error\":{\"code\":\"ErrorAccessDenied\",\"message\":\"Access is denied. Check "
            "credentials and try again.\",\"innerError\":{\"request-id\":\"1f\"}}}")
                                       << QStringLiteral("ErrorAccessDenied")
                                       << QStringLiteral("Access is denied. Check credentials and try again.");
        // The JSON parser decodes the escapes first, so ESC becomes one space, and CR plus LF
        // together also leave just one.
        QTest::newRow("line breaks and controls flattened")
            << QByteArray("{\"error\":{\"code\":\"Bad\\u001b[2J\",\"message\":\"one\\r\\ntwo\"}}")
            << QStringLiteral("Bad [2J") << QStringLiteral("one two");
        QTest::newRow("format characters blanked")
            << QByteArray("{\"error\":{\"code\":\"Bad\\u200b\",\"message\":\"see \\u202eexe.txt "
                          "\\u2066a\\u2069 b\\udb40\\udc41c\"}}")
            << QStringLiteral("Bad") << QStringLiteral("see exe.txt a b c");
        QTest::newRow("a page from a proxy")
            << QByteArray("<html><body>Access denied</body></html>") << QString() << QString();
        QTest::newRow("error not an object") << QByteArray("{\"error\":\"invalid_request\"}") << QString() << QString();
        // 700 characters in, exactly 500 out, with no ellipsis added.
        QTest::newRow("a long message is shortened")
            << QByteArray("{\"error\":{\"code\":\"X\",\"message\":\"") + QByteArray(700, 'm') + QByteArray("\"}}")
            << QStringLiteral("X") << QString(500, QLatin1Char('m'));
    }
    void graphError()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const GraphError error = ParseGraphError(body, SecretForms());
        // QString compares null and empty as equal, so rows expecting QString() accept either.
        QCOMPARE(error.code, code);
        QCOMPARE(error.message, message);
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("seconds") << QByteArray("7") << qint64(7);
        QTest::newRow("blanks around") << QByteArray(" 3 ") << qint64(3);
        QTest::newRow("a date 20 s ahead") << QByteArray("Wed, 16 Dec 2026 10:00:20 GMT") << qint64(20);
        // A minute past gives 0, not -60: a negative result is kept for values that give no usable
        // delay.
        QTest::newRow("a date gone by") << QByteArray("Wed, 16 Dec 2026 09:59:00 GMT") << qint64(0);
        QTest::newRow("absent") << QByteArray() << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
        // Twenty digits overflow qint64, whose maximum is about 9.2e18; the result must be -1, not
        // a wrapped number.
        QTest::newRow("huge") << QByteArray("99999999999999999999") << qint64(-1);
    }
    void retryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, seconds);
        // A fixed clock keeps the date rows independent of when the test runs: 10:00:20 less
        // 10:00:00 is 20.
        const QDateTime now(QDate(2026, 12, 16), QTime(10, 0, 0), Qt::UTC);
        QCOMPARE(ParseRetryAfter(value, now), seconds);
    }
};

QTEST_GUILESS_MAIN(TestGraphReply)
#include "tst_graphreply.moc"
