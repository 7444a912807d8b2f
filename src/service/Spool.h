#pragma once

#include "OrderReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace orbek::service {

// The spool's answer when it cannot take a write or be read: disk full,
// read-only, locked by someone else, or not a spool at all.
class SpoolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class OrderState { Pending, Delivered, Failed };
const char *StateName(OrderState state);
std::optional<OrderState> StateFromName(const QString &name);

// Idempotency keys are kept this long (the reply says so too).
inline constexpr std::int64_t KeyRetentionMs = 7LL * 24 * 3600 * 1000;

// An order as the spool holds it. Times are milliseconds since the epoch
// (UTC); 0 where none.
struct SpooledOrder
{
    std::int64_t id = 0; // the reply's "order"; never reused
    PostedOrder order;
    QString clientAddress;
    std::int64_t receivedAt = 0;
    OrderState state = OrderState::Pending;
    int attempts = 0;
    std::int64_t pendingSince = 0; // received, or put back by --retry: the retry window counts from here
    std::int64_t nextAttemptAt = 0;
    QString lastError;
    std::int64_t deliveredAt = 0;
};

struct NewOrder
{
    QByteArray idempotencyKey;
    QByteArray bodyHash; // SHA-256 of the body as posted
    PostedOrder order;
    QString clientAddress;
    std::int64_t receivedAt = 0;
};

struct KeyRecord
{
    QByteArray bodyHash;
    std::int64_t orderId = 0;
};

struct StateCounts
{
    std::int64_t pending = 0, delivered = 0, failed = 0;
};

// One connection to the spool file (SQLite, WAL, synchronous=FULL): use
// each from one thread. The intake's writer thread holds one, the delivery
// worker its own, --list and --retry theirs; SQLite's locks keep them
// apart, and a writer waits at most BusyTimeoutMs for another.
class Spool
{
public:
    static constexpr int BusyTimeoutMs = 5000;

    // Opens (and on first use creates) the spool. Throws SpoolError.
    explicit Spool(const QString &file);
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // The intake's steps, inside one transaction (group commit). Each
    // throws SpoolError; commit() returns once the orders are on disk.
    void begin();
    void commit();
    void rollback() noexcept;
    std::optional<KeyRecord> findKey(const QByteArray &key);
    std::int64_t insert(const NewOrder &order); // order and key; the order's id
    void forgetKeysBefore(std::int64_t timeMs);
    // A write that touches the file, so that a spool that cannot take one
    // (read-only, full, locked) is seen before an order meets it.
    void probe(std::int64_t nowMs);

    // The delivery worker's: pending orders due at `nowMs`, oldest first.
    std::vector<SpooledOrder> due(std::int64_t nowMs, int limit);
    void markDelivered(std::int64_t id, std::int64_t atMs);
    void recordFailedAttempt(std::int64_t id, std::int64_t nextAttemptAt, const QString &error);
    void markFailed(std::int64_t id, const QString &error);
    // When the first pending order falls due; none when nothing is pending.
    std::optional<std::int64_t> nextAttemptAt();
    // The spool's random name (32 hex digits), made when it was created.
    QString token();

    // --list and --retry. retry() puts a failed order back to pending, due
    // now, with a fresh retry window; false when no failed order has `id`.
    std::vector<SpooledOrder> list(std::optional<OrderState> state);
    bool retry(std::int64_t id, std::int64_t nowMs);

    StateCounts counts();
    // (client address, time) of the orders taken since `fromMs`, oldest
    // first: the rate limits' memory across a restart.
    std::vector<std::pair<QString, std::int64_t>> receivedSince(std::int64_t fromMs);

private:
    void exec(const char *sql);
    sqlite3_stmt *prepare(const char *sql);
    [[noreturn]] void fail(const char *what);
    void createSchema();
    std::vector<SpooledOrder> selectOrders(sqlite3_stmt *statement);

    sqlite3 *m_db = nullptr;
    QString m_file;
};

} // namespace orbek::service
