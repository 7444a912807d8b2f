#include "Spool.h"

#include <sqlite3.h>

#include <memory>

namespace orbek::service {

namespace {

// Version 1 of the spool. The worker reads these columns; a later version
// adds to them with an ALTER TABLE under a higher user_version.
const char Schema[] = R"sql(
CREATE TABLE IF NOT EXISTS orders (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    idempotency_key  BLOB NOT NULL,
    body_hash        BLOB NOT NULL,
    reference_number TEXT NOT NULL,
    programs         TEXT NOT NULL,
    name             TEXT NOT NULL,
    landline         TEXT NOT NULL,
    mobile           TEXT NOT NULL,
    fax              TEXT NOT NULL,
    email            TEXT NOT NULL,
    test             INTEGER NOT NULL,
    client_address   TEXT NOT NULL,
    received_at      INTEGER NOT NULL,
    state            TEXT NOT NULL CHECK (state IN ('pending', 'delivered', 'failed')),
    attempts         INTEGER NOT NULL DEFAULT 0,
    pending_since    INTEGER NOT NULL,
    next_attempt_at  INTEGER NOT NULL,
    last_error       TEXT NOT NULL DEFAULT '',
    delivered_at     INTEGER
);
CREATE INDEX IF NOT EXISTS orders_due ON orders (state, next_attempt_at, id);
CREATE INDEX IF NOT EXISTS orders_received ON orders (received_at);
CREATE TABLE IF NOT EXISTS idempotency_keys (
    key        BLOB PRIMARY KEY,
    body_hash  BLOB NOT NULL,
    order_id   INTEGER NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idempotency_keys_created ON idempotency_keys (created_at);
CREATE TABLE IF NOT EXISTS health (id INTEGER PRIMARY KEY CHECK (id = 1), checked_at INTEGER NOT NULL);
INSERT OR IGNORE INTO health VALUES (1, 0);
PRAGMA user_version = 1;
)sql";

// Version 2: the spool's own random name, made once, which the mails'
// Message-IDs carry beside the order's id: ids start again at 1 in a new
// spool, and a maker's mail program that has seen <order-1...> from the
// first must not take a new spool's first order for a copy of it.
const char SchemaV2[] = R"sql(
CREATE TABLE IF NOT EXISTS spool (id INTEGER PRIMARY KEY CHECK (id = 1), token TEXT NOT NULL);
INSERT OR IGNORE INTO spool VALUES (1, lower(hex(randomblob(16))));
PRAGMA user_version = 2;
)sql";

// selectOrders reads these by position, from id at 0 to delivered_at at 16, so a column added or
// moved here must be moved there too. An undelivered order has a NULL delivered_at, which is read
// as 0.
const char OrderColumns[] = "id, reference_number, programs, name, landline, mobile, fax, email, test, "
                            "client_address, received_at, state, attempts, pending_since, next_attempt_at, "
                            "last_error, coalesce(delivered_at, 0)";

// Lets a Statement release its handle on each way out of a method, also when fail() throws.
struct Finalize
{
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// SQLITE_TRANSIENT makes SQLite copy the bytes at once; utf8 is gone when this returns, well
// before the statement is stepped. Bind indexes count from 1.
void bindText(sqlite3_stmt *s, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Copied as in bindText, so the statement does not depend on the caller's array.
void bindBlob(sqlite3_stmt *s, int index, const QByteArray &bytes)
{
    sqlite3_bind_blob(s, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

// Columns count from 0, unlike bind indexes. SQLite's pointer holds only until the next step or
// finalize, so the text is copied into a QString here.
QString columnText(sqlite3_stmt *s, int index)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, index)),
                             sqlite3_column_bytes(s, index));
}

} // namespace

// These words are stored in the state column and must match the schema's CHECK and the literals in
// the SQL below. They are string literals, so list() can bind one without a copy.
const char *StateName(OrderState state)
{
    switch (state) {
    case OrderState::Pending: return "pending";
    case OrderState::Delivered: return "delivered";
    case OrderState::Failed: return "failed";
    }
    return "pending";
}

// Goes through StateName, so the two directions cannot drift apart. The match is exact, including
// case; another word gives no state.
std::optional<OrderState> StateFromName(const QString &name)
{
    for (OrderState state : {OrderState::Pending, OrderState::Delivered, OrderState::Failed}) {
        if (name == QLatin1String(StateName(state)))
            return state;
    }
    return std::nullopt;
}

