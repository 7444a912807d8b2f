// orbek-order-service run as a process and spoken to over loopback.

#include "ServiceProcess.h"
#include "Spool.h"
#include "TestCertificates.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace orbek::test;
using orbek::service::OrderState;
using orbek::service::Spool;

// Named, not anonymous: a unity build includes this file into another,
// and the test class uses what is here.
namespace orderservicetest {

const QByteArray Json = "application/json";

// The order that is accepted, from which the refused ones are made by changing one field. The
// phone fields are twelve characters long, and the fax that is not given is twelve blanks; the
// programs are two lines parted by CR LF.
QJsonObject goodOrder()
{
    return QJsonObject{
        {QStringLiteral("referenceNumber"), QStringLiteral("12345")},
        {QStringLiteral("programs"), QStringLiteral("ZEV Muhasebe\r\nZEV Bordro")},
        {QStringLiteral("name"), QStringLiteral("Ayşe Yılmaz")},
        {QStringLiteral("landline"), QStringLiteral("0212 1234567")},
        {QStringLiteral("mobile"), QStringLiteral("0532 1234567")},
        {QStringLiteral("fax"), QStringLiteral("            ")},
        {QStringLiteral("email"), QStringLiteral("ayse@example.com")},
    };
}

// Equal objects give equal bytes, as QJsonObject keeps its members sorted by name. The tests that
// send the same key with the same body rely on that.
QByteArray body(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Changes one field of the good order, so that a refusal can be put down to that field. An
// Undefined value removes the member; another value replaces it or, for a name the order lacks
// such as "test", adds it.
QByteArray orderWith(const QString &field, const QJsonValue &value)
{
    QJsonObject o = goodOrder();
    if (value.isUndefined())
        o.remove(field);
    else
        o.insert(field, value);
    return body(o);
}

Headers orderHeaders(const QByteArray &key, const QByteArray &contentType = Json)
{
    return Headers{{"Content-Type", contentType}, {"Idempotency-Key", key}};
}

// The certificate a new TLS connection to `port` is shown; null when the
// handshake failed (`caPem` is the only authority trusted).
QSslCertificate servedCertificate(quint16 port, const QString &caPem)
{
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities by the test's own, so a certificate that this authority
    // did not sign makes the handshake fail and the result null.
    tls.setCaCertificates(QSslCertificate::fromPath(caPem));
    socket.setSslConfiguration(tls);
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(10000))
        return QSslCertificate();
    return socket.peerCertificate();
}

// QFile::copy does not write over an existing file, hence the removal first. For a moment there is
// no file, so the service may be told to read it again only after this has returned.
bool replaceFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// An order as it goes on the wire, for peers that send it their own way.
QByteArray rawOrder(const QByteArray &key)
{
    // The length is that of the UTF-8 bytes, which is more than the number of characters in a name
    // such as Ayşe. Asking for the connection to be closed gives readToClose its end after the
    // reply.
    const QByteArray json = body(goodOrder());
    return "POST /v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nIdempotency-Key: " + key
           + "\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
}

// A TLS peer past the handshake. Each piece written is a TLS record of its
// own.
std::unique_ptr<QSslSocket> tlsPeer(quint16 port)
{
    auto peer = std::make_unique<QSslSocket>();
    // These peers test how bytes arrive, not whom they come from, so they need no authority;
    // servedCertificate is the one that verifies.
    peer->setPeerVerifyMode(QSslSocket::VerifyNone);
    peer->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!peer->waitForEncrypted(10000))
        return nullptr;
    return peer;
}

// Pushes the piece out before returning. Were it left in the socket's buffer, the next piece could
// join it and go out in the same record. flush() gives false when it wrote nothing, and then the
// wait decides.
bool writeRecord(QSslSocket &peer, const QByteArray &piece)
{
    peer.write(piece);
    return peer.flush() || peer.waitForBytesWritten(5000);
}

// What the peer reads until the service closes the connection (the replies
// here end it); empty when it closed without a word.
QByteArray readToClose(QSslSocket &peer)
{
    QByteArray got;
    // Not a timed check: only how long to wait for a service that hangs.
    const QDeadlineTimer deadline(20000);
    // Waits in slices of 200 ms, so that a close or the deadline is noticed soon. When the
    // deadline ends the loop the socket is still connected, and the caller checks for that to tell
    // a hang from a close.
    while (peer.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        peer.waitForReadyRead(200);
        got += peer.readAll();
    }
    // Bytes that came together with the close may still be in the buffer when the loop ends.
    return got + peer.readAll();
}

// Makes the certificates in `dir`, has the requests sent through `service` trust their authority
// and gives the lines for the configuration. `dir` must be the service's own folder, as the lines
// name the files without a path. On failure the result is empty and `error` says why.
QString tlsLines(const QTemporaryDir &dir, ServiceProcess &service, QString &error)
{
    if (!MakeTestCertificates(dir.path(), error))
        return QString();
    service.useCaCertificate(dir.filePath(QStringLiteral("ca.pem")));
    return QStringLiteral("TlsCertificateFile=server.pem\nTlsKeyFile=server-key.pem");
}

} // namespace orderservicetest

using namespace orderservicetest;

// Tests of ordinary requests share one running service; those that need other settings, or stop,
// kill or fill the service, start their own in a folder of their own. On the shared one the spool
// grows from test to test, so keys must differ between tests and orders are looked up by id or
// counted before and after.
class tst_OrderService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exchange_data();
    void exchange();
    void testOrderIsStoredMarked();
    void sameKeySameBodyIsTheFirstAnswer();
    void sameKeyOtherBodyIsRefused();
    void sameKeyWhileWrittenIsConflictAndLockedSpoolIs503();
    void bounds_data();
    void bounds();
    void limitsCountTheForwardedClientOfTrustedProxies();
    void limitsIgnoreForwardedForOfOthers();
    void fullSpoolRefusesAndLosesNothingAcknowledged_data();
    void fullSpoolRefusesAndLosesNothingAcknowledged();
    void killedUnderLoadKeepsEveryAcknowledgedOrder();
    void tls();
    void hangUpReadsTheCertificateAgain_data();
    void hangUpReadsTheCertificateAgain();
    void tlsRequestInPieces_data();
    void tlsRequestInPieces();
    void fullConnectionsGiveWayToAnOrder_data();
    void fullConnectionsGiveWayToAnOrder();
    void refusedConfiguration_data();
    void refusedConfiguration();
    void listAndRetry();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceProcess> m_service; // limits out of the way
};

