// The texts of the boxes, as the user reads them: heading, message and
// extra text framed with CRs and padded with blanks.
#include "BoxText.h"
#include "BoxTextParts.h"

#include <QtTest>

using namespace orbek;

using namespace orbek::test;

class TestBoxText : public QObject
{
    Q_OBJECT
private slots:
    void composeBoxText_data();
    void composeBoxText();
};

void TestBoxText::composeBoxText_data()
{
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("expected");

    const QString msg70(70, QLatin1Char('m'));
    const QString msg50(50, QLatin1Char('n'));
    QTest::newRow("error abc: heading padded to 56")
        << ErrorHeading() << "abc" << QString() << CR + "HATA" + blanks(52) + crs(3) + "abc" + crs(4);
    QTest::newRow("empty message dropped")
        << ErrorHeading() << QString() << QString() << CR + "HATA" + blanks(52) + crs(4);
    QTest::newRow("info message of 70 is the longest")
        << InfoHeading() << msg70 << QString() << CR + InfoHeading() + crs(3) + msg70 + blanks(6) + crs(4);
    QTest::newRow("tie with the heading keeps the heading")
        << WarningHeading() << "12345678" << QString() << CR + "DİKKAT" + blanks(50) + crs(3) + "12345678" + crs(4);
    QTest::newRow("message of 50 padded to 56")
        << InfoHeading() << msg50 << QString() << CR + InfoHeading() + crs(3) + msg50 + blanks(6) + crs(4);
    QTest::newRow("trailing CR counts and the blanks follow it")
        << ErrorHeading() << "E-Posta  girilmemiş\r" << QString()
        << CR + ErrorHeading() + crs(3) + "E-Posta  girilmemiş\r" + blanks(36) + crs(4);
    QTest::newRow("three empty texts") << QString() << QString() << QString() << CR + blanks(56) + crs(4);
    QTest::newRow("message beats extra on a tie")
        << "h" << QString(60, 'a') << QString(60, 'b')
        << CR + "h" + crs(3) + QString(60, 'a') + blanks(6) + crs(2) + QString(60, 'b') + crs(4);
    QTest::newRow("Turkish letters count as one character each")
        << QString() << QString(51, QChar(u'ş')) << QString()
        << CR + crs(3) + QString(51, QChar(u'ş')) + blanks(6) + crs(4);
}

void TestBoxText::composeBoxText()
{
    QFETCH(QString, heading);
    QFETCH(QString, message);
    QFETCH(QString, extra);
    QFETCH(QString, expected);
    QCOMPARE(ComposeBoxText(heading, message, extra), expected);
}

QTEST_GUILESS_MAIN(TestBoxText)
#include "tst_boxtext.moc"
