// The service's parts that need no process: who the client is, the
// request's headers, the hourly limits, the spool's API for the delivery
// worker, and its TLS stream under Beast's HTTP.

#include "Delivery.h"
#include "RateLimiter.h"
#include "RequestChecks.h"
#include "Spool.h"
#include "TestCertificates.h"
#include "TlsStream.h"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sqlite3.h>

#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <functional>
#include <optional>

using namespace orbek::service;

// Qt Test runs a slot ending in _data first, then the slot it is named after once for each row.
// The class has no fields, so no test leaves anything for the next. The limiter, the spool and the
// retry plan are handed their times as numbers, so hours and days pass without waiting.
class tst_ServiceChecks : public QObject
{
    Q_OBJECT

private slots:
    void clientAddress_data();
    void clientAddress();
    void idempotencyKey_data();
    void idempotencyKey();
    void contentType_data();
    void contentType();
    void limits();
    void limitsSlideWithTheHour();
    void dueOrdersInArrivalOrder();
    void failedAttemptsAndRetry();
    void keysAreForgottenAfterSevenDays();
    void retryPlan_data();
    void retryPlan();
    void spoolTokenIsKeptAndEachSpoolsOwn();
    void firstVersionSpoolIsTakenOver();
    void tlsStream_data();
    void tlsStream();
};

void tst_ServiceChecks::clientAddress_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QString>("trusted");
    QTest::addColumn<QString>("client");

    QTest::newRow("peer not trusted") << "198.51.100.7" << QByteArray("203.0.113.9") << "127.0.0.1"
                                      << "198.51.100.7";
    QTest::newRow("trusted proxy") << "127.0.0.1" << QByteArray("203.0.113.9") << "127.0.0.1"
                                   << "203.0.113.9";
    QTest::newRow("the rightmost hop counts") << "127.0.0.1" << QByteArray("192.0.2.1, 203.0.113.9") << "127.0.0.1"
                                              << "203.0.113.9";
    QTest::newRow("through two of ours") << "10.0.0.1" << QByteArray("192.0.2.1, 203.0.113.9, 10.0.0.2") << "10.0.0.0/8"
                                         << "203.0.113.9";
    QTest::newRow("no header") << "127.0.0.1" << QByteArray() << "127.0.0.1"
                               << "127.0.0.1";
    QTest::newRow("not an address") << "127.0.0.1" << QByteArray("unknown") << "127.0.0.1"
                                    << "127.0.0.1";
    // A socket open to both families reports an IPv4 peer in this mapped form. It must still match
    // the IPv4 subnet, or the proxy's header would be ignored.
    QTest::newRow("IPv4 seen as IPv6") << "::ffff:127.0.0.1" << QByteArray("203.0.113.9") << "127.0.0.1"
                                       << "203.0.113.9";
    QTest::newRow("IPv6 client") << "::1" << QByteArray("2001:db8::5") << "::1"
                                 << "2001:db8::5";
    // This address and the multicast one below parse well, yet neither can be the source of a
    // connection, so the answer falls back to the peer, as for text that is no address.
    QTest::newRow("unspecified address") << "127.0.0.1" << QByteArray("::") << "127.0.0.1"
                                         << "127.0.0.1";
    QTest::newRow("multicast") << "127.0.0.1" << QByteArray("224.0.0.1") << "127.0.0.1"
                               << "127.0.0.1";
    QTest::newRow("nothing trusted") << "127.0.0.1" << QByteArray("203.0.113.9") << ""
                                     << "127.0.0.1";
}

void tst_ServiceChecks::clientAddress()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QString, trusted);
    QFETCH(QString, client);
    Subnets subnets;
    if (!trusted.isEmpty())
        subnets += QHostAddress::parseSubnet(trusted);
    const QHostAddress got = ClientAddress(
        QHostAddress(peer), std::string_view(forwardedFor.constData(), size_t(forwardedFor.size())), subnets);
    QCOMPARE(got, QHostAddress(client));
}

void tst_ServiceChecks::idempotencyKey_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one character") << QByteArray("k") << true;
    QTest::newRow("uuid") << QByteArray("6f1c2d0e-7a55-4c1b-9a7e-0c4b8f6d2e11") << true;
    // Both upper edges at once: the greatest length allowed, made of '~' (0x7e), the last
    // printable ASCII character. DEL, refused below, is the next code.
    QTest::newRow("255") << QByteArray(255, '~') << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("256") << QByteArray(256, 'k') << false;
    QTest::newRow("blank") << QByteArray("a b") << false;
    QTest::newRow("tab") << QByteArray("a\tb") << false;
    QTest::newRow("DEL") << QByteArray("a\x7f") << false;
    QTest::newRow("UTF-8") << QByteArray("anahtar-ş") << false;
}

