#include "MailPasswordStore.h"

#include "NativePath.h"
#include "SecretWipe.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace orbek {

const char MailPasswordService[] = "orbek-mail";

QString MailPasswordKey(const MailAccount &account)
{
    return account.makerMailbox + QLatin1Char('@') + account.host;
}

namespace {

QString storeName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows Kimlik Bilgileri Yöneticisi");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS Anahtar Zinciri");
#else
    return QStringLiteral("Secret Service / KWallet");
#endif
}

QString entryDescription(const MailAccount &account)
{
    return QStringLiteral("işletim sisteminin kimlik deposu (") + storeName() + QStringLiteral("), hizmet \"")
           + QLatin1String(MailPasswordService) + QStringLiteral("\", anahtar \"") + MailPasswordKey(account)
           + QLatin1Char('"');
}

QString reasonText(QKeychain::Error error, const QString &detail)
{
    switch (error) {
    case QKeychain::EntryNotFound: return QStringLiteral("bu hesap için kayıtlı parola yok");
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: return QStringLiteral("kimlik deposuna erişim reddedildi");
    case QKeychain::NoBackendAvailable: return QStringLiteral("kullanılabilir bir kimlik deposu hizmeti yok");
    case QKeychain::NotImplemented: return QStringLiteral("bu sistemde kimlik deposu desteklenmiyor");
    default:
        return QStringLiteral("kimlik deposu hatası: ")
               + (detail.isEmpty() ? QStringLiteral("bilinmeyen hata") : detail);
    }
}

// A text about a failed store must never carry the password, whatever the
// backend put into its error string.
QString withoutSecret(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

struct JobOutcome
{
    bool finished = false;
    bool cancelled = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs a keychain job and waits for it in a local event loop, at most
// timeoutMs. The job deletes itself when it finishes; one that never answers
// is left behind rather than deleted under a backend that may still call it.
// The wait that CancelKeychainWait ends; null when none runs.
QEventLoop *g_runningWait = nullptr;
bool g_waitCancelled = false;
int g_readRequests = 0;

JobOutcome runJob(QKeychain::Job *job, int timeoutMs)
{
    auto outcome = std::make_shared<JobOutcome>();
    job->setAutoDelete(true);
    job->setInsecureFallback(false);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job *done) {
        outcome->finished = true;
        outcome->error = done->error();
        outcome->errorString = done->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
            outcome->text = read->textData();
        loop.quit();
    });
    job->start();
    timer.start(timeoutMs);
    if (!outcome->finished) {
        QEventLoop *outer = std::exchange(g_runningWait, &loop);
        g_waitCancelled = false;
        loop.exec();
        g_runningWait = outer;
        outcome->cancelled = !outcome->finished && std::exchange(g_waitCancelled, false);
    }
    // Leaving this scope destroys the loop, and with it the connection: a
    // late answer after a timeout finds nobody waiting.
    return *outcome;
}

QString timeoutText(int timeoutMs)
{
    return QStringLiteral("kimlik deposu ") + QString::number((timeoutMs + 999) / 1000)
           + QStringLiteral(" saniye içinde yanıt vermedi");
}

// Why the job failed, or empty when the store answered without an error.
QString failureOf(const JobOutcome &outcome, int timeoutMs)
{
    if (outcome.cancelled)
        return QStringLiteral("beklenirken iptal edildi");
    if (!outcome.finished)
        return timeoutText(timeoutMs);
    if (outcome.error != QKeychain::NoError)
        return reasonText(outcome.error, outcome.errorString);
    return QString();
}

QString howToStore(const MailAccount &account)
{
    return QStringLiteral("Parolayı \"orbek --store-mail-password\" ile kimlik deposuna kaydedin ya da "
                          "yalnızca sizin okuyabileceğiniz bir dosyaya yazıp [MailAccount] bölümünde "
                          "PasswordFile ile gösterin (hesap dosyası: ")
           + NativePath(account.sourceFile) + QLatin1Char(')');
}

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

#ifdef Q_OS_UNIX
// Echo is switched off while the password is typed. A signal that ends the
// program meanwhile (Ctrl-C) must not leave the user's terminal silent, so
// the terminal is put back before the signal takes its usual course.
int g_echoFd = -1;
struct termios g_savedTerminal;
const int g_restoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_oldActions[sizeof g_restoreSignals / sizeof g_restoreSignals[0]];

extern "C" void restoreTerminalAndReraise(int signal)
{
    if (g_echoFd >= 0)
        ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTerminal);
    for (size_t i = 0; i < sizeof g_restoreSignals / sizeof g_restoreSignals[0]; ++i) {
        if (g_restoreSignals[i] == signal)
            ::sigaction(signal, &g_oldActions[i], nullptr);
    }
    ::raise(signal);
}

class EchoOff
{
public:
    explicit EchoOff(int fd)
    {
        struct termios current;
        if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &current) != 0)
            return;
        g_savedTerminal = current;
        g_echoFd = fd;
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < sizeof g_restoreSignals / sizeof g_restoreSignals[0]; ++i)
            ::sigaction(g_restoreSignals[i], &action, &g_oldActions[i]);
        current.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        if (::tcsetattr(fd, TCSAFLUSH, &current) != 0)
            restore();
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    void restore()
    {
        if (g_echoFd < 0)
            return;
        ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTerminal);
        for (size_t i = 0; i < sizeof g_restoreSignals / sizeof g_restoreSignals[0]; ++i)
            ::sigaction(g_restoreSignals[i], &g_oldActions[i], nullptr);
        g_echoFd = -1;
    }
};
#else
class EchoOff
{
public:
    explicit EchoOff(int) {}
};
#endif

enum class LineRead { Ok, Empty, TooLong, Failed };

