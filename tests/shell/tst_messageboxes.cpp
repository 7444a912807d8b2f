#include "ApplicationTitle.h"
#include "BoxTextParts.h"
#include "MessageBoxService.h"
#include "MessageBoxes.h"
#include "RecordingMessageBoxes.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace orbek;
using orbek::test::ScopedRecordingBoxes;

using namespace orbek::test;

class TestMessageBoxes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { SetApplicationTitle(QStringLiteral("Sınama Başlığı")); }

    void boxKinds_data();
    void boxKinds();
    void detailedErrorBoxPadsTheLongestText();
    void variantBox_data();
    void variantBox();
    void askYesNo_data();
    void askYesNo();
    void realBoxShowsLinesAndCloses();
};

void TestMessageBoxes::boxKinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<unsigned>("flags");
    QTest::newRow("warning") << 0 << "DİKKAT  " << 0x30u;
    QTest::newRow("info") << 1 << "BİLGİ  " << 0x40u;
    QTest::newRow("error") << 2 << "HATA  " << 0x10u;
}

void TestMessageBoxes::boxKinds()
{
    QFETCH(int, kind);
    QFETCH(QString, heading);
    QFETCH(unsigned, flags);
    ScopedRecordingBoxes boxes;
    const QString message = QStringLiteral("İleti");
    if (kind == 0)
        ShowWarningBox(message);
    else if (kind == 1)
        ShowInfoBox(message);
    else
        ShowErrorBox(message);
    QCOMPARE(boxes->boxes.size(), 1);
    const BoxRequest &box = boxes->boxes.first();
    QCOMPARE(box.caption, QStringLiteral("Sınama Başlığı"));
    QCOMPARE(box.flags, flags);
    QCOMPARE(box.text, ComposeBoxText(heading, message, QString()));
    QVERIFY(box.text.startsWith(CR + heading.trimmed()));
}

void TestMessageBoxes::detailedErrorBoxPadsTheLongestText()
{
    ScopedRecordingBoxes boxes;
    const QString third(60, QLatin1Char('x'));
    ShowDetailedErrorBox(QStringLiteral("Başlık"), QString(), third);
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes.first().flags, 0x10u);
    QCOMPARE(boxes->boxes.first().text, CR + "Başlık" + crs(2) + third + blanks(6) + crs(4));
}

void TestMessageBoxes::variantBox_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("shown");
    const QString problem = QStringLiteral("Variant dönüştürme problemi Önemsiz bir hata aslında");
    QTest::newRow("unassigned shows an empty box") << QVariant() << QString();
    QTest::newRow("null") << QVariant::fromValue(nullptr) << problem;
    QTest::newRow("unconvertible") << QVariant::fromValue(QSize(1, 2)) << problem;
    QTest::newRow("integer") << QVariant(42) << "42";
    QTest::newRow("text") << QVariant(QStringLiteral("şüphe")) << "şüphe";
    QTest::newRow("date") << QVariant(QDate(2026, 12, 15)) << "2026-12-15";
}

void TestMessageBoxes::variantBox()
{
    QFETCH(QVariant, value);
    QFETCH(QString, shown);
    ScopedRecordingBoxes boxes;
    ShowVariantBox(value);
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes.first().text, shown);
    QCOMPARE(boxes->boxes.first().flags, 0x140u);
}

void TestMessageBoxes::askYesNo_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("yes") << BoxResult::Yes << true;
    QTest::newRow("no") << BoxResult::No << false;
}

void TestMessageBoxes::askYesNo()
{
    QFETCH(int, answer);
    QFETCH(bool, expected);
    ScopedRecordingBoxes boxes;
    boxes->answers = {answer};
    QCOMPARE(AskYesNo(QStringLiteral("Devam?")), expected);
    QCOMPARE(boxes->boxes.first().text, QStringLiteral("Devam?")); // bare, no composition
    QCOMPARE(boxes->boxes.first().flags, 0x24u);
}

// One real box: its lines come out of the CRs, it is application-modal and
// answers Yes when Yes is pressed.
void TestMessageBoxes::realBoxShowsLinesAndCloses()
{
    QString seenText;
    Qt::WindowModality seenModality = Qt::NonModal;
    QString seenCaption;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        seenText = box->text();
        seenModality = box->windowModality();
        seenCaption = box->windowTitle();
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label && !label->wordWrap()); // lines break only where the text says
        QVERIFY(box->defaultButton() == box->button(QMessageBox::Yes));
        box->button(QMessageBox::Yes)->click();
    });
    const int result = MessageBoxService::current().show(
        BoxRequest{QStringLiteral("Başlık"), QStringLiteral("\rbir\r\riki"), BoxFlags::IconQuestion | BoxFlags::YesNo});
    QCOMPARE(result, BoxResult::Yes);
    QCOMPARE(seenText, QStringLiteral("\nbir\n\niki"));
    QCOMPARE(seenModality, Qt::ApplicationModal);
    QCOMPARE(seenCaption, QStringLiteral("Başlık"));
}

QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
