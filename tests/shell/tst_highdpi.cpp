// Both windows on a high-density screen: CTest runs this at the scale
// factors 1, 1.5 and 2 (QT_SCALE_FACTOR). The windows keep their design
// size in device-independent pixels and grow as a whole; no text is cut;
// a placement recorded at another density is not applied.
#include "ApplicationTitle.h"
#include "ConfigFolder.h"
#include "FormPlacement.h"
#include "MainORBEK.h"
#include "SettingsFile.h"
#include "ShadowLabel.h"
#include "UpgSiparis.h"

#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace orbek {

namespace {

struct Scale
{
    qreal factor;
    int pixelsPerInch; // the density the placement records on such a screen
};

// The scale factor CTest chose, with the density that goes with it.
Scale currentScale()
{
    const QString given = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    if (given == QLatin1String("1.5"))
        return {1.5, 144};
    if (given == QLatin1String("2"))
        return {2.0, 192};
    return {1.0, 96};
}

std::unique_ptr<QWidget> makeWindow(bool orderWindow)
{
    if (orderWindow)
        return std::make_unique<TfrmUpgSiparis>();
    return std::make_unique<TfrmMainORBEK>();
}

QString withoutMnemonic(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Where a label's text does not fit its rectangle, as "name: needed > has".
QString cutLabelText(const QLabel *label)
{
    const QRect room = label->contentsRect();
    const QFontMetrics metrics(label->font());
    const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect needed = metrics.boundingRect(room, flags, label->text());
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return QString();
    return QStringLiteral("%1: %2x%3 > %4x%5")
        .arg(label->objectName())
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

QString cutButtonText(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QFontMetrics metrics(button->font());
    const int needed = metrics.horizontalAdvance(withoutMnemonic(button->text()));
    if (needed <= room.width() && metrics.height() <= room.height())
        return QString();
    return QStringLiteral("%1: %2 > %3").arg(button->objectName()).arg(needed).arg(room.width());
}

QString cutBandText(const ShadowLabel *band)
{
    const int needed = QFontMetrics(band->font()).horizontalAdvance(band->text());
    return needed <= band->width()
               ? QString()
               : QStringLiteral("%1: %2 > %3").arg(band->objectName()).arg(needed).arg(band->width());
}

} // namespace

class TestHighDpi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        test::UsePrivateConfigFolder(m_config.path());
        SetApplicationTitle(QStringLiteral("ZEV Güncelleme Sipariş"));
    }

    void windowsScaleAsAWhole_data() { windowRows(); }
    void windowsScaleAsAWhole();
    void noTextIsCut_data() { windowRows(); }
    void noTextIsCut();
    void placementOfAnotherDensityIsNotApplied();

private:
    static void windowRows()
    {
        QTest::addColumn<bool>("orderWindow");
        QTest::addColumn<QSize>("designSize");
        QTest::newRow("main window") << false << QSize(641, 477);
        QTest::newRow("order window") << true << QSize(632, 477);
    }

    QTemporaryDir m_config;
};

void TestHighDpi::windowsScaleAsAWhole()
{
    QFETCH(bool, orderWindow);
    QFETCH(QSize, designSize);
    const Scale scale = currentScale();
    auto window = makeWindow(orderWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->devicePixelRatio(), scale.factor);
    QCOMPARE(window->size(), designSize);
    // What reaches the screen: the design size times the factor, every
    // control within it at the same factor.
    QCOMPARE(window->grab().size(), designSize * scale.factor);
    QCOMPARE(window->grab().devicePixelRatio(), scale.factor);
}

void TestHighDpi::noTextIsCut()
{
    QFETCH(bool, orderWindow);
    auto window = makeWindow(orderWindow);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // With no font at all Qt draws blank boxes, and their sizes say nothing
    // about the text (the offscreen platform on Windows reads fonts only
    // from QT_QPA_FONTDIR).
    QVERIFY2(!QFontInfo(window->font()).family().isEmpty(), "no font found to measure the text with");
    QStringList cut;
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty())
            cut << cutLabelText(label);
    }
    for (const QPushButton *button : window->findChildren<QPushButton *>())
        cut << cutButtonText(button);
    for (const ShadowLabel *band : window->findChildren<ShadowLabel *>())
        cut << cutBandText(band);
    cut.removeAll(QString());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

// A placement written at 100 % (96 dpi) belongs to a screen of another
// density once the scale is larger: the window opens centred, and closing
// records the density of this screen.
void TestHighDpi::placementOfAnotherDensityIsNotApplied()
{
    const Scale scale = currentScale();
    const QString ini = SettingsFile::path();
    QDir().mkpath(QFileInfo(ini).path());
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("TfrmMainORBEK/Left"), 20);
        s.setValue(QStringLiteral("TfrmMainORBEK/Top"), 30);
        s.setValue(QStringLiteral("TfrmMainORBEK/PixelsPerInch"), 96);
    }
    TfrmMainORBEK w;
    w.show();
    QRect centred = w.frameGeometry();
    centred.moveCenter(w.screen()->availableGeometry().center());
    QCOMPARE(w.pos(), scale.pixelsPerInch == 96 ? QPoint(20, 30) : centred.topLeft());
    w.close();
    QSettings written(ini, QSettings::IniFormat);
    QCOMPARE(written.value(QStringLiteral("TfrmMainORBEK/PixelsPerInch")).toInt(), scale.pixelsPerInch);
}

} // namespace orbek

QTEST_MAIN(orbek::TestHighDpi)
#include "tst_highdpi.moc"