void tst_ServiceChecks::idempotencyKey()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);
    QCOMPARE(IsValidIdempotencyKey(std::string_view(key.constData(), size_t(key.size()))), valid);
}

void tst_ServiceChecks::contentType_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("json");
    QTest::newRow("plain") << QByteArray("application/json") << true;
    QTest::newRow("capitals") << QByteArray("Application/JSON") << true;
    QTest::newRow("utf-8") << QByteArray("application/json; charset=UTF-8") << true;
    QTest::newRow("quoted utf-8") << QByteArray("application/json;charset=\"utf-8\"") << true;
    QTest::newRow("latin1") << QByteArray("application/json; charset=iso-8859-9") << false;
    QTest::newRow("other parameter") << QByteArray("application/json; boundary=x") << false;
    // Fails a check that merely looks for application/json at the start: the name must end there
    // or go on with a parameter.
    QTest::newRow("json suffix") << QByteArray("application/jsonx") << false;
    QTest::newRow("text") << QByteArray("text/plain") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void tst_ServiceChecks::contentType()
{
    QFETCH(QByteArray, type);
    QFETCH(bool, json);
    QCOMPARE(IsJsonContentType(std::string_view(type.constData(), size_t(type.size()))), json);
}

void tst_ServiceChecks::limits()
{
    // Two orders an hour for one client, three for all together. take answers 0 and counts the
    // order, or answers the seconds to wait and counts nothing: had the refused third call for a
    // been counted, b would have found the hour full.
    RateLimiter limiter(2, 3);
    const std::int64_t t = 1'000'000'000;
    QCOMPARE(limiter.take(QStringLiteral("a"), t), 0);
    QCOMPARE(limiter.take(QStringLiteral("a"), t + 1000), 0);
    QCOMPARE(limiter.take(QStringLiteral("a"), t + 2000), 3598); // the first frees at t + 3600 s
    QCOMPARE(limiter.take(QStringLiteral("b"), t + 2000), 0);
    QCOMPARE(limiter.take(QStringLiteral("c"), t + 2000), 3598); // all three of the hour
    // With b's order out of the count the hour holds two, so c now fits at the very time it was
    // refused.
    limiter.giveBack(QStringLiteral("b"));
    QCOMPARE(limiter.take(QStringLiteral("c"), t + 2000), 0);
}

void tst_ServiceChecks::limitsSlideWithTheHour()
{
    RateLimiter limiter(1, 100);
    const std::int64_t t = 1'000'000'000;
    limiter.remember(QStringLiteral("a"), t);
    // One millisecond is left, and the wait is rounded up to a second: rounding down would give 0,
    // which means allowed. At exactly WindowMs the old order no longer counts.
    QCOMPARE(limiter.take(QStringLiteral("a"), t + RateLimiter::WindowMs - 1), 1);
    QCOMPARE(limiter.take(QStringLiteral("a"), t + RateLimiter::WindowMs), 0);
}

// Named, not anonymous: a unity build includes this file into another,
// and the test class uses what is here.
namespace servicecheckstest {

// The hash is made from the key, so a test can tell whose it got back. The order is due from the
// arrival time given here.
NewOrder newOrder(const QByteArray &key, const QString &email, std::int64_t at)
{
    NewOrder o;
    o.idempotencyKey = key;
    o.bodyHash = "hash-" + key;
    o.order.entries.email = email;
    o.order.referenceNumber = QStringLiteral("42");
    o.clientAddress = QStringLiteral("203.0.113.1");
    o.receivedAt = at;
    return o;
}

QList<qint64> ids(const std::vector<SpooledOrder> &orders)
{
    QList<qint64> list;
    for (const auto &o : orders)
        list += o.id;
    return list;
}

} // namespace servicecheckstest

using namespace servicecheckstest;

