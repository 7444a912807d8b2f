#include "CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <utility>

namespace orbek {

namespace {

struct JobOutcome
{
    bool finished = false;
    bool cancelled = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// The wait that CancelCredentialWait ends; null when none runs.
QEventLoop *g_runningWait = nullptr;
bool g_waitCancelled = false;

// Runs a keychain job and waits for it in a local event loop, at most
// timeoutMs. The job deletes itself when it finishes; one that never answers
// is left behind rather than deleted under a backend that may still call it.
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

CredentialAnswer::Result resultOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError: return CredentialAnswer::Done;
    case QKeychain::EntryNotFound: return CredentialAnswer::NotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied: return CredentialAnswer::AccessDenied;
    case QKeychain::NoBackendAvailable: return CredentialAnswer::NoStore;
    case QKeychain::NotImplemented: return CredentialAnswer::NotImplemented;
    default: return CredentialAnswer::Failed;
    }
}

CredentialAnswer answerOf(const JobOutcome &outcome)
{
    CredentialAnswer answer;
    if (outcome.cancelled)
        answer.result = CredentialAnswer::Cancelled;
    else if (!outcome.finished)
        answer.result = CredentialAnswer::TimedOut;
    else
        answer.result = resultOf(outcome.error);
    answer.detail = outcome.errorString;
    answer.secret = outcome.text;
    return answer;
}

} // namespace

QString CredentialStoreName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS Anahtar Zinciri");
#else
    return QStringLiteral("Secret Service / KWallet");
#endif
}

CredentialAnswer ReadCredential(const QString &service, const QString &key, int timeoutMs)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return answerOf(runJob(job, timeoutMs));
}

CredentialAnswer WriteCredential(const QString &service, const QString &key, const QString &secret, int timeoutMs)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(secret);
    return answerOf(runJob(job, timeoutMs));
}

void CancelCredentialWait()
{
    if (!g_runningWait)
        return;
    g_waitCancelled = true;
    g_runningWait->quit();
}

} // namespace orbek
