#include "MailPassword.h"

#include "MailPasswordStore.h"
#include "NativePath.h"
#include "PasswordCipher.h"
#include "SecretWipe.h"
#include "SettingsTable.h"

#include <QFile>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orbek {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw MailAccountError(message);
}

#ifdef Q_OS_UNIX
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
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

#ifdef Q_OS_UNIX
// Opens the password file and checks it on the opened descriptor, so the
// file that is checked is the file that is read: a regular file, owned by
// this user, closed to group and others. O_NONBLOCK: a FIFO put in its
// place must not hang the program; it is refused as not a file.
int openPrivateFile(const QString &path, const QString &about, const QString &note)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        fail(about + QStringLiteral(" açılamadı: ") + errnoText(errno) + note);
    Descriptor file(fd);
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
    return file.release();
}

// The file's first line without its line end; stops reading once the line
// is known to be longer than any password. The caller wipes the result.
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
        if (n == 0)
            break;
        bytes.append(chunk, n);
        const qsizetype lineEnd = bytes.indexOf('\n');
        if (lineEnd >= 0) {
            bytes.truncate(lineEnd);
            break;
        }
        if (bytes.size() > MaxPasswordBytes)
            break;
    }
    std::memset(chunk, 0, sizeof chunk);
    return bytes;
}

// The password as text; the bytes are wiped whatever the outcome.
QString passwordFromLine(QByteArray &bytes, const QString &about, const QString &note)
{
    if (bytes.size() > MaxPasswordBytes) {
        WipeSecret(bytes);
        fail(about + QStringLiteral(" bir parola dosyası gibi görünmüyor: ilk satırı çok uzun") + note);
    }
    while (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty())
        fail(about + QStringLiteral(" parola içermiyor: ilk satırı boş") + note);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = decoder.decode(bytes);
    const bool badText = decoder.hasError();
    WipeSecret(bytes);
    if (badText)
        fail(about + QStringLiteral(" içindeki parola UTF-8 metin değil") + note);
    return password;
}
#endif

} // namespace

QString ReadPasswordFile(const QString &path, const QString &accountFile)
{
    const QString about = QStringLiteral("PasswordFile ") + NativePath(path);
    const QString note = QStringLiteral(" (hesap dosyası: ") + NativePath(accountFile) + QLatin1Char(')');
#ifdef Q_OS_UNIX
    const Descriptor file(openPrivateFile(path, about, note));
    QByteArray firstLine = readFirstLine(file.get(), about, note);
    return passwordFromLine(firstLine, about, note);
#else
    // The file's protection cannot be checked here the way it is on POSIX
    // systems; an unchecked password file is not accepted.
    fail(about
         + QStringLiteral(": parola dosyası bu işletim sisteminde desteklenmiyor; parolayı "
                          "\"orbek --store-mail-password\" ile kimlik deposuna kaydedin")
         + note);
#endif
}

MailAccount LoadMailAccountFrom(const QString &file)
{
    MailAccount account = ReadMailAccountSettings(file);
    if (!account.authenticate)
        return account; // no login: no password to read
    if (!account.passwordEnciphered.isEmpty())
        account.password = DecipherMailPassword(account.passwordEnciphered);
    else if (!account.passwordFile.isEmpty())
        account.password = ReadPasswordFile(account.passwordFile, account.sourceFile);
    else
        account.password = ReadMailPasswordFromKeychain(account);
    return account;
}

} // namespace orbek