void tst_ServiceChecks::dueOrdersInArrivalOrder()
{
    // Declared before the spool and so destroyed after it: the spool is gone by the time its
    // folder is removed. The other spool tests keep this order too.
    QTemporaryDir dir;
    Spool spool(dir.filePath(QStringLiteral("s.sqlite")));
    spool.begin();
    const qint64 a = spool.insert(newOrder("a", QStringLiteral("a@example.com"), 1000));
    const qint64 b = spool.insert(newOrder("b", QStringLiteral("b@example.com"), 2000));
    const qint64 c = spool.insert(newOrder("c", QStringLiteral("c@example.com"), 3000));
    spool.commit();
    QCOMPARE(ids(spool.due(5000, 10)), (QList<qint64>{a, b, c}));
    QCOMPARE(ids(spool.due(2500, 10)), (QList<qint64>{a, b}));
    QCOMPARE(ids(spool.due(5000, 1)), (QList<qint64>{a}));

    spool.markDelivered(a, 6000);
    spool.recordFailedAttempt(b, 60000, QStringLiteral("421 try later"));
    QCOMPARE(ids(spool.due(7000, 10)), (QList<qint64>{c}));
    // b is due again at exactly 60000, and comes before c although c has been due since 3000: the
    // order is that of arrival, not of the next attempt.
    QCOMPARE(ids(spool.due(60000, 10)), (QList<qint64>{b, c}));
    const SpooledOrder delivered = spool.list(OrderState::Delivered).at(0);
    QCOMPARE(delivered.deliveredAt, 6000);
    QCOMPARE(delivered.order.entries.email, QStringLiteral("a@example.com"));
}

void tst_ServiceChecks::failedAttemptsAndRetry()
{
    QTemporaryDir dir;
    Spool spool(dir.filePath(QStringLiteral("s.sqlite")));
    spool.begin();
    const qint64 id = spool.insert(newOrder("a", QStringLiteral("a@example.com"), 1000));
    spool.commit();
    spool.recordFailedAttempt(id, 31000, QStringLiteral("connection refused"));
    // Giving up counts as an attempt too: the one recorded above and this one make the 2 below.
    spool.markFailed(id, QStringLiteral("550 rejected"));
    SpooledOrder o = spool.list(OrderState::Failed).at(0);
    QCOMPARE(o.attempts, 2);
    QCOMPARE(o.lastError, QStringLiteral("550 rejected"));
    QVERIFY(spool.due(1'000'000, 10).empty());
    QCOMPARE(spool.counts().failed, 1);

    // retry starts the order afresh: the attempts go back to 0 and pendingSince moves to the time
    // given, so a plan reckoned from it has its full five days again. The order is due at once.
    QVERIFY(spool.retry(id, 500000));
    o = spool.list(OrderState::Pending).at(0);
    QCOMPARE(o.attempts, 0);
    QCOMPARE(o.pendingSince, 500000);
    QCOMPARE(ids(spool.due(500000, 10)), QList<qint64>{id});
    QVERIFY(!spool.retry(id, 600000)); // pending: nothing to put back
}

void tst_ServiceChecks::keysAreForgottenAfterSevenDays()
{
    QTemporaryDir dir;
    Spool spool(dir.filePath(QStringLiteral("s.sqlite")));
    const std::int64_t day = 24 * 3600 * 1000LL;
    spool.begin();
    const qint64 old = spool.insert(newOrder("old", QStringLiteral("a@example.com"), 1 * day));
    spool.insert(newOrder("new", QStringLiteral("b@example.com"), 3 * day));
    // With the seven days of the test's name the limit is 9 - 7 = day 2: the key of day 1 falls
    // before it and goes, the one of day 3 stays.
    spool.forgetKeysBefore(9 * day - KeyRetentionMs); // at day 9
    spool.commit();
    QVERIFY(!spool.findKey("old"));
    QCOMPARE(spool.findKey("new")->bodyHash, QByteArray("hash-new"));
    QCOMPARE(spool.list(std::nullopt).front().id, old); // the order itself stays
}

void tst_ServiceChecks::retryPlan_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("nowS");  // seconds after pending_since
    QTest::addColumn<qint64>("nextS"); // -1: no more attempts
    const qint64 day = 24 * 3600;
    // The wait doubles from 30 s, as 30 * 2^(attempts - 1): the seventh is 30 * 64 = 1920, and
    // 4000 + 1920 = 5920. The eighth would be 3840 and is held at 3600.
    QTest::newRow("first failure: 30 s") << 1 << qint64(0) << qint64(30);
    QTest::newRow("second: 60 s") << 2 << qint64(30) << qint64(90);
    QTest::newRow("seventh: 1920 s") << 7 << qint64(4000) << qint64(5920);
    QTest::newRow("eighth: an hour at most") << 8 << qint64(6000) << qint64(9600);
    // Ninety-nine doublings do not fit in 64 bits, so the cap must hold without the full product
    // being worked out.
    QTest::newRow("hundredth: an hour") << 100 << qint64(2 * day) << qint64(2 * day + 3600);
    // An hour on would be 3000 s past the five days, so the attempt is moved to their very end.
    // Once that time has come, as in the next row, there is no further one.
    QTest::newRow("last hour: at the five days' end") << 120 << qint64(5 * day - 600) << qint64(5 * day);
    QTest::newRow("five days over") << 121 << qint64(5 * day) << qint64(-1);
}

