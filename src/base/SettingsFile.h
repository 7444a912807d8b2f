#pragma once

#include <QString>

namespace orbek {

// The per-user settings folder and INI file of this program:
//   <per-user config folder>/ZADIVU/<program base name>/<program base name>.INI
// where the per-user config folder is the XDG config home on Linux and the
// roaming application-data folder on Windows. Missing folders are created.
class SettingsFile
{
public:
    // Folder of the program's settings, created if missing. Throws
    // AppException when it cannot be created.
    static QString folder();
    // Full path of the INI file (its folder created if missing).
    static QString path();

    // Program file's base name ("orbek" for /usr/bin/orbek or orbek.exe).
    static QString programBaseName();
};

} // namespace orbek
