/*
 * Reads and writes the mail password in the operating system's credential store through
 * QtKeychain, and runs the command that stores it there. Reading and writing each build a job
 * under the same service and key and pass it to runJob, which makes the asynchronous job look like
 * a blocking call by running a nested event loop. failureOf then turns the outcome into a reason,
 * and the callers throw it as MailAccountError. The wait in progress is kept in a file-wide
 * pointer, so that code running inside the nested loop can end it with CancelKeychainWait.
 */
#include "MailPasswordStore.h"

#include "NativePath.h"
#include "PasswordPrompt.h"
#include "SecretWipe.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QStringDecoder>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace orbek {

const char MailPasswordService[] = "orbek-mail";

// Mailbox "m" on host "h" gives the key "m@h". Reading and storing must build it alike, or a
// stored password is not found again. The port is not part of it: a changed port keeps the entry,
// while a changed host or mailbox looks for a different one.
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

// The backend's own text is used only for errors without a case here; these are the messages that
// can carry unforeseen content.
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
    // Replacing an empty search text would match at every position and fill the message with
    // asterisks.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

// What runJob learned. finished and cancelled both false means that the time ran out; error,
// errorString and text have a meaning only when finished is true.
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
// Set by CancelKeychainWait and taken back by runJob, which needs it to tell a cancelled wait from
// a timeout: both end the loop without an answer.
bool g_waitCancelled = false;
int g_readRequests = 0;

JobOutcome runJob(QKeychain::Job *job, int timeoutMs)
{
    // The callback holds its own share of the outcome, while the loop is captured by reference;
    // that is sound because the loop is also the connection's context object, so the connection
    // ends with it.
    auto outcome = std::make_shared<JobOutcome>();
    job->setAutoDelete(true);
    // Without a credential store the job must fail rather than let QtKeychain fall back to plain
    // text storage.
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
    // A job may already finish inside start(). Its quit() then reaches a loop that is not running
    // yet and has no effect, so exec() would sit there until the timer fires.
    if (!outcome->finished) {
        // The loop handles other events, which may start a second wait. The outer one is
        // remembered here and put back afterwards, so CancelKeychainWait ends the innermost wait.
        QEventLoop *outer = std::exchange(g_runningWait, &loop);
        // Drops a cancellation left over from an earlier wait; otherwise a plain timeout here
        // could be reported as cancelled.
        g_waitCancelled = false;
        loop.exec();
        g_runningWait = outer;
        // An answer that arrived wins over a cancellation made at the same moment: with finished
        // set, cancelled stays false.
        outcome->cancelled = !outcome->finished && std::exchange(g_waitCancelled, false);
    }
    // Leaving this scope destroys the loop, and with it the connection: a
    // late answer after a timeout finds nobody waiting.
    return *outcome;
}

QString timeoutText(int timeoutMs)
{
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 1000 ms gives 1999 / 1000 =
    // 1. A short timeout is thus not shown as 0 seconds.
    return QStringLiteral("kimlik deposu ") + QString::number((timeoutMs + 999) / 1000)
           + QStringLiteral(" saniye içinde yanıt vermedi");
}

// Why the job failed, or empty when the store answered without an error.
QString failureOf(const JobOutcome &outcome, int timeoutMs)
{
    // The order of the tests matters. A cancelled job is also unfinished and would pass for a
    // timeout, and an unfinished job still has the default NoError, which would pass for success.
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

// Blocks in runJob's nested event loop, so the caller's windows and timers can run before it
// returns. It counts the request first, so failed reads are counted too.
QString ReadMailPasswordFromKeychain(const MailAccount &account, int timeoutMs)
{
    ++g_readRequests;
    auto *job = new QKeychain::ReadPasswordJob(QLatin1String(MailPasswordService));
    job->setKey(MailPasswordKey(account));
    const JobOutcome outcome = runJob(job, timeoutMs);

    QString reason = failureOf(outcome, timeoutMs);
    // The store can answer without an error and still hold an empty entry; that is treated as a
    // failure, so a returned password is never empty.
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
    // The password is masked in the finished message, after the backend's text and the entry
    // description have been put together.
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
        // Reads the settings only. LoadMailAccountFrom would also ask for the password, which at
        // this point may not have been stored yet.
        account = ReadMailAccountSettings(findAccountFile());
    } catch (const std::exception &e) {
        WriteText(err, ExceptionMessage(e) + QLatin1Char('\n'));
        return std::nullopt;
    }
    if (!account.passwordFile.isEmpty()) {
        WriteText(err, QStringLiteral("Bu hesabın parolası PasswordFile ile verilen dosyadan okunuyor (")
                           + NativePath(account.passwordFile)
                           + QStringLiteral("); kimlik deposuna kaydedilen parola kullanılmazdı. Kimlik deposunu "
                                            "kullanmak için önce hesap dosyasından PasswordFile satırını silin (")
                           + NativePath(account.sourceFile) + QStringLiteral(").\n"));
        return std::nullopt;
    }
    return account;
}

} // namespace

// Returns 0 only after the writer has returned without throwing, and 1 when the account, the
// prompt or the writer fails. Problems are reported on err and the confirmation on out. The writer
// is passed in, so this sequence does not depend on the keychain itself.
int RunStoreMailPassword(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                         const MailPasswordWriter &writer)
{
    const std::optional<MailAccount> account = accountForStoring(findAccountFile, err);
    if (!account)
        return 1;

    QString problem;
    const QString password = PromptForPassword(in, err,
                                               account->makerMailbox + QStringLiteral(" (") + account->host
                                                   + QStringLiteral(") posta hesabının parolası: "),
                                               problem);
    if (!problem.isEmpty()) {
        WriteText(err, problem + QStringLiteral("; kaydedilmedi.\n"));
        return 1;
    }

    try {
        writer(*account, password);
    } catch (const std::exception &e) {
        // Masked here as well, since the exception may come from a writer that does not mask its
        // own messages.
        WriteText(err, withoutSecret(ExceptionMessage(e), password) + QLatin1Char('\n'));
        return 1;
    }
    WriteText(out, QStringLiteral("Posta parolası kaydedildi: ") + entryDescription(*account) + QStringLiteral(".\n"));
    return 0;
}

// Has the two parameters with which RunStoreMailPassword calls its writer, and leaves the timeout
// unstated.
void StoreMailPasswordInKeychainDefault(const MailAccount &account, const QString &password)
{
    StoreMailPasswordInKeychain(account, password);
}

} // namespace orbek