void tst_ServiceChecks::retryPlan()
{
    QFETCH(int, attempts);
    QFETCH(qint64, nowS);
    QFETCH(qint64, nextS);
    const std::int64_t since = 1797590096000;
    const std::optional<std::int64_t> next = RetryPlan().nextAttemptAt(attempts, since + nowS * 1000, since);
    QCOMPARE(next ? (*next - since) / 1000 : -1, nextS);
}

// The Message-IDs carry the token: a spool made anew (its ids from 1
// again) must not repeat another's.
void tst_ServiceChecks::spoolTokenIsKeptAndEachSpoolsOwn()
{
    QTemporaryDir dir;
    QString first;
    {
        // The block ends this spool before the file is opened again, so the token compared below
        // must come from the file, not from memory.
        Spool spool(dir.filePath(QStringLiteral("a.sqlite")));
        first = spool.token();
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY2(hex.match(first).hasMatch(), qPrintable(first));
    QCOMPARE(Spool(dir.filePath(QStringLiteral("a.sqlite"))).token(), first);
    QVERIFY(Spool(dir.filePath(QStringLiteral("b.sqlite"))).token() != first);
}

// A spool as the first version of the service left it: its orders and
// keys, and no name of its own. The service of today takes it over in
// place, with everything it held.
void tst_ServiceChecks::firstVersionSpoolIsTakenOver()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("v1.sqlite"));
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        // Id 7 and two attempts are values a freshly made row would not have, so an order lost,
        // renumbered or reset would show. AUTOINCREMENT makes SQLite itself remember the highest
        // id used.
        const char *firstVersion = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT, idempotency_key BLOB NOT NULL, body_hash BLOB NOT NULL,
    reference_number TEXT NOT NULL, programs TEXT NOT NULL, name TEXT NOT NULL, landline TEXT NOT NULL,
    mobile TEXT NOT NULL, fax TEXT NOT NULL, email TEXT NOT NULL, test INTEGER NOT NULL,
    client_address TEXT NOT NULL, received_at INTEGER NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('pending', 'delivered', 'failed')),
    attempts INTEGER NOT NULL DEFAULT 0, pending_since INTEGER NOT NULL, next_attempt_at INTEGER NOT NULL,
    last_error TEXT NOT NULL DEFAULT '', delivered_at INTEGER);
CREATE INDEX orders_due ON orders (state, next_attempt_at, id);
CREATE INDEX orders_received ON orders (received_at);
CREATE TABLE idempotency_keys (key BLOB PRIMARY KEY, body_hash BLOB NOT NULL, order_id INTEGER NOT NULL,
                               created_at INTEGER NOT NULL);
CREATE INDEX idempotency_keys_created ON idempotency_keys (created_at);
CREATE TABLE health (id INTEGER PRIMARY KEY CHECK (id = 1), checked_at INTEGER NOT NULL);
INSERT INTO health VALUES (1, 0);
INSERT INTO orders (id, idempotency_key, body_hash, reference_number, programs, name, landline, mobile, fax,
                    email, test, client_address, received_at, state, attempts, pending_since, next_attempt_at,
                    last_error)
    VALUES (7, x'6b65792d37', x'68617368', '1234567', 'ZEV Muhasebe', 'Ayşe Yılmaz', '0212 1234567', '', '',
            'ayse@example.com', 0, '203.0.113.9', 1000, 'pending', 2, 1000, 121000, '421 try later');
