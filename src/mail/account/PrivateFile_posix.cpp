#include "PrivateFile.h"

#include "MailAccount.h"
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

namespace orbek {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw MailAccountError(message);
}

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Checks the opened password file: a regular file, owned by this user,
// closed to group and others, not larger than any settings file.
void checkPrivateFile(int fd, const QString &path, const QString &about, const QString &note)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail(about + QStringLiteral(" incelenemedi: ") + errnoText(errno) + note);
    if (!S_ISREG(st.st_mode))
        fail(about + QStringLiteral(" sıradan bir dosya değil") + note);
    if (st.st_uid != ::geteuid())
        fail(about + QStringLiteral(" size ait değil (sahibi kullanıcı numarası ") + QString::number(st.st_uid)
             + QStringLiteral("); parola dosyası bu programı çalıştıran kullanıcının olmalı") + note);
    if ((st.st_mode & 077) != 0)
        fail(about + QStringLiteral(" grup ya da başkaları tarafından okunabilir veya yazılabilir (izinler ")
             + QStringLiteral("%1").arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0'))
             + QStringLiteral("); yalnızca size açık olmalı: chmod 600 ") + NativePath(path) + note);
    if (st.st_size > Settings::MaxFileBytes)
        fail(about + QStringLiteral(" çok büyük (") + QString::number(qint64(st.st_size))
             + QStringLiteral(" bayt; en çok 1 MiB olabilir)") + note);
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
            fail(about + QStringLiteral(" okunamadı: ") + errnoText(error) + note);
        }
        if (n == 0 || AppendToFirstLine(bytes, chunk, n))
            break;
    }
    std::memset(chunk, 0, sizeof chunk);
    return bytes;
}

// Owned by root and writable by nobody else.
bool rootOnly(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

} // namespace

// O_NONBLOCK: a FIFO put in the file's place must not hang the program; it
// is refused as not a file.
QByteArray ReadPrivateFileFirstLine(const QString &path, const QString &about, const QString &note)
{
    const QByteArray encoded = QFile::encodeName(path);
    const Descriptor file(::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0)
        fail(about + QStringLiteral(" açılamadı: ") + errnoText(errno) + note);
    checkPrivateFile(file.get(), path, about, note);
    return readFirstLine(file.get(), about, note);
}

bool OnlySystemCanWrite(const QString &file)
{
    const QFileInfo info(file);
    return rootOnly(info.absoluteFilePath()) && rootOnly(info.absolutePath());
}

QString SystemWritersName()
{
    return QStringLiteral("root'un");
}

} // namespace orbek
