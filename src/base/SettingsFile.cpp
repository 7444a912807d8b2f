/*
 * Derives the settings location from the per-user configuration folder and the running program's
 * file name, so a renamed program gets its own settings. path builds on folder, and so also
 * creates directories and can throw.
 */
#include "SettingsFile.h"

#include "AppException.h"
#include "SettingsTable.h"
#include "UserFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace orbek {

QString SettingsFile::programBaseName()
{
    QString file = QCoreApplication::applicationFilePath();
    if (file.isEmpty() && !QCoreApplication::arguments().isEmpty())
        file = QCoreApplication::arguments().constFirst();
    // Only the last suffix goes: "orbek.exe" gives "orbek", "orbek-1.2" gives "orbek-1".
    return QFileInfo(file).completeBaseName();
}

QString SettingsFile::folder()
{
    // The roaming %APPDATA% on Windows, $XDG_CONFIG_HOME (or ~/.config)
    // elsewhere (UserFolders.h).
    const QString base = UserConfigBase();
    if (base.isEmpty())
        throw AppException(QStringLiteral("Ayar klasörü bulunamadı: sistem kullanıcı ayarları için bir klasör "
                                          "bildirmiyor"));
    const QString name = programBaseName();
    const QString dir = QDir(base).filePath(QLatin1String(Settings::MakerFolder) + QLatin1Char('/') + name);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir))
        throw AppException(QStringLiteral("Ayar klasörü oluşturulamadı: ") + QDir::toNativeSeparators(dir));
    return dir;
}

QString SettingsFile::path()
{
    return QDir(folder()).filePath(programBaseName() + QStringLiteral(".INI"));
}

} // namespace orbek
