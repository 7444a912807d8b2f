#pragma once

#include "RateLimiter.h"
#include "Spool.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orbek::service {

struct AcceptOutcome
{
    enum Kind {
        Created,     // durable: committed and synced
        Replayed,    // the same key and the same body were taken before
        KeyConflict, // the same key came with another body
        RateLimited, // over a limit; retryAfter says for how long
        Unavailable, // the spool could not take it; nothing was taken
    };
    Kind kind = Unavailable;
    std::int64_t orderId = 0;
    int retryAfter = 0; // seconds
};

// The spool's one writer: a thread of its own that takes the orders waiting
// at a time into one transaction (group commit), so that one sync makes a
// whole batch durable. The rate limits are counted here too, in the same
// step that takes an order. Callbacks run on the writer's thread.
class SpoolWriter
{
public:
    using AcceptDone = std::function<void(const AcceptOutcome &)>;

    // Takes the spool over; the limits' last hour is read back from it.
    // `taken` is called on the writer's thread after a commit that took
    // new orders (the delivery worker is told so).
    SpoolWriter(std::unique_ptr<Spool> spool, int perAddress, int total, std::function<void()> taken = {});
    ~SpoolWriter(); // takes what is queued, then stops

    void accept(NewOrder order, AcceptDone done);
    // Whether the spool takes a write now (at most one real probe a second).
    void probe(std::function<void(bool writable)> done);
    void counts(std::function<void(bool ok, const StateCounts &)> done);

    static std::int64_t nowMs();

private:
    struct Pending
    {
        NewOrder order;
        AcceptDone done;
    };
    void run();
    void writeBatch(std::deque<Pending> &batch);
    AcceptOutcome decide(Pending &p);
    void forgetOldKeys(std::int64_t now);

    std::unique_ptr<Spool> m_spool;
    RateLimiter m_limiter;
    std::function<void()> m_taken;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_accepts;
    std::deque<std::function<void()>> m_others;
    bool m_stopping = false;
    std::int64_t m_lastProbeAt = 0;
    bool m_lastProbeOk = false;
    std::int64_t m_keysForgottenAt = 0;
    std::thread m_thread; // last: starts once the rest is ready
};

} // namespace orbek::service
