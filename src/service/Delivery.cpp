/*
 * Turns spooled orders into mails and sends them from a thread of its own, trying failed ones
 * again until a retry plan runs out. Delivery lives in the caller's thread and reaches its
 * DeliveryWorker by calls invoked into that thread; the two share the stop flag. The worker sleeps
 * on a single-shot timer, takes due orders in batches, sends them over the account's roads and
 * writes the outcome back to the spool. start() must come before wake() has any effect, and stop()
 * ends the thread before the worker is deleted.
 */
#include "Delivery.h"

#include "AccountSecretSource.h"
#include "MailDispatch.h"
#include "MailRoads.h"
#include "OAuthTokenSource.h"
#include "OrderMail.h"
#include "OrderText.h"
#include "ServiceLog.h"
#include "SmtpClient.h"
#include "SpoolWriter.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <map>

namespace orbek::service {

namespace {

// Orders taken from the spool at a time; those that arrive meanwhile are
// read with the next ones.
constexpr int DueBatch = 16;
// Another process (--retry) may put an order back, and the clock may
// move: the spool is looked at again at least this often.
constexpr std::int64_t IdleLookMs = 60 * 1000;
// A spool that refused the worker's read or write is asked again after.
constexpr std::int64_t SpoolRetryMs = 5 * 1000;

// For log lines; the mail itself gets the address as it was entered, through DeliveryMail.
QString customerOf(const SpooledOrder &order)
{
    return MailMessage::singleLine(order.order.entries.email.trimmed());
}

} // namespace

// The wait doubles with the number of attempts made: after attempt 1 it is firstWaitMs, after
// attempt 3 four times that, capped at MaxWaitMs. A time past the end of the lifetime is pulled
// back to the end itself, so one last attempt falls there; if that fails too, nowMs has reached
// the end and the empty result means give up.
std::optional<std::int64_t> RetryPlan::nextAttemptAt(int attempts, std::int64_t nowMs, std::int64_t pendingSince) const
{
    const std::int64_t end = pendingSince + LifetimeMs;
    if (nowMs >= end)
        return std::nullopt;
    std::int64_t wait = firstWaitMs;
    // Stopping at MaxWaitMs also keeps a large attempt count from overflowing the doubling.
    for (int i = 1; i < attempts && wait < MaxWaitMs; ++i)
        wait *= 2;
    return std::min({nowMs + std::min(wait, MaxWaitMs), end});
}

// Built afresh for each attempt, but from stored values: the date is the day of receipt, not of
// sending, so a retry days later still carries the original one.
MailMessage DeliveryMail(const SpooledOrder &spooled, const MailAccount &account, const QString &spoolToken)
{
    const PostedOrder &order = spooled.order;
    const QDate received = QDateTime::fromMSecsSinceEpoch(spooled.receivedAt).date();
    MailMessage mail =
        OrderMail(MakerMail(account.makerMailbox, received), order.entries.email, order.referenceNumber,
                  OrderText(order.entries, order.referenceNumber), order.entries.name, OrderFromOf(account));
    // The spool's id and token make the Message-ID, so it stays the same across attempts: order 42
    // with token abc gives "order-42.abc" as its first part.
    mail.messageId =
        MailMessage::messageIdIn(QStringLiteral("order-%1.%2").arg(spooled.id).arg(spoolToken), account.makerMailbox);
    if (order.test)
        mail.subject = TestMailSubject(mail.subject);
    return mail;
}

// With an empty credentialsDirectory no secret file paths are set. Throws MailAccountError when
// the account would send through the order service.
MailAccount LoadDeliveryAccount(const QString &configFile, const QString &credentialsDirectory)
{
    SecretFilesFirst credentials;
    if (!credentialsDirectory.isEmpty()) {
        const QDir dir(credentialsDirectory);
        credentials.password = dir.filePath(QStringLiteral("mail-password"));
        credentials.serviceAccountKey = dir.filePath(QStringLiteral("service-account-key"));
    }
    MailAccount account = LoadMailAccountFrom(configFile, credentials);
    // The customer's road to this very service: it would hand each order
    // back to itself.
    if (account.sendsVia(MailRoadKind::Service))
        throw MailAccountError(QStringLiteral("Sipariş hizmetinin hesabında [MailAccount] SendVia service yolunu "
                                              "içeriyor: hizmet siparişi kendisine gönderemez; smtp, graph ya da "
                                              "gmail yazın (dosya: %1)")
                                   .arg(configFile));
    return account;
}

// Lives in the delivery's thread: everything Qt Network is made, used and
// dropped there.
class DeliveryWorker : public QObject
{
public:
    // Runs in the creator's thread, so it just stores its arguments; the timer and the network
    // objects wait for setUp().
    DeliveryWorker(std::unique_ptr<Spool> spool, MailAccount account, Metrics &metrics, RetryPlan plan,
                   const std::atomic<bool> &stopping)
        : m_spool(std::move(spool)), m_account(std::move(account)), m_metrics(metrics), m_plan(plan),
          m_stopping(stopping)
    {}

