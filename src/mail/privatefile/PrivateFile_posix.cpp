#include "PrivateFile.h"

#include "NativePath.h"
#include "SecretWipe.h"
#include "SettingsTable.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orbek {

namespace {

[[noreturn]] void failFileCheck(const QString &message)
{
    throw PrivateFileError(message);
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Takes `fd`, closing the one held.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Checks the opened password or key file: a regular file, owned by this
// user, closed to group and others, not larger than `maxBytes`.
void checkPrivateFile(int fd, const QString &path, qint64 maxBytes, const QString &about, const QString &note)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        failFileCheck(about + QStringLiteral(" incelenemedi: ") + errnoText(errno) + note);
    if (!S_ISREG(st.st_mode))
        failFileCheck(about + QStringLiteral(" sıradan bir dosya değil") + note);
    if (st.st_uid != ::geteuid())
        failFileCheck(about + QStringLiteral(" size ait değil (sahibi kullanıcı numarası ") + QString::number(st.st_uid)
                      + QStringLiteral("); dosya bu programı çalıştıran kullanıcının olmalı") + note);
    if ((st.st_mode & 077) != 0)
        failFileCheck(about + QStringLiteral(" grup ya da başkaları tarafından okunabilir veya yazılabilir (izinler ")
                      + QStringLiteral("%1").arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'))
                      + QStringLiteral("); yalnızca size açık olmalı: chmod 600 ") + NativePath(path) + note);
    if (st.st_size > maxBytes)
        failFileCheck(about + QStringLiteral(" çok büyük (") + QString::number(qint64(st.st_size))
                      + QStringLiteral(" bayt; en çok ") + FileSizeLimitText(maxBytes) + QStringLiteral(" olabilir)")
                      + note);
}

QByteArray readFirstLine(int fd, const QString &about, const QString &note)
{
    QByteArray bytes;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            WipeSecret(bytes);
            std::memset(chunk, 0, sizeof chunk);
            failFileCheck(about + QStringLiteral(" okunamadı: ") + errnoText(error) + note);
        }
        if (n == 0 || AppendToFirstLine(bytes, chunk, n))
            break;
    }
    std::memset(chunk, 0, sizeof chunk);
    return bytes;
}

// At most `maxBytes`, read straight into room reserved for one byte more
// (which tells a file that grew since it was checked): no chunk on the
// stack, no copy left by growing.
QByteArray readWhole(int fd, qsizetype maxBytes, const QString &about, const QString &note)
{
    QByteArray bytes(maxBytes + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            WipeSecret(bytes);
            failFileCheck(about + QStringLiteral(" okunamadı: ") + errnoText(error) + note);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes) {
        WipeSecret(bytes);
        failFileCheck(about + QStringLiteral(" çok büyük (okunurken ") + FileSizeLimitText(maxBytes)
                      + QStringLiteral("'ı aştı)") + note);
    }
    bytes.truncate(got); // what is cut off was never written: zeros
    return bytes;
}

// A folder that only root can change entries of: owned by root and
// writable by nobody else, or sticky (as /tmp), where only an entry's owner
// may rename or delete it, and the entry (`child`) is root's.
bool onlyRootChanges(const struct stat &folder, const struct stat &child)
{
    if (folder.st_uid != 0)
        return false;
    return (folder.st_mode & 022) == 0 || ((folder.st_mode & S_ISVTX) && child.st_uid == 0);
}

// The file and every folder above it, from the root down.
bool onlyRootWrites(const std::vector<struct stat> &chain)
{
    const struct stat &file = chain.back();
    if (file.st_uid != 0 || (file.st_mode & 022) != 0)
        return false;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (!onlyRootChanges(chain[i], chain[i + 1]))
            return false;
    }
    return true;
}

[[noreturn]] void failOpen(int error, const QString &about, const QString &note)
{
    if (error == ENOENT)
        failFileCheck(about + QStringLiteral(" bulunamadı") + note);
    if (error == ELOOP || error == ENOTDIR)
        failFileCheck(about
                      + QStringLiteral(" okunurken yolu değişti (bir klasörü ya da kendisi bir bağlantıyla "
                                       "değiştirildi); okunmadı")
                      + note);
    failFileCheck(about + QStringLiteral(" açılamadı: ") + errnoText(error) + note);
}

// The whole file, at most one byte more than any file the program reads.
QByteArray readAll(int fd, const QString &about, const QString &note)
{
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failFileCheck(about + QStringLiteral(" okunamadı: ") + errnoText(errno) + note);
        if (n == 0 || bytes.size() > Settings::MaxFileBytes)
            break;
        bytes.append(chunk, n);
    }
    if (bytes.size() > Settings::MaxFileBytes)
        failFileCheck(about + QStringLiteral(" çok büyük (okunurken 1 MiB'ı aştı)") + note);
    return bytes;
}

} // namespace

// O_NONBLOCK: a FIFO put in the file's place must not hang the program; it
// is refused as not a file.
QByteArray ReadPrivateFileFirstLine(const QString &path, const QString &about, const QString &note)
{
    const QByteArray encoded = QFile::encodeName(path);
    const Descriptor file(::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        failFileCheck(about + QStringLiteral(" açılamadı: ") + errnoText(errno) + note);
    checkPrivateFile(file.get(), path, Settings::MaxFileBytes, about, note);
    return readFirstLine(file.get(), about, note);
}

QByteArray ReadPrivateFile(const QString &path, qsizetype maxBytes, const QString &about, const QString &note)
{
    const QByteArray encoded = QFile::encodeName(path);
    const Descriptor file(::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            failFileCheck(about + QStringLiteral(" bulunamadı") + note);
        failFileCheck(about + QStringLiteral(" açılamadı: ") + errnoText(error) + note);
    }
    checkPrivateFile(file.get(), path, maxBytes, about, note);
    return readWhole(file.get(), maxBytes, about, note);
}

// Links are resolved once, up front, so that an account reached through a
// linked folder still works; every step after that follows none, so a link
// put in place meanwhile makes an open fail instead of leading elsewhere.
CheckedFile ReadCheckedFile(const QString &path, const QString &about, const QString &note)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        failOpen(QFileInfo::exists(path) ? EACCES : ENOENT, about, note);
    const QStringList steps = real.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::vector<struct stat> chain(1);
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fstat(folder.get(), &chain.back()) != 0)
        failOpen(errno, about, note);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NOCTTY | O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(folder.get(), QFile::encodeName(steps.at(i)).constData(), flags);
        if (next < 0)
            failOpen(errno, about, note);
        folder.reset(next);
        chain.emplace_back();
        if (::fstat(folder.get(), &chain.back()) != 0)
            failOpen(errno, about, note);
    }
    const struct stat &st = chain.back();
    if (!S_ISREG(st.st_mode))
        failFileCheck(about + QStringLiteral(" sıradan bir dosya değil") + note);
    if (st.st_size > Settings::MaxFileBytes)
        failFileCheck(about + QStringLiteral(" çok büyük (") + QString::number(qint64(st.st_size))
                      + QStringLiteral(" bayt; en çok 1 MiB olabilir)") + note);
    CheckedFile file;
    file.bytes = readAll(folder.get(), about, note);
    file.onlySystemCanWrite = onlyRootWrites(chain);
    return file;
}

QString SystemWritersName()
{
    return QStringLiteral("root'un");
}

} // namespace orbek