void tst_OrderService::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir().mkpath(m_dir.filePath(QStringLiteral("main")));
    m_service = std::make_unique<ServiceProcess>(m_dir.filePath(QStringLiteral("main")));
    QString error;
    QVERIFY2(m_service->start(QStringLiteral("OrdersPerAddressPerHour=1000\nOrdersPerHour=1000"), error),
             qPrintable(error));
}

void tst_OrderService::exchange_data()
{
    // Each row is one request and what must come back. The keys differ from row to row because the
    // service remembers them: a second use with another body would be answered with key-reused and
    // not with the error the row is about.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("contentType"); // empty: none
    QTest::addColumn<QByteArray>("key");         // "-": none
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QVariantMap>("reply"); // members the reply's JSON must have

    // Empty, as a new order's number is not known beforehand; exchange() checks the number itself
    // for each 201.
    const QVariantMap created;
    const QString orders = QStringLiteral("/v1/orders");
    // Builds the members expected of a refusal; `field` is left out for errors that belong to no
    // field of the order.
    const auto error = [](const char *code, const char *field = nullptr) {
        QVariantMap m{{QStringLiteral("error"), QString::fromLatin1(code)}};
        if (field)
            m.insert(QStringLiteral("field"), QString::fromLatin1(field));
        return m;
    };
    QTest::newRow("order") << QByteArray("POST") << orders << Json << QByteArray("row-1") << body(goodOrder()) << 201
                           << created;
    QTest::newRow("json with utf-8 charset")
        << QByteArray("POST") << orders << QByteArray("application/json; charset=utf-8") << QByteArray("row-2")
        << body(goodOrder()) << 201 << created;
    QTest::newRow("reference number unread")
        << QByteArray("POST") << orders << Json << QByteArray("row-3")
        << orderWith(QStringLiteral("referenceNumber"), QStringLiteral("Okunamadı")) << 201 << created;
    // 255 characters is the longest key taken; the row with 256 below holds the other side of the
    // bound.
    QTest::newRow("key of 255 characters")
        << QByteArray("POST") << orders << Json << QByteArray(255, 'k') << body(goodOrder()) << 201 << created;
    QTest::newRow("text/plain") << QByteArray("POST") << orders << QByteArray("text/plain") << QByteArray("row-5")
                                << body(goodOrder()) << 415 << error("unsupported-media-type");
    QTest::newRow("json in latin1") << QByteArray("POST") << orders << QByteArray("application/json; charset=latin1")
                                    << QByteArray("row-6") << body(goodOrder()) << 415
                                    << error("unsupported-media-type");
    QTest::newRow("no key") << QByteArray("POST") << orders << Json << QByteArray("-") << body(goodOrder()) << 400
                            << error("bad-idempotency-key");
    QTest::newRow("key of 256 characters") << QByteArray("POST") << orders << Json << QByteArray(256, 'k')
                                           << body(goodOrder()) << 400 << error("bad-idempotency-key");
    QTest::newRow("key with a blank") << QByteArray("POST") << orders << Json << QByteArray("row 9")
                                      << body(goodOrder()) << 400 << error("bad-idempotency-key");
    QTest::newRow("not json") << QByteArray("POST") << orders << Json << QByteArray("row-10")
                              << QByteArray("{\"name\":") << 400 << error("bad-json");
    QTest::newRow("json array") << QByteArray("POST") << orders << Json << QByteArray("row-11") << QByteArray("[]")
                                << 400 << error("bad-json");
    QTest::newRow("email missing") << QByteArray("POST") << orders << Json << QByteArray("row-12")
                                   << orderWith(QStringLiteral("email"), QJsonValue::Undefined) << 400
                                   << error("bad-json", "email");
    // A member that is missing or of the wrong JSON type is a bad-json with 400; a string whose
    // content is not acceptable gets 422 further down.
    QTest::newRow("name a number") << QByteArray("POST") << orders << Json << QByteArray("row-13")
                                   << orderWith(QStringLiteral("name"), 5) << 400 << error("bad-json", "name");
    QTest::newRow("test a string") << QByteArray("POST") << orders << Json << QByteArray("row-14")
                                   << orderWith(QStringLiteral("test"), QStringLiteral("true")) << 400
                                   << error("bad-json", "test");
    // The position counts from 1: in ayse@@example.com the first @ is the fifth character and the
    // second, the one too many, is the sixth.
    QVariantMap twoAts = error("invalid-email", "email");
    twoAts.insert(QStringLiteral("code"), 10);
    twoAts.insert(QStringLiteral("position"), 6);
    QTest::newRow("email with two at signs")
        << QByteArray("POST") << orders << Json << QByteArray("row-15")
        << orderWith(QStringLiteral("email"), QStringLiteral("ayse@@example.com")) << 422 << twoAts;
    QVariantMap noAt = error("invalid-email", "email");
    noAt.insert(QStringLiteral("code"), 1);
    noAt.insert(QStringLiteral("message"), QStringLiteral("Girilen email adresinde @ sembolü eksik"));
    QTest::newRow("email without at sign")
        << QByteArray("POST") << orders << Json << QByteArray("row-16")
        << orderWith(QStringLiteral("email"), QStringLiteral("ayse.example.com")) << 422 << noAt;
    QTest::newRow("bell in the name") << QByteArray("POST") << orders << Json << QByteArray("row-17")
                                      << orderWith(QStringLiteral("name"), QStringLiteral("Ayşe\aYılmaz")) << 422
                                      << error("invalid-field", "name");
    // Line breaks are refused in the name, while the good order's programs have one and are
    // accepted.
    QTest::newRow("line break in the name")
        << QByteArray("POST") << orders << Json << QByteArray("row-18")
        << orderWith(QStringLiteral("name"), QStringLiteral("Ayşe\nYılmaz")) << 422 << error("invalid-field", "name");
    QTest::newRow("tab in the programs") << QByteArray("POST") << orders << Json << QByteArray("row-19")
                                         << orderWith(QStringLiteral("programs"), QStringLiteral("ZEV\tBordro")) << 422
                                         << error("invalid-field", "programs");
    // "0212 123456" is one character short of the twelve that the good order's numbers have.
    QTest::newRow("phone of eleven") << QByteArray("POST") << orders << Json << QByteArray("row-20")
                                     << orderWith(QStringLiteral("landline"), QStringLiteral("0212 123456")) << 422
                                     << error("invalid-field", "landline");
    QTest::newRow("phone with a letter") << QByteArray("POST") << orders << Json << QByteArray("row-21")
                                         << orderWith(QStringLiteral("fax"), QStringLiteral("0212 123456x")) << 422
                                         << error("invalid-field", "fax");
    QTest::newRow("reference number with a blank")
        << QByteArray("POST") << orders << Json << QByteArray("row-22")
        << orderWith(QStringLiteral("referenceNumber"), QStringLiteral(" 12345")) << 422
        << error("invalid-field", "referenceNumber");
    QTest::newRow("GET orders") << QByteArray("GET") << orders << QByteArray() << QByteArray("-") << QByteArray() << 405
                                << error("method-not-allowed");
    QTest::newRow("another path") << QByteArray("POST") << QStringLiteral("/v1/order") << Json << QByteArray("row-24")
                                  << body(goodOrder()) << 404 << error("not-found");
    QTest::newRow("healthz") << QByteArray("GET") << QStringLiteral("/healthz") << QByteArray() << QByteArray("-")
                             << QByteArray() << 200
                             << QVariantMap{{QStringLiteral("spool"), QStringLiteral("writable")}};
    QTest::newRow("POST healthz") << QByteArray("POST") << QStringLiteral("/healthz") << Json << QByteArray("-")
                                  << QByteArray("{}") << 405 << error("method-not-allowed");
}

