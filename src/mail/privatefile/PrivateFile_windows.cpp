#include "PrivateFile.h"

#include "AccessList_windows.h"
#include "NativePath.h"
#include "SecretWipe.h"
#include "SettingsTable.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <string>
#include <vector>

namespace orbek {

namespace {

[[noreturn]] void failFileCheck(const QString &message)
{
    throw PrivateFileError(message);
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

// Opens for reading the content and the security data. Nobody may write,
// delete or rename the file while it is open (no FILE_SHARE_WRITE or
// FILE_SHARE_DELETE), so what is checked is what is read. Without
// `followLink` a link opens as itself and is then refused. Backup
// semantics only so that a folder opens too and is refused as not a file,
// rather than with a misleading "access denied".
HANDLE openForReading(const QString &path, bool followLink)
{
    const std::wstring name = NativePath(path).toStdWString();
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

// A folder above the file, held so that it cannot be renamed or deleted
// (no FILE_SHARE_DELETE) while the file is read; others may still add to
// it. INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE openFolder(const QString &path)
{
    const std::wstring name = NativePath(path).toStdWString();
    return CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isLink(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Only Administrators, SYSTEM and TrustedInstaller can change or replace
// what the open handle shows.
bool onlySystemWrites(HANDLE handle, bool folder)
{
    AccessList list;
    DWORD error = ERROR_SUCCESS;
    if (!ReadAccessList(handle, list, error))
        return false;
    list.folder = folder;
    return CheckOnlySystemCanWrite(list).ok();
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
        failFileCheck(about + QStringLiteral(" size ait değil (sahibi ") + problem.who
                      + QStringLiteral("); dosya bu programı çalıştıran kullanıcının olmalı") + note);
    const QString who =
        problem.kind == AccessProblem::NoList
            ? QStringLiteral("erişim listesi yok: herkes")
            : problem.who
                  + (problem.kind == AccessProblem::Reads ? QStringLiteral(": okuma") : QStringLiteral(": yazma"));
    failFileCheck(about + QStringLiteral(" başkaları tarafından okunabilir veya yazılabilir (") + who
                  + QStringLiteral("); yalnızca size açık olmalı: ") + fixCommand(path, problem) + note);
}

// A disk file (not a folder, pipe or device), not larger than `maxBytes`,
// that nobody but this user, Administrators and SYSTEM may use.
void checkPrivateFile(HANDLE file, const QString &path, qint64 maxBytes, const QString &about, const QString &note)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK)
        failFileCheck(about + QStringLiteral(" sıradan bir dosya değil") + note);
    if (!GetFileInformationByHandle(file, &info))
        failFileCheck(about + QStringLiteral(" incelenemedi: ") + errorText(GetLastError()) + note);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        failFileCheck(about + QStringLiteral(" sıradan bir dosya değil") + note);
    AccessList list;
    DWORD error = ERROR_SUCCESS;
    if (!ReadAccessList(file, list, error))
        failFileCheck(about + QStringLiteral(" incelenemedi: ") + errorText(error) + note);
    const AccessProblem problem = CheckPrivateToUser(list);
    if (!problem.ok())
        refuseAccess(problem, path, about, note);
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes)
        failFileCheck(about + QStringLiteral(" çok büyük (") + QString::number(size) + QStringLiteral(" bayt; en çok ")
                      + FileSizeLimitText(maxBytes) + QStringLiteral(" olabilir)") + note);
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
            failFileCheck(about + QStringLiteral(" okunamadı: ") + errorText(error) + note);
        }
        if (n == 0 || AppendToFirstLine(bytes, chunk, qsizetype(n)))
            break;
    }
    SecureZeroMemory(chunk, sizeof chunk);
    return bytes;
}

// At most `maxBytes`, read straight into room reserved for one byte more
// (which tells a file that grew since it was checked): no chunk on the
// stack, no copy left by growing.
QByteArray readWhole(HANDLE file, qsizetype maxBytes, const QString &about, const QString &note)
{
    QByteArray bytes(maxBytes + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        if (!ReadFile(file, bytes.data() + got, DWORD(bytes.size() - got), &n, nullptr)) {
            const DWORD error = GetLastError();
            WipeSecret(bytes);
            failFileCheck(about + QStringLiteral(" okunamadı: ") + errorText(error) + note);
        }
        if (n == 0)
            break;
        got += qsizetype(n);
    }
    if (got > maxBytes) {
        WipeSecret(bytes);
        failFileCheck(about + QStringLiteral(" çok büyük (okunurken ") + FileSizeLimitText(maxBytes)
                      + QStringLiteral("'ı aştı)") + note);
    }
    bytes.truncate(got); // what is cut off was never written: zeros
    return bytes;
}

// The whole file, at most one byte more than any file the program reads.
QByteArray readAll(HANDLE file, const QString &about, const QString &note)
{
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr))
            failFileCheck(about + QStringLiteral(" okunamadı: ") + errorText(GetLastError()) + note);
        if (n == 0 || bytes.size() > Settings::MaxFileBytes)
            break;
        bytes.append(chunk, qsizetype(n));
    }
    if (bytes.size() > Settings::MaxFileBytes)
        failFileCheck(about + QStringLiteral(" çok büyük (okunurken 1 MiB'ı aştı)") + note);
    return bytes;
}

