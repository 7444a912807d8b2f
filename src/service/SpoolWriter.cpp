/*
 * Callers on other threads put orders and small jobs into two queues under m_mutex and wake the
 * writer's thread. run() empties them in rounds: up to MaxBatch orders go through decide() in one
 * transaction, then the other jobs run. An order's callback runs only once the commit has
 * succeeded or the batch was rolled back, so no caller hears of an order that is not yet stored.
 * The spool, the limiter and the probe's memory belong to that thread and need no lock.
 */
#include "SpoolWriter.h"

#include "ServiceLog.h"

#include <algorithm>
#include <chrono>

namespace orbek::service {

namespace {
// A batch larger than this is split: its first orders should not wait for
// the last ones' inserts.
constexpr size_t MaxBatch = 512;
constexpr std::int64_t HourMs = 3600 * 1000;
} // namespace

// Wall-clock time, because it is stored and compared across restarts; it can therefore jump back.
std::int64_t SpoolWriter::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

SpoolWriter::SpoolWriter(std::unique_ptr<Spool> spool, int perAddress, int total, std::function<void()> taken)
    : m_spool(std::move(spool)), m_limiter(perAddress, total), m_taken(std::move(taken))
{
    // A restart must not hand out a fresh hour to whoever just used theirs.
    for (const auto &[address, at] : m_spool->receivedSince(nowMs() - RateLimiter::WindowMs))
        m_limiter.remember(address, at);
    // From here on only the new thread may touch m_spool and m_limiter.
    m_thread = std::thread([this] { run(); });
}

SpoolWriter::~SpoolWriter()
{
    {
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SpoolWriter::accept(NewOrder order, AcceptDone done)
{
    {
        std::lock_guard lock(m_mutex);
        m_accepts.push_back(Pending{std::move(order), std::move(done)});
    }
    m_wake.notify_one();
}

void SpoolWriter::probe(std::function<void(bool)> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_others.push_back([this, done = std::move(done)] {
            const std::int64_t now = nowMs();
            // After a probe at 10000 ms, one at 10400 gets the remembered answer and one at 11000
            // writes again. A clock set back also forces a real probe, or the old answer would
            // stand until the time caught up.
            if (now - m_lastProbeAt >= 1000 || now < m_lastProbeAt) {
                try {
                    m_spool->probe(now);
                    m_lastProbeOk = true;
                } catch (const SpoolError &e) {
                    // Logged when the spool turns bad or the first check fails, not on each
                    // further failure.
                    if (m_lastProbeOk || m_lastProbeAt == 0)
                        LogLine(LogWarning, QStringLiteral("spool not writable: %1").arg(QString::fromUtf8(e.what())));
                    m_lastProbeOk = false;
                }
                m_lastProbeAt = now;
            }
            done(m_lastProbeOk);
        });
    }
    m_wake.notify_one();
}

void SpoolWriter::counts(std::function<void(bool, const StateCounts &)> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_others.push_back([this, done = std::move(done)] {
            try {
                done(true, m_spool->counts());
            } catch (const SpoolError &) {
                done(false, StateCounts{});
            }
        });
    }
    m_wake.notify_one();
}

// Stopping ends the loop only when both queues are empty. With 1200 orders waiting, the rounds
// take 512, 512 and 176, with the other jobs in between. Both kinds of work run unlocked, so a
// callback may queue more.
void SpoolWriter::run()
{
    for (;;) {
        std::deque<Pending> batch;
        std::deque<std::function<void()>> others;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_accepts.empty() || !m_others.empty(); });
            if (m_accepts.empty() && m_others.empty() && m_stopping)
                return;
            while (!m_accepts.empty() && batch.size() < MaxBatch) {
                batch.push_back(std::move(m_accepts.front()));
                m_accepts.pop_front();
            }
            others.swap(m_others);
        }
        if (!batch.empty())
            writeBatch(batch);
        for (auto &job : others)
            job();
    }
}

// The key is looked up first, so a replay or conflict does not count against the limits. A nonzero
// wait from the limiter refuses the order before anything is inserted.
AcceptOutcome SpoolWriter::decide(Pending &p)
{
    if (const auto known = m_spool->findKey(p.order.idempotencyKey)) {
        return known->bodyHash == p.order.bodyHash ? AcceptOutcome{AcceptOutcome::Replayed, known->orderId, 0}
                                                   : AcceptOutcome{AcceptOutcome::KeyConflict, known->orderId, 0};
    }
    if (const int wait = m_limiter.take(p.order.clientAddress, p.order.receivedAt))
        return AcceptOutcome{AcceptOutcome::RateLimited, 0, wait};
    return AcceptOutcome{AcceptOutcome::Created, m_spool->insert(p.order), 0};
}

// outcomes[i] belongs to batch[i]. After a throw it is shorter than the batch, and the whole batch
// is answered Unavailable.
void SpoolWriter::writeBatch(std::deque<Pending> &batch)
{
    std::vector<AcceptOutcome> outcomes;
    try {
        m_spool->begin();
        forgetOldKeys(nowMs());
        for (Pending &p : batch)
            outcomes.push_back(decide(p));
        m_spool->commit();
    } catch (const SpoolError &e) {
        m_spool->rollback();
        LogLine(LogError,
                QStringLiteral("spool refused %1 order(s): %2").arg(batch.size()).arg(QString::fromUtf8(e.what())));
        // Nothing of the batch was taken: whoever was counted is given back.
        for (size_t i = 0; i < outcomes.size(); ++i) {
            if (outcomes[i].kind == AcceptOutcome::Created)
                m_limiter.giveBack(batch[i].order.clientAddress);
        }
        m_lastProbeOk = false;
        m_lastProbeAt = nowMs();
        for (Pending &p : batch)
            p.done(AcceptOutcome{AcceptOutcome::Unavailable, 0, 0});
        return;
    }
    m_lastProbeOk = true; // a commit is as good a probe as any
    m_lastProbeAt = nowMs();
    for (size_t i = 0; i < batch.size(); ++i)
        batch[i].done(outcomes[i]);
    const bool took = std::any_of(outcomes.begin(), outcomes.end(),
                                  [](const AcceptOutcome &o) { return o.kind == AcceptOutcome::Created; });
    if (took && m_taken)
        m_taken();
}

// Starts from 0, so the first batch after a start clears old keys, then at most one an hour. It
// runs inside the batch's transaction and shares its sync.
void SpoolWriter::forgetOldKeys(std::int64_t now)
{
    if (now - m_keysForgottenAt < HourMs)
        return;
    m_spool->forgetKeysBefore(now - KeyRetentionMs);
    m_keysForgottenAt = now;
}

} // namespace orbek::service