void tst_OrderService::exchange()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QVariantMap, reply);

    Headers headers;
    // An empty type or a key of "-" leaves the header out altogether, which is not the same
    // request as one with an empty header.
    if (!contentType.isEmpty())
        headers += {"Content-Type", contentType};
    if (key != "-")
        headers += {"Idempotency-Key", key};
    const HttpReply got = m_service->send(method, path, headers, body);
    QVERIFY2(got.status == status,
             qPrintable(QStringLiteral("%1 %2").arg(got.status).arg(QString::fromUtf8(got.body))));
    QCOMPARE(got.header("Content-Type"), QByteArray("application/json"));
    // A new order has a number above 0 and is told how long its key is kept. A refusal must carry
    // a message beside its code, and a plain 200 has neither.
    if (status == 201) {
        QVERIFY(got.json.value(QStringLiteral("order")).toInteger() > 0);
        QCOMPARE(got.header("Idempotency-Key-Retention"), QByteArray("604800"));
    } else if (status != 200) {
        QVERIFY(!got.json.value(QStringLiteral("message")).toString().isEmpty());
    }
    // Only the members a row names are compared, so a reply may hold more. The values are compared
    // as variants, where the number 10 from the JSON equals the row's int 10 although the integer
    // types differ.
    for (auto it = reply.cbegin(); it != reply.cend(); ++it)
        QCOMPARE(got.json.value(it.key()).toVariant(), it.value());
}

void tst_OrderService::testOrderIsStoredMarked()
{
    QJsonObject test = goodOrder();
    test.insert(QStringLiteral("test"), true);
    // An address of its own, unlike the good order's, so that the comparison below cannot be met
    // by another test's values.
    test.insert(QStringLiteral("email"), QStringLiteral("deneme@example.com"));
    const HttpReply got = m_service->send("POST", QStringLiteral("/v1/orders"), orderHeaders("test-1"), body(test));
    QCOMPARE(got.status, 201);
    const qint64 id = got.json.value(QStringLiteral("order")).toInteger();

    Spool spool(m_service->spoolFile());
    bool found = false;
    for (const auto &o : spool.list(OrderState::Pending)) {
        // The shared spool also holds the orders of the tests before; the id from the reply picks
        // out this one.
        if (o.id != id)
            continue;
        found = true;
        QVERIFY(o.order.test);
        QCOMPARE(o.order.entries.email, QStringLiteral("deneme@example.com"));
        QCOMPARE(o.order.entries.programs, QStringLiteral("ZEV Muhasebe\r\nZEV Bordro"));
        QCOMPARE(o.clientAddress, QStringLiteral("127.0.0.1"));
    }
    // The checks in the loop do not run when the order is missing, so without this the test would
    // pass on an empty list.
    QVERIFY(found);
}

void tst_OrderService::sameKeySameBodyIsTheFirstAnswer()
{
    const HttpReply first =
        m_service->send("POST", QStringLiteral("/v1/orders"), orderHeaders("again-1"), body(goodOrder()));
    QCOMPARE(first.status, 201);
    // Counted between the two requests. The same count after the second, together with the same
    // order number, shows that the repeat was answered from what is stored and added nothing.
    const size_t orders = Spool(m_service->spoolFile()).list(std::nullopt).size();
    const HttpReply second =
        m_service->send("POST", QStringLiteral("/v1/orders"), orderHeaders("again-1"), body(goodOrder()));
    QCOMPARE(second.status, 201);
    QCOMPARE(second.json.value(QStringLiteral("order")), first.json.value(QStringLiteral("order")));
    QCOMPARE(Spool(m_service->spoolFile()).list(std::nullopt).size(), orders);
}

void tst_OrderService::sameKeyOtherBodyIsRefused()
{
    QCOMPARE(m_service->send("POST", QStringLiteral("/v1/orders"), orderHeaders("other-1"), body(goodOrder())).status,
             201);
    // The key is known but the body differs: answering with the first order's number would tell
    // the client that the changed order had been taken.
    const HttpReply other = m_service->send("POST", QStringLiteral("/v1/orders"), orderHeaders("other-1"),
                                            orderWith(QStringLiteral("name"), QStringLiteral("Başka Biri")));
    QCOMPARE(other.status, 422);
    QCOMPARE(other.json.value(QStringLiteral("error")).toString(), QStringLiteral("key-reused"));
}

