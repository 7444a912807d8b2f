#include "ApplicationTitle.h"
#include "ConfigFolder.h"
#include "FormPlacement.h"
#include "MainORBEK.h"
#include "RecordingMessageBoxes.h"
#include "SettingsFile.h"
#include "UiLook.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using orbek::test::ScopedRecordingBoxes;
using orbek::test::UsePrivateConfigFolder;

namespace orbek {

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { SetApplicationTitle(QStringLiteral("Sınama")); }
    void init();
    void cleanup();

    void fixedDialogFrameAndComponents();
    void firstStartIsCentred();
    void placementRoundTrip_data();
    void placementRoundTrip();
    void everyWayOfClosingSaves_data();
    void everyWayOfClosingSaves();
    void missingFoldersAreCreated();
    void unwritableSettingsFileIsReportedAndTheWindowStillCloses();
    void unreadableSettingsFileIsReportedAndTheWindowStillOpens();
    void oversizedSettingsFileIsNotRead();
    void placementOutOfSightIsCentred_data();
    void placementOutOfSightIsCentred();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void timerClearsAnEarlyMessageOnlyOnce();
    void showMesajSetsTheColourEveryCall();

private:
    QString iniPath() const
    {
        return m_config->filePath(QStringLiteral("ZADIVU/%1/%1.INI").arg(SettingsFile::programBaseName()));
    }
    QPoint centredPosition(const QWidget &w) const
    {
        QRect frame = w.frameGeometry();
        frame.moveCenter(w.screen()->availableGeometry().center());
        return frame.topLeft();
    }
    void writePlacement(int left, int top, QVariant density)
    {
        QDir().mkpath(QFileInfo(iniPath()).path());
        QSettings s(iniPath(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("TfrmMainORBEK"));
        s.setValue(QStringLiteral("Left"), left);
        s.setValue(QStringLiteral("Top"), top);
        if (density.isValid())
            s.setValue(QStringLiteral("PixelsPerInch"), density);
    }

    std::unique_ptr<QTemporaryDir> m_config;
};

void TestMainWindow::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    UsePrivateConfigFolder(m_config->path());
}

void TestMainWindow::cleanup()
{
    m_config.reset();
}

void TestMainWindow::fixedDialogFrameAndComponents()
{
    TfrmMainORBEK w;
    QCOMPARE(w.size(), QSize(641, 477));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(w.windowTitle(), QStringLiteral("Sınama "));
    QCOMPARE(w.BitBtn2->text(), QStringLiteral(" Yıllık Güncelleme Sipariş Et"));
    QCOMPARE(w.btnKapat->text(), QStringLiteral("&Kapat"));
    QCOMPARE(w.Image2->pixmap().size(), QSize(128, 128));
    QVERIFY(w.Image2->pixmap().hasAlphaChannel());
    QVERIFY(w.lblMesaj->text().isEmpty());

    // The button runs the action, and the action runs the order command.
    int orders = 0;
    TfrmMainORBEK::setOrderCommand([&orders] { ++orders; });
    w.BitBtn2->click();
    TfrmMainORBEK::setOrderCommand(nullptr);
    QCOMPARE(orders, 1);

    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), w.BitBtn2);
    w.close();
}

void TestMainWindow::firstStartIsCentred()
{
    TfrmMainORBEK w;
    w.show();
    QCOMPARE(w.pos(), centredPosition(w));
    w.close();
}

void TestMainWindow::placementRoundTrip_data()
{
    QTest::addColumn<int>("densityOffset"); // added to this screen's density when written
    QTest::addColumn<bool>("withDensity");
    QTest::addColumn<bool>("applied");
    QTest::newRow("same density: where it stood") << 0 << true << true;
    QTest::newRow("no density recorded: where it stood") << 0 << false << true;
    QTest::newRow("another density: centred") << 48 << true << false;
}

