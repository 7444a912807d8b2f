#include "FormPlacement.h"

#include "AppException.h"
#include "SettingsFile.h"
#include "SettingsTable.h"
#include "UiLook.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace orbek {

FormPlacement::FormPlacement(QWidget *window, QString section) : m_window(window), m_section(std::move(section)) {}

int FormPlacement::currentPixelsPerInch(const QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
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