// While another holds the spool's lock the first request waits for it (up
// to the spool's busy timeout, 5 s) and is refused with 503; the second,
// with the same key, arrives meanwhile and is told the first is still
// being written.
void tst_OrderService::sameKeyWhileWrittenIsConflictAndLockedSpoolIs503()
{
    // Taken before the requests are sent, so that the first one is sure to meet the lock. The
    // health check below answers 503 for the same reason: the spool cannot be written.
    SpoolLock lock(m_service->spoolFile());
    QVERIFY(lock.ok());
    const auto [first, second] = m_service->sendTwo("POST", QStringLiteral("/v1/orders"), orderHeaders("locked-1"),
                                                    body(goodOrder()), body(goodOrder()));
    QCOMPARE(second.status, 409);
    QCOMPARE(second.json.value(QStringLiteral("error")).toString(), QStringLiteral("in-progress"));
    QCOMPARE(first.status, 503);
    QCOMPARE(first.json.value(QStringLiteral("error")).toString(), QStringLiteral("spool-unavailable"));
    QVERIFY(first.header("Retry-After").toInt() > 0);
    QCOMPARE(m_service->send("GET", QStringLiteral("/healthz")).status, 503);

    lock.release();
    const HttpReply retried =
        m_service->send("POST", QStringLiteral("/v1/orders"), orderHeaders("locked-1"), body(goodOrder()));
    // The refused request must leave no claim on its key. Were the key still held, this would be a
    // 409; were it stored as used, there would be an answer without an order behind it.
    QCOMPARE(retried.status, 201);
    QCOMPARE(m_service->send("GET", QStringLiteral("/healthz")).status, 200);
}

void tst_OrderService::bounds_data()
{
    QTest::addColumn<int>("headerPadding"); // bytes of one extra header's value
    QTest::addColumn<int>("programsLength");
    QTest::addColumn<int>("status");
    // 8 KiB is 8192 bytes, so a value of 8300 is over it alone, while 7000 leaves more than a
    // thousand for the other headers. For the body 16 KiB is 16384: 16500 letters are over it, and
    // 16000 leave room for the other fields, which take fewer than 200 bytes.
    QTest::newRow("header over 8 KiB") << 8300 << 10 << 431;
    QTest::newRow("header under 8 KiB") << 7000 << 10 << 201;
    QTest::newRow("body over 16 KiB") << 0 << 16500 << 413;
    QTest::newRow("body under 16 KiB") << 0 << 16000 << 201;
}

void tst_OrderService::bounds()
{
    QFETCH(int, headerPadding);
    QFETCH(int, programsLength);
    QFETCH(int, status);
    // A new key for each row: with one key, the second accepted row would be refused as a reuse
    // with another body.
    static int key = 0;
    Headers headers = orderHeaders("bounds-" + QByteArray::number(++key));
    if (headerPadding > 0)
        headers += {"X-Padding", QByteArray(headerPadding, 'p')};
    const HttpReply got = m_service->send("POST", QStringLiteral("/v1/orders"), headers,
                                          orderWith(QStringLiteral("programs"), QString(programsLength, u'P')));
    QVERIFY2(got.status == status, qPrintable(QStringLiteral("%1 %2").arg(got.status).arg(got.error)));
}

void tst_OrderService::limitsCountTheForwardedClientOfTrustedProxies()
{
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    QString error;
    QVERIFY2(
        service.start(QStringLiteral("TrustedProxies=127.0.0.1\nOrdersPerAddressPerHour=2\nOrdersPerHour=3"), error),
        qPrintable(error));
    const auto post = [&](const QByteArray &key, const QByteArray &client) {
        Headers h = orderHeaders(key);
        h += {"X-Forwarded-For", client};
        return service.send("POST", QStringLiteral("/v1/orders"), h, body(goodOrder()));
    };
    QCOMPARE(post("a1", "203.0.113.1").status, 201);
    QCOMPARE(post("a2", "203.0.113.1").status, 201);
    // The third order from this address, over its limit of 2, while the service as a whole has
    // taken only 2 of its 3.
    const HttpReply overAddress = post("a3", "203.0.113.1");
    QCOMPARE(overAddress.status, 429);
    const int wait = overAddress.header("Retry-After").toInt();
    // The limit covers an hour, so a wait beyond 3600 seconds cannot be right, and one of 0 would
    // send the client back too early.
    QVERIFY2(wait > 0 && wait <= 3600, overAddress.header("Retry-After").constData());
    QCOMPARE(post("b1", "203.0.113.2").status, 201);
    // This address has one order of its two, so the refusal can come only from the total: a1, a2
    // and b1 are the three.
    QCOMPARE(post("b2", "203.0.113.2").status, 429); // all three of the hour are taken
    // A replay is no new order: it is answered, whatever the limits.
    QCOMPARE(post("a1", "203.0.113.1").status, 201);

    Headers forwarded{{"X-Forwarded-For", "203.0.113.1"}};
    // A request the trusted proxy passes on from an outside client gets a 404, as if there were no
    // such path; the same request made directly from loopback is answered.
    QCOMPARE(service.send("GET", QStringLiteral("/metrics"), forwarded).status, 404);
    const HttpReply metrics = service.send("GET", QStringLiteral("/metrics"));
    QCOMPARE(metrics.status, 200);
    // The sums follow from the posts above: a1, a2 and b1 were accepted, the second a1 was a
    // replay, and a3 and b2 were refused. A replay adds to neither of the other two counts.
    QVERIFY2(metrics.body.contains("orbek_orders_accepted_total 3\n"), metrics.body.constData());
    QVERIFY(metrics.body.contains("orbek_orders_replayed_total 1\n"));
    QVERIFY(metrics.body.contains("orbek_orders_refused_total{reason=\"rate_limited\"} 2\n"));
    QVERIFY(metrics.body.contains("orbek_orders{state=\"pending\"} 3\n"));

    // A restart remembers the hour.
    service.stop();
    // The total is raised to 30 so that the two limits can be told apart after the restart. With 3
    // both posts would be refused; now a4 is refused for its address alone, and c1 shows that a
    // new address still gets through.
    QVERIFY2(
        service.start(QStringLiteral("TrustedProxies=127.0.0.1\nOrdersPerAddressPerHour=2\nOrdersPerHour=30"), error),
        qPrintable(error));
    QCOMPARE(post("a4", "203.0.113.1").status, 429);
    QCOMPARE(post("c1", "203.0.113.3").status, 201);
}

