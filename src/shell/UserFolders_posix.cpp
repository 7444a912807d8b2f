#include "UserFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace orbek {

// GenericConfigLocation: Qt does not append organisation or program here.
QString UserConfigBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QStringList SystemConfigBases()
{
    const QString user = QDir::cleanPath(UserConfigBase());
    QStringList bases;
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &base : all) {
        if (QDir::cleanPath(base) != user)
            bases << base;
    }
    return bases;
}

} // namespace orbek