    // In the thread. Returns why the roads could not be made (empty: made).
    QString setUp();
    void lookSoon();
    void stopInThread();

private:
    void runDue();
    void deliver(const SpooledOrder &order);
    void recordDelivered();
    void schedule(std::int64_t waitMs);
    void tearDownAndQuit();

    std::unique_ptr<Spool> m_spool;
    MailAccount m_account;
    Metrics &m_metrics;
    RetryPlan m_plan;
    // Delivery's own flag, set from the caller's thread and read here between orders.
    const std::atomic<bool> &m_stopping;
    QString m_token;
    std::unique_ptr<QTimer> m_timer;
    std::unique_ptr<SmtpClient> m_smtp;
    std::unique_ptr<OAuthTokenSource> m_tokens;
    std::unique_ptr<RoadsInOrder> m_roads;
    bool m_running = false; // runDue() is under way (its roads wait in nested loops)
    bool m_again = false;   // asked to look while it was
    // Delivered, but the spool did not take it yet (id, when): written
    // again before anything else, and never sent a second time meanwhile.
    std::map<std::int64_t, std::int64_t> m_unrecorded;
};

QString DeliveryWorker::setUp()
{
    // The roads are made last because they work through the client and the token source. On an
    // error the timer is not made yet, so lookSoon() does nothing.
    try {
        m_token = m_spool->token();
        m_smtp = std::make_unique<SmtpClient>();
        m_tokens = std::make_unique<OAuthTokenSource>();
        m_smtp->setSettings(SmtpSettingsOf(m_account));
        m_tokens->setCredentials(OAuthCredentialsOf(m_account));
        m_roads = std::make_unique<RoadsInOrder>(m_account, *m_smtp, *m_tokens);
    } catch (const MailAccountError &e) {
        return e.message();
    } catch (const SpoolError &e) {
        return QString::fromUtf8(e.what());
    }
    // The secrets live on in the client and the token sources only, which
    // wipe them when they go.
    m_account.password.clear();
    m_account.serviceAccountKey.clear();
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { runDue(); });
    // Fires once control is back in the event loop, so setUp() returns to the waiting start()
    // before the first delivery.
    m_timer->start(0);
    return QString();
}

// Can arrive in a nested event loop while runDue() waits on a road. It then leaves a mark instead
// of starting a second run; otherwise restarting the timer cuts short the current wait.
void DeliveryWorker::lookSoon()
{
    if (m_running)
        m_again = true;
    else if (m_timer)
        m_timer->start(0);
}

void DeliveryWorker::stopInThread()
{
    // A delivery under way ends as a failure; runDue() then quits.
    if (m_running) {
        // Tearing down here would destroy the roads while deliver() is still using them further up
        // the stack.
        m_roads->abort();
        return;
    }
    tearDownAndQuit();
}

void DeliveryWorker::tearDownAndQuit()
{
    // The roads go before the client and token source they use. All of this happens in the
    // worker's thread, where a QTimer has to be stopped.
    m_timer.reset();
    m_roads.reset();
    m_tokens.reset();
    m_smtp.reset();
    QThread::currentThread()->quit();
}

void DeliveryWorker::schedule(std::int64_t waitMs)
{
    // An overdue time (negative wait) becomes 0, and one 15 minutes away (900000 ms) becomes
    // 60000: the worker looks, finds nothing due and sleeps again.
    if (m_timer)
        m_timer->start(int(std::clamp<std::int64_t>(waitMs, 0, IdleLookMs)));
}

void DeliveryWorker::recordDelivered()
{
    for (auto it = m_unrecorded.begin(); it != m_unrecorded.end();) {
        // If this throws, the entry stays in the map and is written again on the next run.
        m_spool->markDelivered(it->first, it->second);
        it = m_unrecorded.erase(it);
    }
}

void DeliveryWorker::runDue()
{
    m_running = true;
    std::int64_t wait = IdleLookMs;
    try {
        do {
            m_again = false;
            // Comes before due(): an order already sent but not yet marked would otherwise be read
            // as due and mailed twice. If it throws, the whole run ends without sending.
            recordDelivered();
            for (;;) {
                // Asks until nothing is due: 40 orders come as 16, 16 and 8. This ends because
                // every handled order is marked delivered, deferred or failed.
                std::vector<SpooledOrder> due = m_spool->due(SpoolWriter::nowMs(), DueBatch);
                if (due.empty() || m_stopping)
                    break;
                for (const SpooledOrder &order : due) {
                    if (m_stopping)
                        break;
                    deliver(order);
                    recordDelivered();
                }
            }
        } while (m_again && !m_stopping);
        if (const std::optional<std::int64_t> next = m_spool->nextAttemptAt())
            wait = *next - SpoolWriter::nowMs();
    } catch (const SpoolError &e) {
        LogLine(LogWarning, QStringLiteral("delivery: spool: %1").arg(QString::fromUtf8(e.what())));
        wait = SpoolRetryMs;
    }
    if (!m_unrecorded.empty())
        wait = std::max(wait, SpoolRetryMs);
    m_running = false;
    // stopInThread() left the teardown to this point if it came during the run.
    if (m_stopping)
        return tearDownAndQuit();
    schedule(wait);
}