void tst_OrderService::limitsIgnoreForwardedForOfOthers()
{
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    QString error;
    QVERIFY2(service.start(QStringLiteral("TrustedProxies=10.0.0.0/8\nOrdersPerAddressPerHour=2"), error),
             qPrintable(error));
    const auto post = [&](const QByteArray &key, const QByteArray &client) {
        Headers h = orderHeaders(key);
        h += {"X-Forwarded-For", client};
        return service.send("POST", QStringLiteral("/v1/orders"), h, body(goodOrder()));
    };
    QCOMPARE(post("x1", "203.0.113.1").status, 201);
    QCOMPARE(post("x2", "203.0.113.2").status, 201);
    QCOMPARE(post("x3", "203.0.113.3").status, 429);
    // Loopback's own word is not a proxy's: /metrics stays its own.
    Headers forwarded{{"X-Forwarded-For", "203.0.113.1"}};
    QCOMPARE(service.send("GET", QStringLiteral("/metrics"), forwarded).status, 200);
}

// The spool's file may grow only so far (as on a full disk: the writes
// fail with EFBIG). Orders are posted until one is refused; after a restart
// without the bound every order that got 201 is in the spool.
void tst_OrderService::fullSpoolRefusesAndLosesNothingAcknowledged_data()
{
    QTest::addColumn<bool>("smallFileSystem"); // else a file size limit on the process
    QTest::newRow("file size limit") << false;
    QTest::newRow("a file system that fills") << true;
}

void tst_OrderService::fullSpoolRefusesAndLosesNothingAcknowledged()
{
    QFETCH(bool, smallFileSystem);
    QTemporaryDir top;
    QString spoolDir = top.path();
    // Handed to start(), so that the limit falls on the service and not on the test itself, which
    // goes on writing files of its own. 256 KiB is the same room that the small file system has.
    std::function<void()> bounded = [] {
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    // Declared after `top` and before the service, so at the end the service goes first, then the
    // mount, then the folder. In another order the unmounting would find the file system in use,
    // or the folder could not be removed.
    auto unmount = qScopeGuard([&] {
        if (smallFileSystem)
            QProcess::execute(QStringLiteral("umount"), {spoolDir});
    });
    if (smallFileSystem) {
        spoolDir = top.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(spoolDir));
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=256k"), QStringLiteral("tmpfs"), spoolDir})
            != 0) {
            // Nothing was mounted, and clearing the flag keeps the guard from unmounting. QSKIP
            // returns from the function, so this has to come before it.
            smallFileSystem = false;
            QSKIP("mounting a small file system needs root; scripts/test.sh runs the tests as root");
        }
        // The small file system is the bound in this row; with the size limit on top, it would not
        // be clear which of the two refused the order.
        bounded = nullptr;
    }
    ServiceProcess service(spoolDir);
    QString error;
    QVERIFY2(service.start(QString(), error, bounded), qPrintable(error));
    QMap<qint64, QString> acknowledged; // id -> e-mail
    HttpReply refused;
    // A reply starts with status 0, so the loop runs until an answer other than 201 is kept in
    // `refused`, or 200 orders have gone in.
    for (int i = 0; i < 200 && refused.status == 0; ++i) {
        // An e-mail of its own for each order: comparing it after the restart shows that the right
        // content is stored under the id, not merely that the id exists.
        const QString email = QStringLiteral("full%1@example.com").arg(i);
        const HttpReply got =
            service.send("POST", QStringLiteral("/v1/orders"), orderHeaders("full-" + QByteArray::number(i)),
                         orderWith(QStringLiteral("email"), email));
        if (got.status == 201)
            acknowledged.insert(got.json.value(QStringLiteral("order")).toInteger(), email);
        else
            refused = got;
    }
    QCOMPARE(refused.status, 503);
    QVERIFY(refused.header("Retry-After").toInt() > 0);
    // With no order acknowledged, the comparison at the end would have nothing to check and would
    // pass.
    QVERIFY(!acknowledged.isEmpty());
    QCOMPARE(service.send("GET", QStringLiteral("/healthz")).status, 503);

    service.kill();
    // The maker makes room; then every acknowledged order is there.
    if (smallFileSystem)
        QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                                   {QStringLiteral("-o"), QStringLiteral("remount,size=8m"), spoolDir}),
                 0);
    // Started without the bound this time, as the spool must be able to grow again for the health
    // check at the end to answer 200.
    QVERIFY2(service.start(QString(), error), qPrintable(error));
    QMap<qint64, QString> spooled;
    for (const auto &o : Spool(service.spoolFile()).list(std::nullopt))
        spooled.insert(o.id, o.order.entries.email);
    // Goes through the acknowledged orders and not through the spool: an order in the spool that
    // the client got no 201 for is no fault here. A lost one reads as an empty string and fails.
    for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it)
        QCOMPARE(spooled.value(it.key()), it.value());
    QCOMPARE(service.send("GET", QStringLiteral("/healthz")).status, 200);
}

// kill -9 while orders keep coming: each one answered 201 before the
// kill is in the spool after a restart.
void tst_OrderService::killedUnderLoadKeepsEveryAcknowledgedOrder()
{
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    QString error;
    QVERIFY2(service.start(QStringLiteral("OrdersPerAddressPerHour=1000"), error), qPrintable(error));
    constexpr int Orders = 300;
    constexpr int KillAfter = 60; // acknowledged orders
    QMap<qint64, QString> acknowledged;
    int finished = 0;
    QEventLoop loop;
    // The requests are all begun before the loop runs, so that many are under way when the kill
    // comes.
    for (int i = 0; i < Orders; ++i) {
        const QString email = QStringLiteral("load%1@example.com").arg(i);
        QNetworkReply *reply =
            service.begin("POST", QStringLiteral("/v1/orders"), orderHeaders("load-" + QByteArray::number(i)),
                          orderWith(QStringLiteral("email"), email));
        // `reply` and `email` are captured by value because they end with each turn of the for
        // loop; the counters, the map and the loop object outlive the replies handled in
        // loop.exec() and are taken by reference.
        connect(reply, &QNetworkReply::finished, &loop, [&, reply, email] {
            const HttpReply got = service.finish(reply);
            if (got.status == 201)
                acknowledged.insert(got.json.value(QStringLiteral("order")).toInteger(), email);
            // The test for 201 makes the kill happen once. After it the remaining requests fail
            // and the map may stay at 60, so its size alone would match again for each of them.
            // Replies already on their way can still raise it above 60.
            if (acknowledged.size() == KillAfter && got.status == 201)
                service.crash();
            // Failed requests count as well; otherwise the loop would wait for replies that the
            // killed service cannot send.
            if (++finished == Orders)
                loop.quit();
        });
    }
    loop.exec();
    // Below 300 means that the kill cut off part of the load. With all of them acknowledged,
    // nothing would have been under way and the test would show nothing.
    QVERIFY2(acknowledged.size() >= KillAfter && acknowledged.size() < Orders,
             qPrintable(QString::number(acknowledged.size())));
    service.kill(); // reaped

    QVERIFY2(service.start(QStringLiteral("OrdersPerAddressPerHour=1000"), error), qPrintable(error));
    QMap<qint64, QString> spooled;
    for (const auto &o : Spool(service.spoolFile()).list(std::nullopt))
        spooled.insert(o.id, o.order.entries.email);
    for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it)
        QCOMPARE(spooled.value(it.key()), it.value());
}