void TestMainWindow::placementRoundTrip()
{
    QFETCH(int, densityOffset);
    QFETCH(bool, withDensity);
    QFETCH(bool, applied);
    {
        // First run: leave the window elsewhere; closing writes where.
        TfrmMainORBEK w;
        w.show();
        w.move(123, 87);
        w.close();
    }
    QSettings written(iniPath(), QSettings::IniFormat);
    QCOMPARE(written.value("TfrmMainORBEK/Left").toInt(), 123);
    QCOMPARE(written.value("TfrmMainORBEK/Top").toInt(), 87);
    const int density = written.value("TfrmMainORBEK/PixelsPerInch").toInt();
    QVERIFY(density > 0);
    writePlacement(123, 87, withDensity ? QVariant(density + densityOffset) : QVariant());

    TfrmMainORBEK again;
    again.show();
    QCOMPARE(again.pos(), applied ? QPoint(123, 87) : centredPosition(again));
    QCOMPARE(again.size(), QSize(641, 477));
    again.close();
}

void TestMainWindow::everyWayOfClosingSaves_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("Kapat button") << 0;
    QTest::newRow("close box / Alt+F4 (close event)") << 1;
    QTest::newRow("destroyed without closing") << 2;
}

void TestMainWindow::everyWayOfClosingSaves()
{
    QFETCH(int, how);
    {
        TfrmMainORBEK w;
        w.show();
        w.move(200, 150);
        if (how == 0) {
            QTest::mouseClick(w.btnKapat, Qt::LeftButton);
            QVERIFY(!w.isVisible());
        } else if (how == 1) {
            QVERIFY(w.close());
        }
    }
    QSettings s(iniPath(), QSettings::IniFormat);
    QCOMPARE(s.value("TfrmMainORBEK/Left").toInt(), 200);
    QCOMPARE(s.value("TfrmMainORBEK/Top").toInt(), 150);
}

void TestMainWindow::missingFoldersAreCreated()
{
    const QString deep = m_config->filePath(QStringLiteral("yok/daha/derin"));
    UsePrivateConfigFolder(deep);
    QVERIFY(!QFileInfo::exists(deep));
    {
        TfrmMainORBEK w;
        w.show();
        w.close();
    }
    const QString file = deep + QStringLiteral("/ZADIVU/%1/%1.INI").arg(SettingsFile::programBaseName());
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    QCOMPARE(SettingsFile::path(), file);
}

void TestMainWindow::unwritableSettingsFileIsReportedAndTheWindowStillCloses()
{
    ScopedRecordingBoxes boxes;
    {
        TfrmMainORBEK w;
        w.show();
        QVERIFY(boxes->boxes.isEmpty());
        // A folder where the file should be: no one, not even root, can write it.
        QVERIFY(QDir().mkpath(iniPath()));
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    } // destruction does not report the same failure again
    QCOMPARE(boxes->boxes.size(), 1);
    const orbek::BoxRequest &box = boxes->boxes.first();
    QCOMPARE(box.flags, 0x10u);
    QCOMPARE(box.caption, QStringLiteral("Sınama"));
    QCOMPARE(box.text, QStringLiteral("Ayar dosyasına yazılamadı: ") + QDir::toNativeSeparators(iniPath()) + ".");
}

void TestMainWindow::unreadableSettingsFileIsReportedAndTheWindowStillOpens()
{
    ScopedRecordingBoxes boxes;
    QVERIFY(QDir().mkpath(iniPath()));
    TfrmMainORBEK w;
    w.show();
    QVERIFY(w.isVisible());
    QCOMPARE(w.pos(), centredPosition(w));
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY(boxes->boxes.first().text.startsWith(QStringLiteral("Ayar dosyası okunamadı: ")));
    boxes->boxes.clear();
    w.close(); // the write fails too, and is reported
    QCOMPARE(boxes->boxes.size(), 1);
}

// A settings file of 2 GiB is the wrong file: refused by its size, not
// read, reported, and the window opens centred and closes all the same.
void TestMainWindow::oversizedSettingsFileIsNotRead()
{
    ScopedRecordingBoxes boxes;
    writePlacement(123, 87, QVariant());
    QFile big(iniPath());
    QVERIFY(big.resize(qint64(2) * 1024 * 1024 * 1024)); // sparse: no disk is used
    TfrmMainORBEK w;
    w.show();
    QCOMPARE(w.pos(), centredPosition(w));
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes.first().text,
             QStringLiteral("Ayar dosyası çok büyük (2147483648 bayt; en çok 1 MiB olabilir), "
                            "kullanılmadı: ")
                 + QDir::toNativeSeparators(iniPath()) + ".");
    boxes->boxes.clear();
    w.close();
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(QFileInfo(iniPath()).size(), qint64(2) * 1024 * 1024 * 1024); // left as it was
}

