#include "UserFolders.h"

#include <QDir>
#include <QFile>

namespace orbek {

namespace {

// Only absolute folders count, as the XDG base directories say: an empty
// or relative entry ("/etc/xdg:" is what "X:$XDG_CONFIG_DIRS" gives with
// X unset) would otherwise mean the folder the program was started in,
// which anyone may have prepared.
bool isAbsoluteFolder(const QString &folder)
{
    return folder.startsWith(QLatin1Char('/'));
}

QString environmentPath(const char *name)
{
    return QFile::decodeName(qgetenv(name));
}

} // namespace

QString UserConfigBase()
{
    const QString named = environmentPath("XDG_CONFIG_HOME");
    if (isAbsoluteFolder(named))
        return QDir::cleanPath(named);
    const QString home = QDir::homePath();
    return isAbsoluteFolder(home) ? QDir::cleanPath(home + QStringLiteral("/.config")) : QString();
}

QStringList SystemConfigBases()
{
    const QString user = UserConfigBase();
    QStringList bases;
    const QStringList named = environmentPath("XDG_CONFIG_DIRS").split(QLatin1Char(':'));
    for (const QString &folder : named) {
        if (isAbsoluteFolder(folder))
            bases << QDir::cleanPath(folder);
    }
    if (bases.isEmpty())
        bases << QStringLiteral("/etc/xdg");
    bases.removeDuplicates();
    bases.removeAll(user);
    return bases;
}

} // namespace orbek
