#include "FormPlacement.h"

#include "AppException.h"
#include "SettingsFile.h"
#include "SettingsTable.h"
#include "UiLook.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace orbek {

FormPlacement::FormPlacement(QWidget *window, QString section) : m_window(window), m_section(std::move(section)) {}

int FormPlacement::currentPixelsPerInch(const QWidget *window)
{
    // Device pixels per inch: at a scale factor of 1.5 or 2 the logical
    // density stays 96 while the window is drawn 1.5 or 2 times as large.
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()) : 96;
}

void FormPlacement::centre()
{
    QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    UiLook::centreOnScreen(m_window, screen);
}

namespace {
// QSettings reads a file whole; one this large is not the program's.
void refuseOversized(const QString &file)
{
    const qint64 size = QFileInfo(file).size();
    if (size > Settings::MaxFileBytes)
        throw AppException(QStringLiteral("Ayar dosyası çok büyük (") + QString::number(size)
                           + QStringLiteral(" bayt; en çok 1 MiB olabilir), kullanılmadı: ")
                           + QDir::toNativeSeparators(file));
}
// The strip a user grabs to move the window, were its frame at `frameTopLeft`.
// Without a window manager's frame (yet) it is taken as tall as a title bar.
QRect titleBarAt(const QWidget *window, QPoint frameTopLeft)
{
    const QWindow *handle = window->windowHandle();
    const QMargins margins = handle ? handle->frameMargins() : QMargins();
    const int height = qMax(margins.top(), window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return QRect(frameTopLeft, QSize(window->width() + margins.left() + margins.right(), height));
}

// Whether the title bar lies wholly on the screens' available areas: a
// window saved on a monitor since unplugged, or beyond the edge of a smaller
// display, would open out of reach, and a fixed-size window cannot be
// brought back by resizing.
bool titleBarOnScreens(const QRect &titleBar)
{
    QRegion available;
    for (const QScreen *screen : QGuiApplication::screens())
        available += screen->availableGeometry();
    return (QRegion(titleBar) - available).isEmpty();
}
} // namespace

void FormPlacement::restore()
{
    // Centred unless a usable placement is found; decided before reading so
    // that a file we cannot read still leaves the window in a sound place.
    centre();

    const QString file = SettingsFile::path();
    refuseOversized(file);
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        throw AppException(QStringLiteral("Ayar dosyası okunamadı: ") + QDir::toNativeSeparators(file));

    settings.beginGroup(m_section);
    const QVariant left = settings.value(Settings::PlacementLeft.keyName());
    const QVariant top = settings.value(Settings::PlacementTop.keyName());
    const QVariant density = settings.value(Settings::PlacementPixelsPerInch.keyName());
    settings.endGroup();

    if (!left.isValid() || !top.isValid())
        return;
    bool leftOk = false, topOk = false;
    const int x = left.toInt(&leftOk);
    const int y = top.toInt(&topOk);
    if (!leftOk || !topOk)
        return;
    if (density.isValid() && density.toInt() != currentPixelsPerInch(m_window))
        return; // saved on a screen of another density: sizes would not match
    if (!titleBarOnScreens(titleBarAt(m_window, QPoint(x, y))))
        return; // out of sight: centred as on a first start
    // The frame is fixed, so only the position is applied.
    m_window->move(x, y);
}

void FormPlacement::save()
{
    m_saved = true; // one attempt: a failure is reported once, not again at destruction
    const QString file = SettingsFile::path();
    refuseOversized(file);
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(m_section);
    const QPoint pos = m_window->pos();
    settings.setValue(Settings::PlacementLeft.keyName(), pos.x());
    settings.setValue(Settings::PlacementTop.keyName(), pos.y());
    settings.setValue(Settings::PlacementState.keyName(), static_cast<int>(m_window->windowState()));
    settings.setValue(Settings::PlacementPixelsPerInch.keyName(), currentPixelsPerInch(m_window));
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw AppException(QStringLiteral("Ayar dosyasına yazılamadı: ") + QDir::toNativeSeparators(file));
}

void FormPlacement::saveIfNotSaved()
{
    if (!m_saved)
        save();
}

} // namespace orbek
