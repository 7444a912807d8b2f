#pragma once

#include "Spool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace orbek::service {

// Why an order was refused, as /metrics labels it.
enum class Refusal {
    BadRequest,           // 400: no or bad Idempotency-Key, not the order's JSON
    UnsupportedMediaType, // 415
    InvalidOrder,         // 422: a field the order window would not hold
    KeyReused,            // 422: the same key with another body
    InProgress,           // 409
    HeaderTooLarge,       // 431
    BodyTooLarge,         // 413
    RateLimited,          // 429
    SpoolUnavailable,     // 503
};
inline constexpr int RefusalCount = 9;

// The counters of the running service; the states' totals come from the
// spool when /metrics is read. Safe from any thread.
class Metrics
{
public:
    // Upper bounds (seconds) of the delivery latency's buckets: the first
    // attempt, the backoff's steps and the five days a delivery may take.
    static constexpr std::array<double, 10> LatencyBuckets = {1, 5, 30, 60, 300, 900, 3600, 21600, 86400, 432000};

    void countAccepted() { m_accepted.fetch_add(1, std::memory_order_relaxed); }
    void countReplayed() { m_replayed.fetch_add(1, std::memory_order_relaxed); }
    void countRefused(Refusal why) { m_refused[size_t(why)].fetch_add(1, std::memory_order_relaxed); }
    // Closed to make room for a new connection: at MaxConnections, or
    // beyond the TLS connections mid-request.
    void countConnectionCut() { m_connectionsCut.fetch_add(1, std::memory_order_relaxed); }
    // From received to delivered (the delivery worker reports it).
    void observeDeliveryLatency(double seconds);

    // Prometheus' text format (version 0.0.4).
    std::string render(const StateCounts &states, bool statesKnown) const;

private:
    std::atomic<std::uint64_t> m_accepted{0};
    std::atomic<std::uint64_t> m_replayed{0};
    std::array<std::atomic<std::uint64_t>, RefusalCount> m_refused{};
    std::atomic<std::uint64_t> m_connectionsCut{0};
    std::array<std::atomic<std::uint64_t>, LatencyBuckets.size()> m_latencyBuckets{};
    std::atomic<std::uint64_t> m_latencyCount{0};
    std::atomic<std::uint64_t> m_latencySumMs{0};
};

} // namespace orbek::service