// One line from the stream, without its CR LF or LF.
LineRead readLine(FILE *in, QByteArray &line)
{
    for (;;) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            if (std::ferror(in))
                return LineRead::Failed;
            break;
        }
        if (c == '\n')
            break;
        if (line.size() >= MaxPasswordBytes) {
            // Swallow the rest of the line so none of it is left for a shell
            // to read after the program ends.
            int rest;
            do
                rest = std::fgetc(in);
            while (rest != EOF && rest != '\n');
            return LineRead::TooLong;
        }
        line.append(char(c));
    }
    while (line.endsWith('\r'))
        line.chop(1);
    return line.isEmpty() ? LineRead::Empty : LineRead::Ok;
}

} // namespace

int MailKeychainReadRequests()
{
    return g_readRequests;
}

void CancelKeychainWait()
{
    if (!g_runningWait)
        return;
    g_waitCancelled = true;
    g_runningWait->quit();
}

QString ReadMailPasswordFromKeychain(const MailAccount &account, int timeoutMs)
{
    ++g_readRequests;
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(MailPasswordService));
    job->setKey(MailPasswordKey(account));
    const JobOutcome outcome = runJob(job, timeoutMs);

    QString reason = failureOf(outcome, timeoutMs);
    if (reason.isEmpty() && outcome.text.isEmpty())
        reason = QStringLiteral("kayıtlı parola boş");
    if (reason.isEmpty())
        return outcome.text;
    throw MailAccountError(QStringLiteral("Posta parolası okunamadı: ") + reason + QStringLiteral(" (")
                           + entryDescription(account) + QStringLiteral("). ") + howToStore(account));
}

void StoreMailPasswordInKeychain(const MailAccount &account, const QString &password, int timeoutMs)
{
    auto *job = new QKeychain::WritePasswordJob(QLatin1String(MailPasswordService));
    job->setKey(MailPasswordKey(account));
    job->setTextData(password);
    const JobOutcome outcome = runJob(job, timeoutMs);

    const QString reason = failureOf(outcome, timeoutMs);
    if (reason.isEmpty())
        return;
    throw MailAccountError(withoutSecret(QStringLiteral("Posta parolası kaydedilemedi: ") + reason
                                             + QStringLiteral(" (") + entryDescription(account) + QLatin1Char(')'),
                                         password));
}

namespace {

// The account whose password is to be stored; nullopt after telling why on
// err. An account that reads its password from a file would never use a
// stored one, so it is refused too.
std::optional<MailAccount> accountForStoring(const MailAccountFileFinder &findAccountFile, FILE *err)
{
    MailAccount account;
    try {
        account = ReadMailAccountSettings(findAccountFile());
    } catch (const std::exception &e) {
        write(err, ExceptionMessage(e) + QLatin1Char('\n'));
        return std::nullopt;
    }
    if (!account.passwordFile.isEmpty()) {
        write(err, QStringLiteral("Bu hesabın parolası PasswordFile ile verilen dosyadan okunuyor (")
                       + NativePath(account.passwordFile)
                       + QStringLiteral("); kimlik deposuna kaydedilen parola kullanılmazdı. Kimlik deposunu "
                                        "kullanmak için önce hesap dosyasından PasswordFile satırını silin (")
                       + NativePath(account.sourceFile) + QStringLiteral(").\n"));
        return std::nullopt;
    }
    return account;
}

// Prompts on err and reads one line from in, without echo on a terminal.
LineRead promptForPassword(const MailAccount &account, FILE *in, FILE *err, QByteArray &line)
{
    const EchoOff echoOff(fileno(in));
    write(err,
          account.makerMailbox + QStringLiteral(" (") + account.host + QStringLiteral(") posta hesabının parolası: "));
    const LineRead result = readLine(in, line);
    // The typed line end was not echoed (or came from a pipe): end the
    // prompt's line so that what follows starts on its own.
    write(err, QStringLiteral("\n"));
    return result;
}

// The typed password as text, or the reason it is not stored (then empty).
// The line's bytes are wiped either way.
QString typedPassword(LineRead result, QByteArray &line, QString &problem)
{
    switch (result) {
    case LineRead::Ok: break;
    case LineRead::Empty: problem = QStringLiteral("Parola boş; kaydedilmedi."); break;
    case LineRead::TooLong:
        problem = QStringLiteral("Parola çok uzun (en çok %1 bayt); kaydedilmedi.").arg(MaxPasswordBytes);
        break;
    case LineRead::Failed: problem = QStringLiteral("Standart girdiden parola okunamadı; kaydedilmedi."); break;
    }
    QString password;
    if (problem.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        password = decoder.decode(line);
        if (decoder.hasError()) {
            problem = QStringLiteral("Parola UTF-8 metin değil; kaydedilmedi.");
            password.clear();
        }
    }
    WipeSecret(line);
    return password;
}

} // namespace

int RunStoreMailPassword(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                         const MailPasswordWriter &writer)
{
    const std::optional<MailAccount> account = accountForStoring(findAccountFile, err);
    if (!account)
        return 1;

    QByteArray line;
    const LineRead result = promptForPassword(*account, in, err, line);
    QString problem;
    const QString password = typedPassword(result, line, problem);
    if (!problem.isEmpty()) {
        write(err, problem + QLatin1Char('\n'));
        return 1;
    }

    try {
        writer(*account, password);
    } catch (const std::exception &e) {
        write(err, withoutSecret(ExceptionMessage(e), password) + QLatin1Char('\n'));
        return 1;
    }
    write(out, QStringLiteral("Posta parolası kaydedildi: ") + entryDescription(*account) + QStringLiteral(".\n"));
    return 0;
}

void StoreMailPasswordInKeychainDefault(const MailAccount &account, const QString &password)
{
    StoreMailPasswordInKeychain(account, password);
}

} // namespace orbek
