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
#include <QWindow>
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
    void returnPressesTheFocusedBoxButton_data();
    void returnPressesTheFocusedBoxButton();
    void boxOpensOverTheActiveWindowAndGivesItBack();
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

void TestMessageBoxes::returnPressesTheFocusedBoxButton_data()
{
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<int>("tabs"); // Tab presses before Return
    QTest::addColumn<int>("expected");
    const unsigned question = BoxFlags::IconQuestion | BoxFlags::YesNo;
    QTest::newRow("Yes focused at start") << question << 0 << BoxResult::Yes;
    QTest::newRow("Tab to No") << question << 1 << BoxResult::No;
    QTest::newRow("No focused at start (second button default)")
        << (question | BoxFlags::DefaultButton2) << 0 << BoxResult::No;
    QTest::newRow("Tab back to Yes") << (question | BoxFlags::DefaultButton2) << 1 << BoxResult::Yes;
}

void TestMessageBoxes::returnPressesTheFocusedBoxButton()
{
    QFETCH(unsigned, flags);
    QFETCH(int, tabs);
    QFETCH(int, expected);
    QTimer::singleShot(0, [tabs] {
        QWidget *box = QApplication::activeModalWidget();
        QVERIFY(box && QTest::qWaitForWindowActive(box));
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    const int result =
        MessageBoxService::current().show(BoxRequest{QStringLiteral("Başlık"), QStringLiteral("Soru?"), flags});
    QCOMPARE(result, expected);
}

// The box belongs to no window, but its native window is the active
// window's transient child and it opens centred on that window's screen;
// afterwards the window is active again with the focus where it was.
void TestMessageBoxes::boxOpensOverTheActiveWindowAndGivesItBack()
{
    QWidget window;
    auto *first = new QPushButton(QStringLiteral("bir"), &window);
    auto *second = new QPushButton(QStringLiteral("iki"), &window);
    second->move(0, 40);
    window.resize(200, 100);
    window.move(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    second->setFocus(Qt::TabFocusReason); // not the one that has the focus at start
    QVERIFY(first->hasFocus() == false);

    QObject *parent = &window;
    QWindow *transientParent = nullptr;
    QPoint centre, screenCentre;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        parent = box->parent();
        transientParent = box->windowHandle()->transientParent();
        centre = box->frameGeometry().center();
        screenCentre = window.screen()->availableGeometry().center();
        box->button(QMessageBox::Ok)->click();
    });
    MessageBoxService::current().show(BoxRequest{QStringLiteral("Başlık"), QStringLiteral("Bilgi"), BoxFlags::Ok});
    QCOMPARE(parent, nullptr);
    QCOMPARE(transientParent, window.windowHandle());
    QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    QCOMPARE(QApplication::focusWidget(), second);
}

QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
