#include "PrivateFile.h"

#include "AccessList_windows.h"
#include "MailAccount.h"
#include "NativePath.h"
#include "SecretWipe.h"
#include "SettingsTable.h"

#include <QFileInfo>

#include <string>

namespace orbek {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw MailAccountError(message);
}

QString errorText(DWORD error)
{
    return qt_error_string(int(error));
}

class Handle
{
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// Opens for reading the content and the security data. Backup semantics
// only so that a folder opens too and is refused as not a file, rather than
// with a misleading "access denied"; sharing as on POSIX, where nothing
// locks a file.
HANDLE openForReading(const QString &path)
{
    const std::wstring name = NativePath(path).toStdWString();
    return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The command that leaves the file to this user alone: no inherited
// entries, read for the user, and the named trustee's own entry removed.
QString fixCommand(const QString &path, const AccessProblem &problem)
{
    QString command =
        QStringLiteral("icacls \"") + NativePath(path) + QStringLiteral("\" /inheritance:r /grant:r \"%USERNAME%\":R");
    if (problem.explicitEntry && !problem.who.isEmpty())
        command += QStringLiteral(" /remove:g \"") + problem.who + QLatin1Char('"');
    return command;
}

[[noreturn]] void refuseAccess(const AccessProblem &problem, const QString &path, const QString &about,
                               const QString &note)
{
    if (problem.kind == AccessProblem::Owner)
        fail(about + QStringLiteral(" size ait değil (sahibi ") + problem.who
             + QStringLiteral("); parola dosyası bu programı çalıştıran kullanıcının olmalı") + note);
    const QString who =
        problem.kind == AccessProblem::NoList
            ? QStringLiteral("erişim listesi yok: herkes")
            : problem.who
                  + (problem.kind == AccessProblem::Reads ? QStringLiteral(": okuma") : QStringLiteral(": yazma"));
    fail(about + QStringLiteral(" başkaları tarafından okunabilir veya yazılabilir (") + who
         + QStringLiteral("); yalnızca size açık olmalı: ") + fixCommand(path, problem) + note);
}

// A disk file (not a folder, pipe or device), not larger than any settings
// file, that nobody but this user, Administrators and SYSTEM may use.
void checkPrivateFile(HANDLE file, const QString &path, const QString &about, const QString &note)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK)
        fail(about + QStringLiteral(" sıradan bir dosya değil") + note);
    if (!GetFileInformationByHandle(file, &info))
        fail(about + QStringLiteral(" incelenemedi: ") + errorText(GetLastError()) + note);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        fail(about + QStringLiteral(" sıradan bir dosya değil") + note);
    AccessList list;
    DWORD error = ERROR_SUCCESS;
    if (!ReadAccessList(file, list, error))
        fail(about + QStringLiteral(" incelenemedi: ") + errorText(error) + note);
    const AccessProblem problem = CheckPrivateToUser(list);
    if (!problem.ok())
        refuseAccess(problem, path, about, note);
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > Settings::MaxFileBytes)
        fail(about + QStringLiteral(" çok büyük (") + QString::number(size)
             + QStringLiteral(" bayt; en çok 1 MiB olabilir)") + note);
}

QByteArray readFirstLine(HANDLE file, const QString &about, const QString &note)
{
    QByteArray bytes;
    char chunk[1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
            const DWORD error = GetLastError();
            WipeSecret(bytes);
            SecureZeroMemory(chunk, sizeof chunk);
            fail(about + QStringLiteral(" okunamadı: ") + errorText(error) + note);
        }
        if (n == 0 || AppendToFirstLine(bytes, chunk, qsizetype(n)))
            break;
    }
    SecureZeroMemory(chunk, sizeof chunk);
    return bytes;
}

bool onlySystemWrites(const QString &path)
{
    AccessList list;
    DWORD error = ERROR_SUCCESS;
    return ReadAccessList(path, list, error) && CheckOnlySystemCanWrite(list).ok();
}

} // namespace

QByteArray ReadPrivateFileFirstLine(const QString &path, const QString &about, const QString &note)
{
    const Handle file(openForReading(path));
    if (file.get() == INVALID_HANDLE_VALUE)
        fail(about + QStringLiteral(" açılamadı: ") + errorText(GetLastError()) + note);
    checkPrivateFile(file.get(), path, about, note);
    return readFirstLine(file.get(), about, note);
}

bool OnlySystemCanWrite(const QString &file)
{
    const QFileInfo info(file);
    return onlySystemWrites(info.absoluteFilePath()) && onlySystemWrites(info.absolutePath());
}

QString SystemWritersName()
{
    return QStringLiteral("yöneticilerin (Administrators, SYSTEM)");
}

} // namespace orbek