// The folders above `path`, from the drive's root down, each held open.
// Whether only the system can change every one of them goes to `trusted`;
// one that cannot be opened, or is a link, makes that false.
std::vector<std::unique_ptr<Handle>> holdFolders(const QString &path, bool &trusted)
{
    std::vector<std::unique_ptr<Handle>> held;
    const QString above = QDir::fromNativeSeparators(QFileInfo(path).absolutePath());
    // A drive letter's path; a network share's folders are not the
    // system's to protect.
    trusted = above.size() >= 2 && above.at(0).isLetter() && above.at(1) == QLatin1Char(':');
    if (!trusted)
        return held;
    const QStringList steps = above.split(QLatin1Char('/'));
    QString folder;
    for (const QString &step : steps) {
        if (step.isEmpty())
            continue;
        folder += step + QLatin1Char('/');
        held.push_back(std::make_unique<Handle>(openFolder(folder)));
        const HANDLE handle = held.back()->get();
        trusted = trusted && handle != INVALID_HANDLE_VALUE && !isLink(handle) && onlySystemWrites(handle, true);
    }
    return held;
}

} // namespace

QByteArray ReadPrivateFileFirstLine(const QString &path, const QString &about, const QString &note)
{
    const Handle file(openForReading(path, true));
    if (file.get() == INVALID_HANDLE_VALUE)
        failFileCheck(about + QStringLiteral(" açılamadı: ") + errorText(GetLastError()) + note);
    checkPrivateFile(file.get(), path, Settings::MaxFileBytes, about, note);
    return readFirstLine(file.get(), about, note);
}

QByteArray ReadPrivateFile(const QString &path, qsizetype maxBytes, const QString &about, const QString &note)
{
    const Handle file(openForReading(path, true));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            failFileCheck(about + QStringLiteral(" bulunamadı") + note);
        failFileCheck(about + QStringLiteral(" açılamadı: ") + errorText(error) + note);
    }
    checkPrivateFile(file.get(), path, maxBytes, about, note);
    return readWhole(file.get(), maxBytes, about, note);
}

CheckedFile ReadCheckedFile(const QString &path, const QString &about, const QString &note)
{
    bool foldersTrusted = false;
    const auto folders = holdFolders(path, foldersTrusted);
    const Handle file(openForReading(path, false));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            failFileCheck(about + QStringLiteral(" bulunamadı") + note);
        failFileCheck(about + QStringLiteral(" açılamadı: ") + errorText(error) + note);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        failFileCheck(about + QStringLiteral(" sıradan bir dosya değil") + note);
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > Settings::MaxFileBytes)
        failFileCheck(about + QStringLiteral(" çok büyük (") + QString::number(size)
                      + QStringLiteral(" bayt; en çok 1 MiB olabilir)") + note);
    CheckedFile checked;
    checked.bytes = readAll(file.get(), about, note);
    checked.onlySystemCanWrite = foldersTrusted && onlySystemWrites(file.get(), false);
    return checked;
}

QString SystemWritersName()
{
    return QStringLiteral("yöneticilerin (Administrators, SYSTEM)");
}

} // namespace orbek
