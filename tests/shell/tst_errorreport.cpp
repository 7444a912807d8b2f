/*
 * Checks what the user is told when an exception leaves an event handler: the text, with a full
 * stop added where the rule asks for one, in one message box under the application's title. The
 * text rule is tested by itself first, then through RunHandler, then through a button connected
 * with ConnectHandler. The boxes are recorded, not shown, so the tests can count them and compare
 * their contents.
 */
#include "AppException.h"
#include "ApplicationTitle.h"
#include "ErrorReport.h"
#include "RecordingMessageBoxes.h"

#include <QPushButton>
#include <QtTest>

#include <stdexcept>

using namespace orbek;
using orbek::test::ScopedRecordingBoxes;

class TestErrorReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { SetApplicationTitle(QStringLiteral("Başlık")); }

    void fullStopRule_data();
    void fullStopRule();
    void exceptionLeavingAHandlerIsReported_data();
    void exceptionLeavingAHandlerIsReported();
    void connectedHandlerReportsAndTheProgramGoesOn();
};

void TestErrorReport::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Connect timed out"
                            << "Connect timed out.";
    QTest::newRow("digit") << "Hata 5"
                           << "Hata 5.";
    QTest::newRow("Turkish letter") << "bağlanılamadı"
                                    << "bağlanılamadı.";
    // The last character's code decides: above 46, the dot's own, a full stop is added. So '/'
    // gets one, and so does ı (305), while '-' (45), ')' (41) and a blank (32) do not.
    QTest::newRow("slash (47) is above the dot") << "a/"
                                                 << "a/.";
    QTest::newRow("dot") << "Connect timed out."
                         << "Connect timed out.";
    QTest::newRow("exclamation") << "Dur!"
                                 << "Dur!";
    QTest::newRow("parenthesis") << "(x)"
                                 << "(x)";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("line break") << "a\r"
                                << "a\r";
    // There is no last character to look at, and the text must stay empty rather than become a
    // lone dot.
    QTest::newRow("empty") << QString() << QString();
}

void TestErrorReport::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(DefaultErrorReportText(message), shown);
}

void TestErrorReport::exceptionLeavingAHandlerIsReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("own exception") << 0 << "Sunucuya bağlanılamadı.";
    QTest::newRow("standard exception") << 1 << "plain failure.";
}

void TestErrorReport::exceptionLeavingAHandlerIsReported()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    ScopedRecordingBoxes boxes;
    // RunHandler must catch whatever is thrown, or the exception would leave the test and the
    // checks below would not be reached.
    RunHandler([kind] {
        if (kind == 0)
            throw AppException(QStringLiteral("Sunucuya bağlanılamadı"));
        throw std::runtime_error("plain failure");
    });
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes.first().caption, QStringLiteral("Başlık"));
    QCOMPARE(boxes->boxes.first().text, shown);
    QCOMPARE(boxes->boxes.first().flags, 0x10u);
}

void TestErrorReport::connectedHandlerReportsAndTheProgramGoesOn()
{
    ScopedRecordingBoxes boxes;
    QPushButton button;
    int runs = 0;
    // Qt does not support exceptions passing through its signal delivery, so the connected wrapper
    // has to stop them before they reach click().
    ConnectHandler(&button, &QPushButton::clicked, &button, [&runs] {
        ++runs;
        throw AppException(QStringLiteral("Olmadı"));
    });
    button.click();
    button.click(); // still connected and working after the first failure
    QCOMPARE(runs, 2);
    QCOMPARE(boxes->boxes.size(), 2);
    QCOMPARE(boxes->boxes.at(1).text, QStringLiteral("Olmadı."));
}

QTEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
