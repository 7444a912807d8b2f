#pragma once

#include "UserFolders.h"

#include <QFile>
#include <QString>
#include <QtGlobal>

namespace orbek::test {

// Makes `folder` this test process's per-user config folder, so that the
// settings file a test writes is its own and no other test's (CTest runs
// several at once) and never the user's. On POSIX systems through
// $XDG_CONFIG_HOME, which the program reads as it would on a user's
// machine; on Windows, whose known folders are the same for every process
// of the user, through the per-process name UserFolders.h offers.
inline void UsePrivateConfigFolder(const QString &folder)
{
#ifdef Q_OS_WIN
    SetUserConfigBaseForThisProcess(folder);
#else
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
#endif
}

} // namespace orbek::test