void tst_OrderService::tls()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(MakeTestCertificates(dir.path(), error), qPrintable(error));
    ServiceProcess service(dir.path());
    service.useCaCertificate(dir.filePath(QStringLiteral("ca.pem")));
    QVERIFY2(service.start(QStringLiteral("TlsCertificateFile=server.pem\nTlsKeyFile=server-key.pem"), error),
             qPrintable(error));
    const HttpReply first =
        service.send("POST", QStringLiteral("/v1/orders"), orderHeaders("tls-1"), body(goodOrder()));
    QVERIFY2(first.status == 201, qPrintable(first.error));
    // The same key and body over TLS must give the first order's number, as over plain HTTP.
    const HttpReply again =
        service.send("POST", QStringLiteral("/v1/orders"), orderHeaders("tls-1"), body(goodOrder()));
    QCOMPARE(again.status, 201);
    QCOMPARE(again.json.value(QStringLiteral("order")), first.json.value(QStringLiteral("order")));
}

void tst_OrderService::hangUpReadsTheCertificateAgain_data()
{
    QTest::addColumn<bool>("newCertificate");
    QTest::addColumn<bool>("newKey");
    QTest::addColumn<bool>("served"); // the new certificate is served after the signal
    QTest::addColumn<QString>("logged");

    // The log line is what the test waits for. The two rows where the old certificate stays give
    // only its beginning, as the reason that follows differs.
    QTest::newRow("a renewed certificate and key") << true << true << true << "TLS certificate and key read again";
    QTest::newRow("a certificate without its key") << true << false << false << "TLS certificate kept: ";
    QTest::newRow("the certificate removed") << false << false << false << "TLS certificate kept: ";
}

// A renewed certificate is taken on SIGHUP, by new connections, with no
// restart; one that does not hold leaves the old one served, and says so.
void tst_OrderService::hangUpReadsTheCertificateAgain()
{
    QFETCH(bool, newCertificate);
    QFETCH(bool, newKey);
    QFETCH(bool, served);
    QFETCH(QString, logged);

    QTemporaryDir dir;
    QString error;
    QVERIFY2(MakeTestCertificates(dir.path(), error), qPrintable(error));
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    const QString certificate = dir.filePath(QStringLiteral("server.pem"));
    const QString key = dir.filePath(QStringLiteral("server-key.pem"));
    const QString renewed = dir.filePath(QStringLiteral("renewed"));
    QVERIFY(QDir().mkpath(renewed));
    // Signed by the same authority as the first certificate, so the client accepts either one.
    // Which of them is served is then settled by comparing the certificates, not by whether the
    // handshake succeeds.
    QVERIFY2(MakeServerCertificate(renewed, ca, dir.filePath(QStringLiteral("ca-key.pem")), error), qPrintable(error));

    ServiceProcess service(dir.path());
    service.useCaCertificate(ca);
    QVERIFY2(service.start(QStringLiteral("TlsCertificateFile=server.pem\nTlsKeyFile=server-key.pem"), error),
             qPrintable(error));
    const QSslCertificate before = servedCertificate(service.port(), ca);
    QVERIFY(!before.isNull());
    // Shows that the file's certificate is the one served at first, so that a difference later
    // comes from the signal.
    QCOMPARE(before, QSslCertificate::fromPath(certificate).value(0));

    if (newCertificate)
        QVERIFY(replaceFile(renewed + QStringLiteral("/server.pem"), certificate));
    else
        QVERIFY(QFile::remove(certificate));
    // In the second row the new certificate stands beside the old key. The two do not belong
    // together, and the service must go on with the pair it has loaded.
    if (newKey)
        QVERIFY(replaceFile(renewed + QStringLiteral("/server-key.pem"), key));
    service.hangUp();
    // A signal is handled at some time after it was sent. Connecting before the log line appears
    // could still be shown the old certificate in the row that expects the new one.
    QTRY_VERIFY2_WITH_TIMEOUT(service.stderrText().contains(logged), qPrintable(service.stderrText()), 30000);

    const QSslCertificate after = servedCertificate(service.port(), ca);
    QVERIFY(!after.isNull());
    // Where the change is refused, the expected certificate is the one seen before the signal and
    // not the one in the file, which by then is another or gone.
    const QSslCertificate expected =
        served ? QSslCertificate::fromPath(renewed + QStringLiteral("/server.pem")).value(0) : before;
    QVERIFY(!expected.isNull());
    QCOMPARE(after, expected);
    // An order after the signal shows that the service still does its work in each of the three
    // cases, not just the handshake.
    const HttpReply order =
        service.send("POST", QStringLiteral("/v1/orders"), orderHeaders("hup-1"), body(goodOrder()));
    QVERIFY2(order.status == 201, qPrintable(QStringLiteral("%1 %2").arg(order.status).arg(order.error)));
}

// Over TLS, a request that comes a record at a time (past the handshake)
// is served while it is whole within 10 s; one that is not is closed
// without a reply.
void tst_OrderService::tlsRequestInPieces_data()
{
    QTest::addColumn<int>("pieces");  // the request in so many records
    QTest::addColumn<int>("pauseMs"); // between them
    QTest::addColumn<int>("sent");    // pieces sent before the peer stops
    QTest::addColumn<QByteArray>("reply");
    // Four pieces have three pauses of 1000 ms between them, hence three seconds, well within the
    // 10 s allowed.
    QTest::newRow("four records over three seconds") << 4 << 1000 << 4 << QByteArray("HTTP/1.1 201 ");
    // 0 stands for the length of the request, which is not known until the test has built it; the
    // number of pieces sent is set along with it.
    QTest::newRow("a record for each byte") << 0 << 0 << 0 << QByteArray("HTTP/1.1 201 ");
    // Cut in two, and only the first half is sent. An empty reply in this column means that the
    // connection must close without a byte.
    QTest::newRow("not whole within 10 s") << 2 << 0 << 1 << QByteArray();
}