Spool::Spool(const QString &file) : m_file(file)
{
    // A constructor that throws has no destructor run: the connection,
    // which SQLite allocates even when the open fails, is closed here.
    try {
        // NOMUTEX leaves out SQLite's own lock on the connection, which is why a Spool must stay
        // with one thread at a time.
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK)
            fail("open");
        // Set before the schema work, so that createSchema waits for another process's write lock
        // instead of failing at once.
        sqlite3_busy_timeout(m_db, BusyTimeoutMs);
        // WAL: readers (the worker, --list) never block the intake's writer;
        // FULL: a commit is synced before it returns, so a 201 is on disk.
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        createSchema();
    } catch (...) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

// Closing a null handle does nothing.
Spool::~Spool()
{
    sqlite3_close_v2(m_db);
}

// Reads the connection's latest error, so call it directly after the failing call, before another
// one replaces the message. The text is copied into the exception before unwinding finalizes the
// caller's statement. Without a connection there is no message to ask for: SQLite had no memory
// for the handle.
void Spool::fail(const char *what)
{
    throw SpoolError(std::string(what) + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory"));
}

// Takes several statements in one string and stops at the first that fails; those before it stay
// in effect unless the caller's transaction is rolled back.
void Spool::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied first, because the message is SQLite's memory and is freed before the throw.
        const std::string text = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw SpoolError(text);
    }
}

// The caller owns the result and wraps it in a Statement at once. On an error SQLite leaves the
// pointer null, so nothing leaks when fail() throws.
sqlite3_stmt *Spool::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
        fail("prepare");
    return statement;
}

