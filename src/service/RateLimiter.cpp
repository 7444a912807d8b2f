/*
 * Counts orders in two sets of time queues, one for all and one per address, and refuses when
 * either is full. take() first drops expired times, so the queue lengths are the current counts.
 * Both limits must be at least 1, since a full queue is expected to have a front.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace orbek::service {

RateLimiter::RateLimiter(int perAddress, int total) : m_perAddress(perAddress), m_total(total) {}

void RateLimiter::forgetOld(std::int64_t nowMs)
{
    const std::int64_t from = nowMs - WindowMs;
    while (!m_all.empty() && m_all.front() <= from)
        m_all.pop_front();
    // An address with nothing in the window is dropped, so the table holds
    // at most as many addresses as the window holds orders.
    for (auto it = m_byAddress.begin(); it != m_byAddress.end();) {
        while (!it->empty() && it->front() <= from)
            it->pop_front();
        it = it->empty() ? m_byAddress.erase(it) : std::next(it);
    }
}

// Needs a queue that is not empty. Rounds up, so that a client does not return too early: with
// 1500 ms left, (1500 + 999) / 1000 gives 2 seconds.
int RateLimiter::secondsUntilFree(const std::deque<std::int64_t> &times, std::int64_t nowMs)
{
    const std::int64_t wait = times.front() + WindowMs - nowMs;
    return int(std::max<std::int64_t>(1, (wait + 999) / 1000));
}

int RateLimiter::take(const QString &address, std::int64_t nowMs)
{
    forgetOld(nowMs);
    // Tested before the address is looked up, so a refusal here adds no entry to the table.
    if (int(m_all.size()) >= m_total)
        return secondsUntilFree(m_all, nowMs);
    std::deque<std::int64_t> &mine = m_byAddress[address];
    if (int(mine.size()) >= m_perAddress)
        return secondsUntilFree(mine, nowMs);
    mine.push_back(nowMs);
    m_all.push_back(nowMs);
    return 0;
}

// Takes the newest time from both queues, so it must follow its take() before any other order is
// counted.
void RateLimiter::giveBack(const QString &address)
{
    auto it = m_byAddress.find(address);
    if (it != m_byAddress.end() && !it->empty())
        it->pop_back();
    if (!m_all.empty())
        m_all.pop_back();
}

// Checks no limit. Call it oldest first: forgetOld() stops at the first time still in the window.
void RateLimiter::remember(const QString &address, std::int64_t atMs)
{
    m_byAddress[address].push_back(atMs);
    m_all.push_back(atMs);
}

} // namespace orbek::service
