/*
 * Draws the program's picture from vector shapes and serves it to Qt as an icon. The QIcon from
 * icon() holds an engine whose painting and pixmap requests all end in render(), which draws
 * afresh at the side asked for. The engine has no state of its own, so a clone is simply a new
 * one.
 */
#include "AppIcon.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orbek::AppIcon {

QImage render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0); // drawn on a 128 x 128 grid

    // Tile with a soft shadow.
    p.setPen(Qt::NoPen);
    // The shadow goes down first, 2 units right of the tile and 6 below it, so the tile leaves
    // only its right and lower edges showing.
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(QRectF(10, 12, 110, 110), 22, 22);
    QLinearGradient tile(0, 6, 0, 118);
    tile.setColorAt(0, QColor(58, 134, 214));
    tile.setColorAt(1, QColor(22, 70, 140));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 6, 110, 110), 22, 22);

    // Letter: a white envelope.
    const QRectF envelope(28, 38, 70, 48);
    p.setBrush(QColor(250, 250, 252));
    p.drawRoundedRect(envelope, 5, 5);
    QPainterPath flap;
    flap.moveTo(envelope.left() + 3, envelope.top() + 3);
    flap.lineTo(envelope.center().x(), envelope.top() + 28);
    flap.lineTo(envelope.right() - 3, envelope.top() + 3);
    p.setPen(QPen(QColor(22, 70, 140), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);

    // Update badge: a red disc with a circular arrow.
    const QPointF centre(94, 88);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(QColor(217, 0, 0));
    p.drawEllipse(centre, 22, 22);
    QRectF arc(centre.x() - 12, centre.y() - 12, 24, 24);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // runs from 60 to 330 degrees, and its 90 degree gap faces right.
    p.drawArc(arc, 60 * 16, 270 * 16);
    QPainterPath head; // arrow head at the arc's open end
    head.moveTo(centre.x() + 4, centre.y() - 18);
    head.lineTo(centre.x() + 13, centre.y() - 11);
    head.lineTo(centre.x() + 3, centre.y() - 6);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(head);
    // Painting ends before the image is handed out, while the painter still exists.
    p.end();
    return image;
}

namespace {

// Draws the picture at whatever size is asked for; nothing is kept.
class DrawnIconEngine : public QIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The largest centred square keeps the picture undistorted: a 40 x 24 rectangle gives side
        // 24, moved 8 to the right.
        const int side = qMin(rect.width(), rect.height());
        const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
        painter->drawPixmap(square, pixmap(square.size(), mode, state));
    }

    // Mode and state are ignored, so a disabled or selected icon looks like the normal one.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        // An empty size gets a null pixmap; render() would have no valid image to paint on.
        if (side <= 0)
            return QPixmap();
        return QPixmap::fromImage(render(side));
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return pixmap(size, mode, state);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return offeredSizes(); }

    QString key() const override { return QStringLiteral("orbek-drawn"); }

    QIconEngine *clone() const override { return new DrawnIconEngine; }
};

} // namespace

QList<QSize> offeredSizes()
{
    return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128)};
}

QIcon icon()
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new DrawnIconEngine);
}

} // namespace orbek::AppIcon