// A new file has user_version 0 and gets both scripts; 1 gets only SchemaV2; 2 returns without
// taking the write lock; 3 is refused, since its layout is unknown here.
void Spool::createSchema()
{
    Statement version(prepare("PRAGMA user_version"));
    const int current = sqlite3_step(version.get()) == SQLITE_ROW ? sqlite3_column_int(version.get(), 0) : -1;
    version.reset();
    if (current > 2)
        throw SpoolError("the spool was written by a newer version (user_version " + std::to_string(current) + ")");
    if (current == 2)
        return;
    // Two processes may both have read 0 from a new file. The second waits here, and then IF NOT
    // EXISTS and OR IGNORE keep the first one's tables and token. The version number is part of
    // the transaction, so it cannot get ahead of the tables.
    exec("BEGIN IMMEDIATE");
    try {
        if (current < 1)
            exec(Schema);
        exec(SchemaV2);
        exec("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void Spool::begin()
{
    // IMMEDIATE takes the write lock now, so a spool locked by someone else
    // fails here, before any order of the batch is half written.
    exec("BEGIN IMMEDIATE");
}

void Spool::commit()
{
    exec("COMMIT");
}

// SQLite ends the transaction by itself after some errors, such as a full disk, and begin() may
// have failed before there was one. Autocommit is on in both cases and a ROLLBACK would be an
// error. Its result is ignored, as callers are already handling a failure.
void Spool::rollback() noexcept
{
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Also sees keys inserted earlier in the same open transaction, so a repeat within one batch is
// found.
std::optional<KeyRecord> Spool::findKey(const QByteArray &key)
{
    Statement s(prepare("SELECT body_hash, order_id FROM idempotency_keys WHERE key = ?"));
    bindBlob(s.get(), 1, key);
    const int step = sqlite3_step(s.get());
    if (step == SQLITE_DONE)
        return std::nullopt;
    if (step != SQLITE_ROW)
        fail("findKey");
    return KeyRecord{
        QByteArray(static_cast<const char *>(sqlite3_column_blob(s.get(), 0)), sqlite3_column_bytes(s.get(), 0)),
        sqlite3_column_int64(s.get(), 1)};
}

// Writes two rows, the order and its key, so it needs the caller's transaction to keep them
// together. A key that is already there violates the primary key and throws; look it up with
// findKey first.
std::int64_t Spool::insert(const NewOrder &o)
{
    // Parameter 12, the time of receipt, is used three times: a new order is pending since then
    // and due at once.
    Statement s(prepare("INSERT INTO orders (idempotency_key, body_hash, reference_number, programs, name, "
                        "landline, mobile, fax, email, test, client_address, received_at, state, pending_since, "
                        "next_attempt_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'pending', "
                        "?12, ?12)"));
    const OrderEntries &e = o.order.entries;
    bindBlob(s.get(), 1, o.idempotencyKey);
    bindBlob(s.get(), 2, o.bodyHash);
    // In the order of parameters 3 to 9: i = 0 binds the reference number to ?3, i = 6 the email
    // to ?9.
    const QString texts[] = {o.order.referenceNumber, e.programs, e.name, e.landline, e.mobile, e.fax, e.email};
    for (int i = 0; i < 7; ++i)
        bindText(s.get(), 3 + i, texts[i]);
    sqlite3_bind_int(s.get(), 10, o.order.test ? 1 : 0);
    bindText(s.get(), 11, o.clientAddress);
    sqlite3_bind_int64(s.get(), 12, o.receivedAt);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail("insert order");
    // Must be read before the key's insert, which gives that table a rowid of its own and changes
    // the value.
    const std::int64_t id = sqlite3_last_insert_rowid(m_db);

    Statement k(prepare("INSERT INTO idempotency_keys (key, body_hash, order_id, created_at) VALUES (?, ?, ?, ?)"));
    bindBlob(k.get(), 1, o.idempotencyKey);
    bindBlob(k.get(), 2, o.bodyHash);
    sqlite3_bind_int64(k.get(), 3, id);
    sqlite3_bind_int64(k.get(), 4, o.receivedAt);
    if (sqlite3_step(k.get()) != SQLITE_DONE)
        fail("insert key");
    return id;
}

// Deletes key rows only; the orders stay. A forgotten key that comes again counts as new.
void Spool::forgetKeysBefore(std::int64_t timeMs)
{
    Statement s(prepare("DELETE FROM idempotency_keys WHERE created_at < ?"));
    sqlite3_bind_int64(s.get(), 1, timeMs);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail("forget keys");
}

// Opens its own transaction, so it must not be called between begin and commit: SQLite does not
// nest them.
void Spool::probe(std::int64_t nowMs)
{
    begin();
    try {
        Statement s(prepare("UPDATE health SET checked_at = ? WHERE id = 1"));
        sqlite3_bind_int64(s.get(), 1, nowMs);
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            fail("probe");
        s.reset();
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

// Expects a bound statement that selects OrderColumns; the caller keeps ownership. An error midway
// throws and discards the rows read so far, so a partial list is not returned.
std::vector<SpooledOrder> Spool::selectOrders(sqlite3_stmt *s)
{
    std::vector<SpooledOrder> orders;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        SpooledOrder o;
        o.id = sqlite3_column_int64(s, 0);
        o.order.referenceNumber = columnText(s, 1);
        // Columns 2 to 7: i = 0 fills programs, i = 5 email.
        QString *entries[] = {&o.order.entries.programs, &o.order.entries.name, &o.order.entries.landline,
                              &o.order.entries.mobile,   &o.order.entries.fax,  &o.order.entries.email};
        for (int i = 0; i < 6; ++i)
            *entries[i] = columnText(s, 2 + i);
        o.order.test = sqlite3_column_int(s, 8) != 0;
        o.clientAddress = columnText(s, 9);
        o.receivedAt = sqlite3_column_int64(s, 10);
        // The schema's CHECK admits only the three known words; the fallback just gives the
        // optional a value.
        o.state = StateFromName(columnText(s, 11)).value_or(OrderState::Pending);
        o.attempts = sqlite3_column_int(s, 12);
        o.pendingSince = sqlite3_column_int64(s, 13);
        o.nextAttemptAt = sqlite3_column_int64(s, 14);
        o.lastError = columnText(s, 15);
        o.deliveredAt = sqlite3_column_int64(s, 16);
        orders.push_back(std::move(o));
    }
    if (step != SQLITE_DONE)
        fail("read orders");
    return orders;
}

// An order put off beyond nowMs is skipped and does not hold up those with higher ids.
std::vector<SpooledOrder> Spool::due(std::int64_t nowMs, int limit)
{
    const std::string sql = std::string("SELECT ") + OrderColumns
                            + " FROM orders WHERE state = 'pending' AND next_attempt_at <= ? ORDER BY id LIMIT ?";
    Statement s(prepare(sql.c_str()));
    sqlite3_bind_int64(s.get(), 1, nowMs);
    sqlite3_bind_int(s.get(), 2, limit);
    return selectOrders(s.get());
}

// The successful attempt counts too: two failures and then a delivery make 3 attempts. last_error
// keeps the last failure's text.
void Spool::markDelivered(std::int64_t id, std::int64_t atMs)
{
    Statement s(prepare("UPDATE orders SET state = 'delivered', delivered_at = ?, attempts = attempts + 1 "
                        "WHERE id = ?"));
    sqlite3_bind_int64(s.get(), 1, atMs);
    sqlite3_bind_int64(s.get(), 2, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail("mark delivered");
}

// The state condition leaves an order that is no longer pending untouched. Matching no row is not
// an error: the step still ends in SQLITE_DONE.
void Spool::recordFailedAttempt(std::int64_t id, std::int64_t nextAttemptAt, const QString &error)
{
    Statement s(prepare("UPDATE orders SET attempts = attempts + 1, next_attempt_at = ?, last_error = ? "
                        "WHERE id = ? AND state = 'pending'"));
    sqlite3_bind_int64(s.get(), 1, nextAttemptAt);
    bindText(s.get(), 2, error);
    sqlite3_bind_int64(s.get(), 3, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail("record attempt");
}

// next_attempt_at keeps its old value, which does no harm, since due() and nextAttemptAt() look at
// pending orders only.
void Spool::markFailed(std::int64_t id, const QString &error)
{
    Statement s(prepare("UPDATE orders SET state = 'failed', attempts = attempts + 1, last_error = ? "
                        "WHERE id = ? AND state = 'pending'"));
    bindText(s.get(), 1, error);
    sqlite3_bind_int64(s.get(), 2, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail("mark failed");
}

// An aggregate without GROUP BY returns one row even for an empty set, with NULL as the minimum;
// no row at all therefore means an error. The time may already have passed.
std::optional<std::int64_t> Spool::nextAttemptAt()
{
    Statement s(prepare("SELECT min(next_attempt_at) FROM orders WHERE state = 'pending'"));
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        fail("next attempt");
    if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(s.get(), 0);
}

// SchemaV2 inserted the row, so its absence is an error and not an empty name.
QString Spool::token()
{
    Statement s(prepare("SELECT token FROM spool WHERE id = 1"));
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        fail("spool token");
    return columnText(s.get(), 0);
}

// Without a state the WHERE is left out, and with it the only parameter.
std::vector<SpooledOrder> Spool::list(std::optional<OrderState> state)
{
    const std::string sql =
        std::string("SELECT ") + OrderColumns + " FROM orders" + (state ? " WHERE state = ?" : "") + " ORDER BY id";
    Statement s(prepare(sql.c_str()));
    if (state)
        sqlite3_bind_text(s.get(), 1, StateName(*state), -1, SQLITE_STATIC);
    return selectOrders(s.get());
}

// Check and change are one statement, so no other connection can come between them. The id is the
// primary key, so one changed row means it was a failed order, and 0 that it was unknown or in
// another state. last_error is kept.
bool Spool::retry(std::int64_t id, std::int64_t nowMs)
{
    Statement s(prepare("UPDATE orders SET state = 'pending', attempts = 0, pending_since = ?1, "
                        "next_attempt_at = ?1 WHERE id = ?2 AND state = 'failed'"));
    sqlite3_bind_int64(s.get(), 1, nowMs);
    sqlite3_bind_int64(s.get(), 2, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        fail("retry");
    return sqlite3_changes(m_db) == 1;
}

// A state without orders has no group in the result and keeps its initial 0.
StateCounts Spool::counts()
{
    Statement s(prepare("SELECT state, count(*) FROM orders GROUP BY state"));
    StateCounts counts;
    int step;
    while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
        const std::int64_t n = sqlite3_column_int64(s.get(), 1);
        switch (StateFromName(columnText(s.get(), 0)).value_or(OrderState::Pending)) {
        case OrderState::Pending: counts.pending = n; break;
        case OrderState::Delivered: counts.delivered = n; break;
        case OrderState::Failed: counts.failed = n; break;
        }
    }
    if (step != SQLITE_DONE)
        fail("count");
    return counts;
}

// Counts orders in any state, and the bound is exclusive: one received exactly at fromMs is left
// out.
std::vector<std::pair<QString, std::int64_t>> Spool::receivedSince(std::int64_t fromMs)
{
    Statement s(prepare("SELECT client_address, received_at FROM orders WHERE received_at > ? ORDER BY received_at"));
    sqlite3_bind_int64(s.get(), 1, fromMs);
    std::vector<std::pair<QString, std::int64_t>> taken;
    int step;
    while ((step = sqlite3_step(s.get())) == SQLITE_ROW)
        taken.emplace_back(columnText(s.get(), 0), sqlite3_column_int64(s.get(), 1));
    if (step != SQLITE_DONE)
        fail("read last hour");
    return taken;
}

} // namespace orbek::service