INSERT INTO idempotency_keys VALUES (x'6b65792d37', x'68617368', 7, 1000); -- key-7, hash
PRAGMA user_version = 1;
)sql";
        char *message = nullptr;
        const int rc = sqlite3_exec(db, firstVersion, nullptr, nullptr, &message);
        // The text is copied before sqlite3_free releases it; on success message stays null, which
        // may be freed as well. The result is checked after the close because a failing QVERIFY2
        // returns from the test and would leave the connection open.
        const QString why = QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
        QVERIFY2(rc == SQLITE_OK, qPrintable(why));
    }

    QString token;
    {
        Spool spool(file);
        token = spool.token();
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY2(hex.match(token).hasMatch(), qPrintable(token));

        const auto pending = spool.list(OrderState::Pending);
        QCOMPARE(pending.size(), std::size_t(1));
        QCOMPARE(pending[0].id, std::int64_t(7));
        QCOMPARE(pending[0].order.entries.email, QStringLiteral("ayse@example.com"));
        QCOMPARE(pending[0].order.entries.name, QStringLiteral("Ayşe Yılmaz"));
        QCOMPARE(pending[0].attempts, 2);
        QCOMPARE(pending[0].lastError, QStringLiteral("421 try later"));
        QCOMPARE(ids(spool.due(121000, 10)), (QList<qint64>{7}));
        const auto key = spool.findKey(QByteArrayLiteral("key-7"));
        QVERIFY(key);
        QCOMPARE(key->orderId, std::int64_t(7));
        QCOMPARE(key->bodyHash, QByteArrayLiteral("hash"));

        // Ids go on from the old ones: an id is never given twice.
        spool.begin();
        const qint64 next = spool.insert(newOrder("next", QStringLiteral("b@example.com"), 2000));
        spool.commit();
        QCOMPARE(next, qint64(8));
    }
    // Taken over once: opened again, it keeps the name it was given.
    QCOMPARE(Spool(file).token(), token);
}

void tst_ServiceChecks::tlsStream_data()
{
    QTest::addColumn<int>("piece");      // the client writes the request in records of so many bytes
    QTest::addColumn<int>("stopAfter");  // bytes of it, then the client drops the connection; -1: all
    QTest::addColumn<int>("replyBytes"); // the reply's body
    // The whole request is 81 bytes, so it fits in one record here; in the next row it takes 81 of
    // them.
    QTest::newRow("reply of 100 KiB") << 4096 << -1 << 100 * 1024;
    QTest::newRow("request a record a byte") << 1 << -1 << 2;
    // The first 59 bytes end after "Content-Length: ", so 60 cuts the headers between the two
    // digits of 16, and the server cannot take them for complete.
    QTest::newRow("client gone mid-request") << 4096 << 60 << 0;
}