// Failures are written to the spool here; a success is put in m_unrecorded for recordDelivered().
// A SpoolError passes through to runDue().
void DeliveryWorker::deliver(const SpooledOrder &order)
{
    const MailMessage mail = DeliveryMail(order, m_account, m_token);
    const int attempt = order.attempts + 1;
    std::size_t roadIndex = 0;
    try {
        // No OrderPost is given, as LoadDeliveryAccount refuses the road that needs one. The
        // callback leaves roadIndex at the last road tried, the one that took the mail.
        m_roads->deliver(mail, nullptr, [&roadIndex](std::size_t index) { roadIndex = index; });
    } catch (const MailRoadError &e) {
        // An attempt cut off by stopping is not counted: the spool is left untouched, so the order
        // remains due.
        if (m_stopping) {
            LogLine(LogNotice,
                    QStringLiteral("order %1: delivery stopped, tried again at the next start").arg(order.id));
            return;
        }
        const std::int64_t now = SpoolWriter::nowMs();
        const QString error = m_roads->failureText().simplified();
        std::optional<std::int64_t> next;
        // A permanent refusal leaves next empty and so fails the order at once, just as an expired
        // lifetime does.
        if (!e.permanent())
            next = m_plan.nextAttemptAt(attempt, now, order.pendingSince);
        if (next) {
            m_spool->recordFailedAttempt(order.id, *next, error);
            // Seconds are rounded up: 1500 ms is logged as 2 s.
            LogLine(LogWarning, QStringLiteral("order %1 for <%2> deferred (attempt %3), again in %4 s: %5")
                                    .arg(order.id)
                                    .arg(customerOf(order))
                                    .arg(attempt)
                                    .arg((*next - now + 999) / 1000)
                                    .arg(error));
            return;
        }
        m_spool->markFailed(order.id, error);
        LogLine(LogError, QStringLiteral("order %1 for <%2> failed (attempt %3, %4): %5")
                              .arg(order.id)
                              .arg(customerOf(order))
                              .arg(attempt)
                              .arg(e.permanent() ? QStringLiteral("refused for good")
                                                 : QStringLiteral("five days without delivery"))
                              .arg(error));
        return;
    }
    const std::int64_t now = SpoolWriter::nowMs();
    m_unrecorded.emplace(order.id, now);
    // Measured from receipt, in seconds, so the waits between attempts count too.
    m_metrics.observeDeliveryLatency(double(now - order.receivedAt) / 1000);
    LogLine(LogNotice, QStringLiteral("order %1 for <%2> delivered (attempt %3) by %4, Message-ID <%5>")
                           .arg(order.id)
                           .arg(customerOf(order))
                           .arg(attempt)
                           .arg(m_roads->road(roadIndex).name(), mail.messageId));
}

Delivery::Delivery(std::unique_ptr<Spool> spool, MailAccount account, Metrics &metrics, RetryPlan plan)
{
    m_worker = new DeliveryWorker(std::move(spool), std::move(account), metrics, plan, m_stopping);
    m_thread.setObjectName(QStringLiteral("delivery"));
}

Delivery::~Delivery()
{
    stop();
    delete m_worker; // its thread has ended: nothing of it runs
}

void Delivery::start()
{
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QString problem;
    // Blocks until setUp() has run, which is what lets the lambda write to a local variable.
    // Calling start() from the delivery thread itself would deadlock.
    QMetaObject::invokeMethod(
        m_worker, [this, &problem] { problem = m_worker->setUp(); }, Qt::BlockingQueuedConnection);
    if (!problem.isEmpty()) {
        // The thread is ended before the exception leaves.
        m_stopping = true;
        stop();
        throw MailAccountError(problem);
    }
}

void Delivery::wake()
{
    DeliveryWorker *worker = m_worker;
    // Queued, so the caller never waits for a delivery.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->lookSoon(); }, Qt::QueuedConnection);
}

// Does nothing once the thread has ended, so the destructor may call it again. The flag is set
// first, so no further order is begun; the queued call then aborts the running one, and wait()
// returns when the thread is done.
void Delivery::stop()
{
    if (!m_thread.isRunning())
        return;
    m_stopping = true;
    DeliveryWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->stopInThread(); }, Qt::QueuedConnection);
    m_thread.wait();
}

} // namespace orbek::service
