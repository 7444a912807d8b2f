#include "UserFolders.h"

#include <QDir>

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace orbek {

namespace {

// The known folder's current path; empty when the system has none for it.
// Qt's GenericConfigLocation is the local (not roaming) application-data
// folder on Windows, hence the system's own call.
QString knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    QString folder;
    if (SUCCEEDED(result) && path)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    CoTaskMemFree(path); // also when the call failed
    return folder;
}

QString &userBaseForThisProcess()
{
    static QString folder;
    return folder;
}

} // namespace

QString UserConfigBase()
{
    const QString &named = userBaseForThisProcess();
    if (!named.isEmpty())
        return named;
    return knownFolder(FOLDERID_RoamingAppData);
}

void SetUserConfigBaseForThisProcess(const QString &folder)
{
    userBaseForThisProcess() = QDir::fromNativeSeparators(folder);
}

QStringList SystemConfigBases()
{
    const QString programData = knownFolder(FOLDERID_ProgramData);
    return programData.isEmpty() ? QStringList() : QStringList{programData};
}

} // namespace orbek