// Asio's own TLS client against the stream, in one io_context. The
// stream is handed the first bytes of the ClientHello, as the service
// reads them; the server's socket takes little at a time, so a large reply
// waits for room on its way.
void tst_ServiceChecks::tlsStream()
{
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    using boost::system::error_code;
    using tcp = asio::ip::tcp;
    QFETCH(int, piece);
    QFETCH(int, stopAfter);
    QFETCH(int, replyBytes);

    QTemporaryDir dir;
    QString error;
    QVERIFY2(orbek::test::MakeTestCertificates(dir.path(), error), qPrintable(error));
    asio::io_context io;
    asio::ssl::context serverTls(asio::ssl::context::tls_server);
    serverTls.use_certificate_chain_file(dir.filePath(QStringLiteral("server.pem")).toStdString());
    serverTls.use_private_key_file(dir.filePath(QStringLiteral("server-key.pem")).toStdString(),
                                   asio::ssl::context::pem);
    asio::ssl::context clientTls(asio::ssl::context::tls_client);
    // Port 0 lets the system pick a free one, which local_endpoint tells the client. The blocking
    // connect may come before accept, since the kernel completes connections to a listening socket
    // by itself.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ssl::stream<tcp::socket> client(io, clientTls);
    client.next_layer().connect(acceptor.local_endpoint());
    client.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    tcp::socket accepted = acceptor.accept();
    accepted.set_option(asio::socket_base::send_buffer_size(4096));

    // The literal is broken after \x9f because a hex escape takes in every hex digit that follows,
    // and the e of the name is one. The body is 16 bytes, ş being two, and Content-Length counts
    // bytes.
    const std::string order = "{\"name\":\"Ay\xc5\x9f"
                              "e\"}";
    const std::string request = "POST /v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                                + std::to_string(order.size()) + "\r\n\r\n" + order;
    const std::size_t end = stopAfter < 0 ? request.size() : std::size_t(stopAfter);

    // Empty until the first bytes are read, for the stream takes them and the socket when it is
    // made. Like all that the handlers capture by reference, it must live until run_for returns.
    std::optional<orbek::service::TlsStream> server;
    std::array<char, 3> helloStart{};
    boost::beast::flat_buffer serverBuffer;
    http::request<http::string_body> received;
    http::response<http::string_body> reply{http::status::created, 11};
    // in_progress stands for a handler that has not run: a default error_code means success, and a
    // step never reached would pass for a good one.
    error_code serverError(asio::error::in_progress);
    error_code replyError(asio::error::in_progress);
    // This only starts the read; the handlers run inside run_for. Each step begins the next from
    // its own handler, from these three bytes through handshake and request to the reply, so a
    // failure ends the chain and stays in its error variable.
    asio::async_read(accepted, asio::buffer(helloStart), [&](error_code ec, std::size_t) {
        if (ec) {
            serverError = ec;
            return;
        }
        // The three bytes are gone from the socket, so without them the stream would miss the
        // start of the ClientHello and the handshake would fail. serverTls, which owns the native
        // handle, is declared earlier and outlives the stream.
        server.emplace(std::move(accepted), serverTls.native_handle(), std::string(helloStart.data(), 3));
        server->async_handshake([&](error_code shaken) {
            if (shaken) {
                serverError = shaken;
                return;
            }
            http::async_read(*server, serverBuffer, received, [&](error_code read, std::size_t) {
                serverError = read;
                if (read)
                    return;
                reply.body() = std::string(std::size_t(replyBytes), 'r');
                // Sets Content-Length from the body, so it must follow the line above. By it the
                // client knows where the reply ends while the connection stays open.
                reply.prepare_payload();
                http::async_write(*server, reply, [&](error_code written, std::size_t) { replyError = written; });
            });
        });
    });

    boost::beast::flat_buffer clientBuffer;
    http::response_parser<http::string_body> answer;
    answer.body_limit(1024 * 1024);
    error_code clientError(asio::error::in_progress);
    // The handler of one write calls sendFrom for the next, so two writes are never under way
    // together, which Asio's TLS stream forbids. It is a std::function because a lambda cannot
    // name itself, and it must outlive the run, being captured by reference.
    std::function<void(std::size_t)> sendFrom = [&](std::size_t at) {
        if (at == end) {
            if (stopAfter >= 0) { // done sending, without a close_notify
                // Closes the sending half of the TCP connection alone. A missing close_notify is
                // how TLS tells a cut from a proper end. The client has then done its part, so its
                // error is cleared.
                client.next_layer().shutdown(tcp::socket::shutdown_send);
                clientError = {};
                return;
            }
            http::async_read(client, clientBuffer, answer, [&](error_code ec, std::size_t) { clientError = ec; });
            return;
        }
        // min keeps a short last piece within end. at is captured by value, since the parameter is
        // gone when the handler runs.
        asio::async_write(client, asio::buffer(request.data() + at, std::min(std::size_t(piece), end - at)),
                          [&, at](error_code ec, std::size_t n) {
                              if (ec)
                                  clientError = ec;
                              else
                                  sendFrom(at + n);
                          });
    };
    // Asynchronous because the server runs in this same thread: a blocking handshake would wait
    // for an answer nobody could give.
    client.async_handshake(asio::ssl::stream_base::client, [&](error_code ec) {
        if (ec)
            clientError = ec;
        else
            sendFrom(0);
    });
    // Not a timed check: only how long to wait for a stream that hangs.
    io.run_for(std::chrono::seconds(30));

    // run_for returns as soon as no work is left. If it gave up after its 30 seconds instead, an
    // error still at in_progress fails the test here or below.
    QVERIFY2(!clientError, clientError.message().c_str());
    if (stopAfter >= 0) {
        QVERIFY2(serverError == asio::ssl::error::stream_truncated, serverError.message().c_str());
        return;
    }
    QVERIFY2(!serverError, serverError.message().c_str());
    QCOMPARE(received.target(), "/v1/orders");
    // Compared byte for byte, so ş must come through whole even when its two bytes travel in
    // separate records.
    QCOMPARE(received.body(), order);
    QVERIFY2(!replyError, replyError.message().c_str());
    QCOMPARE(answer.get().result_int(), 201);
    QCOMPARE(answer.get().body(), std::string(std::size_t(replyBytes), 'r'));
}

QTEST_GUILESS_MAIN(tst_ServiceChecks)
#include "tst_servicechecks.moc"
