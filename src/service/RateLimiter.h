#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <deque>

namespace orbek::service {

// Orders per client address and in all, over the last hour (a sliding
// window: each order counts for exactly one hour after it was taken). Not
// thread-safe: the spool's writer thread alone uses it, so that an order is
// counted in the same step that takes it.
class RateLimiter
{
public:
    static constexpr std::int64_t WindowMs = 3600 * 1000;

    RateLimiter(int perAddress, int total);

    // 0 when an order from `address` may be taken at `nowMs` (and then it is
    // counted); otherwise the seconds until it may (Retry-After), counted
    // nothing.
    int take(const QString &address, std::int64_t nowMs);
    // An order counted by take() that was not taken after all (the spool
    // refused it): it is not held against the client.
    void giveBack(const QString &address);
    // An order taken before (the spool's last hour after a restart).
    void remember(const QString &address, std::int64_t atMs);

private:
    void forgetOld(std::int64_t nowMs);
    static int secondsUntilFree(const std::deque<std::int64_t> &times, std::int64_t nowMs);

    int m_perAddress;
    int m_total;
    std::deque<std::int64_t> m_all;                       // every counted order's time, oldest first
    QHash<QString, std::deque<std::int64_t>> m_byAddress; // at most m_perAddress each
};

} // namespace orbek::service
