#include "PrivateTestFile.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>
#endif

namespace orbek::test {

namespace {

#ifdef Q_OS_WIN
QString windowsError(const char *call, DWORD error)
{
    return QLatin1String(call) + QStringLiteral(": ") + qt_error_string(int(error));
}

// The SID of the user this process runs as, in its text form.
QString currentUserSid(QString &error)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = windowsError("OpenProcessToken", GetLastError());
        return QString();
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    LPWSTR sid = nullptr;
    QString text;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
        text = QString::fromWCharArray(sid);
        LocalFree(sid);
    } else {
        error = windowsError("GetTokenInformation", GetLastError());
    }
    CloseHandle(token);
    return text;
}

// Full access for the user alone, and no entries from the folder.
QString protect(const QString &path)
{
    QString error;
    const QString user = currentUserSid(error);
    if (user.isEmpty())
        return error;
    const std::wstring sddl = (QStringLiteral("D:P(A;;FA;;;") + user + QLatin1Char(')')).toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return windowsError("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS ? QString() : windowsError("SetNamedSecurityInfoW", result);
}
#else
QString protect(const QString &path)
{
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("chmod 0600 failed: ") + path;
    return QString();
}
#endif

} // namespace

QString WritePrivateFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString() + QStringLiteral(": ") + path;
    file.close();
    const QString error = protect(path);
    if (!error.isEmpty())
        return error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString() + QStringLiteral(": ") + path;
    if (file.write(content) != content.size() || !file.flush())
        return file.errorString() + QStringLiteral(": ") + path;
    return QString();
}

} // namespace orbek::test