void TestMainWindow::placementOutOfSightIsCentred_data()
{
    // The offscreen platform's one screen is 800 x 800 at (0, 0); the window
    // with its frame is 646 wide.
    QTest::addColumn<QPoint>("saved");
    QTest::addColumn<bool>("applied");
    QTest::newRow("wholly on the screen") << QPoint(100, 50) << true;
    QTest::newRow("right edge just on it") << QPoint(150, 700) << true;
    QTest::newRow("beyond the right edge") << QPoint(900, 100) << false;
    QTest::newRow("title bar past the right edge") << QPoint(160, 100) << false;
    QTest::newRow("above the top") << QPoint(100, -10) << false;
    QTest::newRow("title bar below the bottom") << QPoint(100, 790) << false;
    QTest::newRow("left of the screen (monitor gone)") << QPoint(-1700, 100) << false;
}

// A position where no screen shows the title bar (a monitor unplugged, a
// smaller display) opens the window centred, as on a first start.
void TestMainWindow::placementOutOfSightIsCentred()
{
    QFETCH(QPoint, saved);
    QFETCH(bool, applied);
    writePlacement(saved.x(), saved.y(), QVariant());
    TfrmMainORBEK w;
    w.show();
    QCOMPARE(w.pos(), applied ? saved : centredPosition(w));
    w.close();
}

void TestMainWindow::returnPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("orders");
    QTest::addColumn<bool>("closed");
    QTest::newRow("Return on the order button") << "BitBtn2" << int(Qt::Key_Return) << 0 << 1 << false;
    QTest::newRow("keypad Enter on the order button")
        << "BitBtn2" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1 << false;
    QTest::newRow("Return on Kapat") << "btnKapat" << int(Qt::Key_Return) << 0 << 0 << true;
    QTest::newRow("Ctrl+Return presses nothing")
        << "BitBtn2" << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0 << false;
}

void TestMainWindow::returnPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, orders);
    QFETCH(bool, closed);
    int ran = 0;
    TfrmMainORBEK::setOrderCommand([&ran] { ++ran; });
    TfrmMainORBEK w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *focused = w.findChild<QPushButton *>(button);
    focused->setFocus(Qt::TabFocusReason);
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    TfrmMainORBEK::setOrderCommand(nullptr);
    QCOMPARE(ran, orders);
    QCOMPARE(!w.isVisible(), closed);
    QVERIFY(!w.BitBtn2->isDefault() && !w.btnKapat->isDefault());
    w.close();
}

void TestMainWindow::timerClearsAnEarlyMessageOnlyOnce()
{
    TfrmMainORBEK w;
    w.show();
    w.ShowMesaj(QStringLiteral("Hazırlanıyor"), true);
    QCOMPARE(w.lblMesaj->text(), QStringLiteral("Hazırlanıyor"));
    QTRY_VERIFY_WITH_TIMEOUT(w.lblMesaj->text().isEmpty(), 3000);
    QVERIFY(!w.TimerForMesaj->isActive());
    QCOMPARE(w.lblMesaj->palette().color(QPalette::WindowText), UiLook::alertRed()); // colour unchanged

    w.ShowMesaj(QStringLiteral("Kalıcı"), false);
    QTest::qWait(1500); // longer than the timer's interval
    QCOMPARE(w.lblMesaj->text(), QStringLiteral("Kalıcı"));
    w.close();
}

void TestMainWindow::showMesajSetsTheColourEveryCall()
{
    TfrmMainORBEK w;
    w.ShowMesaj(QStringLiteral("Uyarı"), true);
    QCOMPARE(w.lblMesaj->palette().color(QPalette::WindowText), QColor(217, 0, 0));
    w.ShowMesaj(QStringLiteral("Bilgi"), false);
    QCOMPARE(w.lblMesaj->palette().color(QPalette::WindowText), w.palette().color(QPalette::ButtonText));
    w.ShowMesaj(QString(), true);
    QVERIFY(w.lblMesaj->text().isEmpty());
    QCOMPARE(w.lblMesaj->palette().color(QPalette::WindowText), QColor(217, 0, 0));
}

} // namespace orbek

QTEST_MAIN(orbek::TestMainWindow)
#include "tst_mainwindow.moc"
