// The window icon is drawn on request: every size it is asked for must come
// out at exactly that size, with the picture on it (not an empty or a
// stretched one), also at the device pixels of a dense screen.
#include "AppIcon.h"

#include <QImage>
#include <QPixmap>
#include <QtTest>

namespace orbek {

class TestAppIcon : public QObject
{
    Q_OBJECT
private slots:
    void drawnAtTheAskedSize_data();
    void drawnAtTheAskedSize();
    void denseScreenGetsDevicePixels();
    void windowSystemIsNotOfferedTheLargestSize();
};

void TestAppIcon::drawnAtTheAskedSize_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QPoint>("badgeCentre"); // (94, 88) of the 128 grid
    QTest::addColumn<QPoint>("corner");      // outside the tile: transparent

    QTest::newRow("32") << 32 << QPoint(23, 22) << QPoint(0, 31);
    QTest::newRow("48") << 48 << QPoint(35, 33) << QPoint(0, 47);
    QTest::newRow("128") << 128 << QPoint(94, 88) << QPoint(1, 126);
    QTest::newRow("200, not offered") << 200 << QPoint(147, 137) << QPoint(1, 198);
}

void TestAppIcon::drawnAtTheAskedSize()
{
    QFETCH(int, side);
    QFETCH(QPoint, badgeCentre);
    QFETCH(QPoint, corner);

    const QPixmap pixmap = AppIcon::icon().pixmap(QSize(side, side), 1.0);
    QCOMPARE(pixmap.size(), QSize(side, side));
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.pixelColor(badgeCentre), QColor(217, 0, 0));
    QCOMPARE(image.pixelColor(corner).alpha(), 0);
}

void TestAppIcon::denseScreenGetsDevicePixels()
{
    const QPixmap pixmap = AppIcon::icon().pixmap(QSize(64, 64), 2.0);
    QCOMPARE(pixmap.size(), QSize(128, 128));
    QCOMPARE(pixmap.devicePixelRatio(), 2.0);
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(94, 88), QColor(217, 0, 0));
}

void TestAppIcon::windowSystemIsNotOfferedTheLargestSize()
{
    const QList<QSize> offered = AppIcon::icon().availableSizes();
    QVERIFY(offered.contains(QSize(16, 16)));
    QVERIFY(offered.contains(QSize(128, 128)));
    QVERIFY(!offered.contains(QSize(256, 256)));
}

} // namespace orbek

QTEST_MAIN(orbek::TestAppIcon)
#include "tst_appicon.moc"
