#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orbek {

// The system's own folders for settings, in Qt's form ('/' separators):
// POSIX systems (UserFolders_posix.cpp) follow the XDG base directories;
// Windows (UserFolders_windows.cpp) uses its known folders. The program's
// MakerFolder/<program> part is added by the callers.

// The per-user folder: $XDG_CONFIG_HOME (or ~/.config); on Windows the
// roaming application-data folder (FOLDERID_RoamingAppData, %APPDATA%), so
// that the settings travel with a roaming profile. Empty when the system
// names none.
QString UserConfigBase();

// The system-wide folders, most important first, without the user's own:
// $XDG_CONFIG_DIRS (or /etc/xdg); on Windows the folder for all users'
// program data (FOLDERID_ProgramData, %PROGRAMDATA%).
QStringList SystemConfigBases();

#ifdef Q_OS_WIN
// Names another per-user folder for this process only; an empty name goes
// back to the known folder. For tests, which need a private folder each:
// on POSIX systems they set $XDG_CONFIG_HOME, but Windows has no such
// per-process lever (SHSetKnownFolderPath moves the folder for every
// program of the user, and Wine lacks it). The program never calls this.
void SetUserConfigBaseForThisProcess(const QString &folder);
#endif

} // namespace orbek