void tst_OrderService::tlsRequestInPieces()
{
    QFETCH(int, pieces);
    QFETCH(int, pauseMs);
    QFETCH(int, sent);
    QFETCH(QByteArray, reply);
    QTemporaryDir dir;
    QString error;
    ServiceProcess service(dir.path());
    const QString lines = tlsLines(dir, service, error);
    QVERIFY2(!lines.isEmpty(), qPrintable(error));
    QVERIFY2(service.start(lines, error), qPrintable(error));

    // The row's name serves as the key, with its blanks replaced, since a key with a blank is
    // refused with 400.
    const QByteArray request = rawOrder(QByteArray(QTest::currentDataTag()).replace(' ', '-'));
    if (pieces == 0) // one byte each
        pieces = sent = int(request.size());
    // Rounded up, so that the pieces together cover the request: 301 bytes in 4 pieces give 304 /
    // 4 = 76, sent as 76, 76, 76 and 73. Rounded down, the last byte would be left out and the
    // request would stay incomplete.
    const qsizetype size = (request.size() + pieces - 1) / pieces;
    std::unique_ptr<QSslSocket> peer = tlsPeer(service.port());
    QVERIFY(peer);
    for (int i = 0; i < sent; ++i) {
        if (i > 0 && pauseMs > 0)
            QTest::qWait(pauseMs);
        QVERIFY(writeRecord(*peer, request.mid(i * size, size)));
    }
    const QByteArray got = readToClose(*peer);
    QVERIFY2(peer->state() != QAbstractSocket::ConnectedState, "the service kept the connection open");
    // With no reply expected, the peer must have read nothing at all; otherwise the start of the
    // status line is enough.
    QVERIFY2(reply.isEmpty() ? got.isEmpty() : got.startsWith(reply), got.constData());
}

void tst_OrderService::fullConnectionsGiveWayToAnOrder_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("begun");              // with TLS: past the handshake, half an order sent
    QTest::addColumn<QString>("midRequestLimit"); // TLS connections mid-request; empty: as built
    QTest::addColumn<QString>("logged");
    // The log names the bound that made the room, which tells the rows with MaxConnections from
    // the one with the bound on TLS connections mid-request.
    const QString full = QStringLiteral("MaxConnections (5) reached");
    QTest::newRow("plain") << false << false << QString() << full;
    QTest::newRow("tls") << true << false << QString() << full;
    QTest::newRow("tls, requests begun") << true << true << QString() << full;
    // MaxConnections out of the way: the bound on TLS connections mid-request
    // makes the room.
    QTest::newRow("tls, mid-request bound")
        << true << true << QStringLiteral("5")
        << QStringLiteral("5 TLS connections in their handshake or request: the ones at it longest are closed");
}

// Every place taken by peers that say nothing (or, with TLS, half a record
// header, or half an order past the handshake): an order is still taken at
// once, and only the oldest of them gives way for it.
void tst_OrderService::fullConnectionsGiveWayToAnOrder()
{
    QFETCH(bool, tls);
    QFETCH(bool, begun);
    QFETCH(QString, midRequestLimit);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    QString error;
    ServiceProcess service(dir.path());
    // In the last row MaxConnections is not set to 5, so that the other bound is reached first.
    QString lines = midRequestLimit.isEmpty() ? QStringLiteral("MaxConnections=5") : QString();
    if (tls) {
        lines += QLatin1Char('\n') + tlsLines(dir, service, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    const QByteArray limit = midRequestLimit.toLatin1();
    // The variable is set through start(), as the file size limit is in the test of the full
    // spool. An empty value leaves it unset, and the service keeps the bound it was built with.
    QVERIFY2(service.start(lines, error,
                           [limit] {
                               if (!limit.isEmpty())
                                   ::setenv("ORBEK_SERVICE_TEST_TLS_MID_REQUEST", limit.constData(), 1);
                           }),
             qPrintable(error));
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 5; ++i) {
        if (begun) {
            std::unique_ptr<QSslSocket> peer = tlsPeer(service.port());
            QVERIFY(peer);
            // Forty bytes end inside the Host line: the request line takes 26 with its line break,
            // and 14 more follow. The service has the start of a request and waits for the rest.
            QVERIFY(writeRecord(*peer, rawOrder("begun").left(40)));
            silent.push_back(std::move(peer));
            continue;
        }
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, service.port());
        QVERIFY(silent.back()->waitForConnected(5000));
        if (tls) {
            // Two of the five bytes of a TLS record header: enough for the service to have
            // received something, too little for a handshake to begin. The length is given, so the
            // bytes are not taken as a C string.
            silent.back()->write("\x16\x03", 2);
            QVERIFY(silent.back()->waitForBytesWritten(5000));
        }
    }
    // With five places taken this is the sixth connection, and it can be served only if one of the
    // silent peers gives way.
    const HttpReply order =
        service.send("POST", QStringLiteral("/v1/orders"), orderHeaders("full-1"), body(goodOrder()));
    QVERIFY2(order.status == 201, qPrintable(QStringLiteral("%1 %2").arg(order.status).arg(order.error)));
    // The close may have been noticed already, and waitForDisconnected gives false on a socket
    // that is not connected, so the state is looked at first.
    QVERIFY(silent[0]->state() == QAbstractSocket::UnconnectedState || silent[0]->waitForDisconnected(5000));
    // A socket learns of a close through the event loop. Without this, one of the other four could
    // still say it was connected after the service had cut it.
    QCoreApplication::processEvents();
    for (int i = 1; i < 5; ++i)
        QVERIFY2(silent[size_t(i)]->state() == QAbstractSocket::ConnectedState, qPrintable(QString::number(i)));
    const HttpReply metrics = service.send("GET", QStringLiteral("/metrics"));
    // One connection cut in all: the order took the place of the oldest peer, and asking for the
    // metrics cost no other peer its own.
    QVERIFY2(metrics.body.contains("\norbek_connections_cut_total 1\n"), metrics.body.constData());
    QVERIFY2(service.stderrText().contains(logged), qPrintable(service.stderrText()));
}

