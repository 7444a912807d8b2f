/*
 * Counts deliveries by latency and writes the service's counters, order states and latency
 * histogram as text in the Prometheus exposition format. Observations only add to atomics with
 * relaxed order, and rendering reads them one at a time without a lock, so a page is not a
 * snapshot of a single moment.
 */
#include "Metrics.h"

#include <sstream>

namespace orbek::service {

namespace {
// Indexed in step with m_refused when rendering, so the order here must match the index each
// refusal is counted under; a missing name at the end would compile and leave a null pointer.
const char *const RefusalNames[RefusalCount] = {
    "bad_request",      "unsupported_media_type", "invalid_order", "key_reused",        "in_progress",
    "header_too_large", "body_too_large",         "rate_limited",  "spool_unavailable",
};
} // namespace

void Metrics::observeDeliveryLatency(double seconds)
{
    for (size_t i = 0; i < LatencyBuckets.size(); ++i) {
        // No break after a match, because the format's buckets are cumulative: with bounds of 1, 5
        // and 10, a 3 s delivery would count under both 5 and 10.
        if (seconds <= LatencyBuckets[i])
            m_latencyBuckets[i].fetch_add(1, std::memory_order_relaxed);
    }
    m_latencyCount.fetch_add(1, std::memory_order_relaxed);
    // Summed as whole milliseconds, the fraction dropped: 1.2345 s adds 1234.
    m_latencySumMs.fetch_add(std::uint64_t(seconds * 1000), std::memory_order_relaxed);
}

std::string Metrics::render(const StateCounts &states, bool statesKnown) const
{
    std::ostringstream out;
    out << "# HELP orbek_orders_accepted_total Orders taken into the spool.\n"
           "# TYPE orbek_orders_accepted_total counter\n"
        << "orbek_orders_accepted_total " << m_accepted.load() << "\n"
        << "# HELP orbek_orders_replayed_total Requests answered with an order taken before (same key, same body).\n"
           "# TYPE orbek_orders_replayed_total counter\n"
        << "orbek_orders_replayed_total " << m_replayed.load() << "\n"
        << "# HELP orbek_orders_refused_total Orders refused, by reason.\n"
           "# TYPE orbek_orders_refused_total counter\n";
    for (int i = 0; i < RefusalCount; ++i)
        out << "orbek_orders_refused_total{reason=\"" << RefusalNames[i] << "\"} " << m_refused[size_t(i)].load()
            << "\n";
    out << "# HELP orbek_connections_cut_total Connections closed to make room for new ones (at MaxConnections, or "
           "beyond the TLS connections mid-request).\n"
           "# TYPE orbek_connections_cut_total counter\n"
        << "orbek_connections_cut_total " << m_connectionsCut.load() << "\n";
    // Left out when the states are unknown, since zeros would read as an empty spool.
    if (statesKnown) {
        const std::pair<const char *, std::int64_t> gauges[] = {
            {"pending", states.pending}, {"delivered", states.delivered}, {"failed", states.failed}};
        out << "# HELP orbek_orders Orders in the spool, by state.\n# TYPE orbek_orders gauge\n";
        for (const auto &[state, n] : gauges)
            out << "orbek_orders{state=\"" << state << "\"} " << n << "\n";
    }
    out << "# HELP orbek_delivery_latency_seconds From an order's arrival to its delivery.\n"
           "# TYPE orbek_delivery_latency_seconds histogram\n";
    for (size_t i = 0; i < LatencyBuckets.size(); ++i)
        out << "orbek_delivery_latency_seconds_bucket{le=\"" << LatencyBuckets[i] << "\"} "
            << m_latencyBuckets[i].load() << "\n";
    // The total count doubles as the +Inf bucket, which also takes in deliveries slower than the
    // last bound.
    out << "orbek_delivery_latency_seconds_bucket{le=\"+Inf\"} " << m_latencyCount.load() << "\n"
        << "orbek_delivery_latency_seconds_sum " << double(m_latencySumMs.load()) / 1000 << "\n"
        << "orbek_delivery_latency_seconds_count " << m_latencyCount.load() << "\n";
    return out.str();
}

} // namespace orbek::service