void tst_OrderService::refusedConfiguration_data()
{
    QTest::addColumn<QString>("serviceLines");
    QTest::addColumn<QString>("accountLines"); // empty: the usual account
    // The name that must be in the error message. For a key without a certificate it is the
    // missing setting that is named, not the one given.
    QTest::addColumn<QString>("key");

    QTest::newRow("Listen without a port") << QStringLiteral("Listen=127.0.0.1") << QString() << "Listen";
    QTest::newRow("Listen to a name") << QStringLiteral("Listen=localhost:8080") << QString() << "Listen";
    // One above 65535, the largest port there is.
    QTest::newRow("port too large") << QStringLiteral("Listen=127.0.0.1:65536") << QString() << "Listen";
    QTest::newRow("no orders an hour") << QStringLiteral("OrdersPerHour=0") << QString() << "OrdersPerHour";
    QTest::newRow("connections in words") << QStringLiteral("MaxConnections=ten") << QString() << "MaxConnections";
    QTest::newRow("misspelt key") << QStringLiteral("OrdersPerAdressPerHour=5") << QString()
                                  << "OrdersPerAdressPerHour";
    // An IPv4 address has 32 bits, so 33 is the first prefix length that cannot be.
    QTest::newRow("proxy prefix too long")
        << QStringLiteral("TrustedProxies=10.0.0.0/33") << QString() << "TrustedProxies";
    QTest::newRow("key without certificate")
        << QStringLiteral("TlsKeyFile=key.pem") << QString() << "TlsCertificateFile";
    QTest::newRow("certificate not there") << QStringLiteral("TlsCertificateFile=nosuch.pem\nTlsKeyFile=nosuch-key.pem")
                                           << QString() << "TlsCertificateFile";
    QTest::newRow("spool folder not there")
        << QStringLiteral("SpoolFile=nosuch/orders.sqlite") << QString() << "SpoolFile";
    QTest::newRow("account without mailbox")
        << QString() << QStringLiteral("MailServerHost=127.0.0.1:2525") << "MakerMailbox";
    // The delivery's secret is read at the start, not at the first order.
    QTest::newRow("account's password file not there")
        << QString()
        << QStringLiteral("MakerMailbox=maker@example.com\nMailServerHost=127.0.0.1:1\nPasswordFile=nosuch-password")
        << "PasswordFile";
    // The customer's road to this service would hand every order back to it.
    QTest::newRow("account that sends through the service itself")
        << QString() << QStringLiteral("SendVia=service\nOrderServiceUrl=https://siparis.example/") << "SendVia";
}

void tst_OrderService::refusedConfiguration()
{
    QFETCH(QString, serviceLines);
    QFETCH(QString, accountLines);
    QFETCH(QString, key);
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    QString file = service.writeConfig(serviceLines);
    if (!accountLines.isEmpty()) {
        // Written over the file from writeConfig, as the account is what the row changes. The
        // [OrderService] part is kept usable, so that the refusal can come only from the account
        // lines.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QStringLiteral("[OrderService]\nListen=127.0.0.1:0\n%1\nSpoolFile=%2\n[MailAccount]\n%3\n")
                      .arg(serviceLines, service.spoolFile(), accountLines)
                      .toUtf8());
    }
    // The program must end by itself with code 2; a configuration that was accepted would leave
    // the service running.
    const ProgramRun run = RunProgram({QStringLiteral("--config"), file});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.stderrText.contains(key), qPrintable(run.stderrText));
    QVERIFY2(run.stderrText.contains(file), qPrintable(run.stderrText));
    // One line break means one line in the error output: the setting and the file are named
    // together, with nothing else around them.
    QCOMPARE(run.stderrText.count(QLatin1Char('\n')), 1);
}

void tst_OrderService::listAndRetry()
{
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    const QString config = service.writeConfig(QString());
    // No service is started in this test. The orders are written into the spool directly, and the
    // program's options are then run on the same file.
    qint64 failedId = 0;
    {
        // The block closes the spool before the program opens the file in a process of its own.
        Spool spool(service.spoolFile());
        orbek::service::NewOrder order;
        order.idempotencyKey = "list-1";
        order.bodyHash = "h";
        order.order.entries.email = QStringLiteral("ayse@example.com");
        order.clientAddress = QStringLiteral("203.0.113.1");
        order.receivedAt = 1797590096000; // 2026-12-18T10:34:56Z
        spool.begin();
        spool.insert(order);
        // The second order differs by its key alone. In a new spool the two get the numbers 1 and
        // 2, and the second is the one marked as failed.
        order.idempotencyKey = "list-2";
        failedId = spool.insert(order);
        spool.commit();
        spool.markFailed(failedId, QStringLiteral("550 5.1.1 no such mailbox"));
    }
    const QStringList configArg{QStringLiteral("--config"), config};
    ProgramRun run = RunProgram(
        configArg + QStringList{QStringLiteral("--list"), QStringLiteral("--state"), QStringLiteral("failed")});
    QCOMPARE(run.exitCode, 0);
    // The columns are the number, the time received in UTC, the e-mail, the state, the attempts
    // and the last error. markFailed counts as an attempt, hence the 1; the order that is still
    // pending must not be listed.
    QCOMPARE(run.stdoutText, QStringLiteral("2\t2026-12-18T10:34:56Z\tayse@example.com\tfailed\t1\t550 5.1.1 no such "
                                            "mailbox\n"));
    run = RunProgram(configArg + QStringList{QStringLiteral("--retry"), QString::number(failedId)});
    QCOMPARE(run.exitCode, 0);
    run = RunProgram(configArg + QStringList{QStringLiteral("--list")});
    // Both orders are listed as pending with no attempts: the retry sets the count back to 0 as
    // well as the state, so the order is like one that was not tried yet.
    QCOMPARE(run.stdoutText.count(QStringLiteral("\tpending\t0\t")), 2);
    run = RunProgram(configArg + QStringList{QStringLiteral("--retry"), QString::number(failedId)});
    QCOMPARE(run.exitCode, 1); // no longer failed
}

QTEST_GUILESS_MAIN(tst_OrderService)
#include "tst_orderservice.moc"
