// The order service road against the project's own order service,
// orbek-order-service, run with a spool of its own: each answer of the
// exchange as the road reads it, with what the spool then holds; lost
// answers through a proxy that loses them, asked again with the same key,
// one mail reaching the maker's mailbox (Postfix, when the tests run as
// root); and "orbek --check-account" (--send-test) on a service-only
// account.
#include "HostCommand.h"
#include "MailDispatch.h"
#include "MailRoads.h"
#include "OrderPost.h"
#include "OrderServicePeer.h"
#include "OrderServiceRoad.h"
#include "SmtpClient.h"
#include "Spool.h"
#include "SquidProxy.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace orbek;
using namespace orbek::test;

Q_DECLARE_METATYPE(orbek::RoadStage)

// Named, not anonymous: a unity build includes this file into another,
// and the test class uses what is here.
namespace serviceroadtest {

const QString Road = QStringLiteral("ZEV sipariş hizmeti (127.0.0.1): ");

OrderPost orderOf(const QString &email)
{
    OrderPost order;
    order.entries.programs = QStringLiteral("ÖN MUHASEBE\r\nÇEK-SENET");
    order.entries.name = QStringLiteral("Şükrü Çağlayan");
    order.entries.landline = QStringLiteral("0212 5551234");
    order.entries.mobile = QString(12, QLatin1Char(' '));
    order.entries.fax = QString(12, QLatin1Char(' '));
    order.entries.email = email;
    order.referenceNumber = QStringLiteral("12345");
    order.idempotencyKey = NewIdempotencyKey();
    return order;
}

// The mail road that follows the service in SendVia: whether it was given
// the order.
class FollowingRoad : public MailRoad
{
public:
    explicit FollowingRoad(int &deliveries) : m_deliveries(deliveries) {}
    QString name() const override { return QStringLiteral("Microsoft Graph (graph.test)"); }
    void deliver(const MailMessage &) override { ++m_deliveries; }
    void abort() override {}

private:
    int &m_deliveries;
};

// An account of "SendVia=service, graph" to `url`, the Graph road a
// stand-in that counts what it is given.
class ServiceThenGraph
{
public:
    // `proxy`: none when empty, else that proxy (its port on loopback);
    // `caCertificates`: CaFile's.
    explicit ServiceThenGraph(const QString &url, quint16 proxy = 0, const QByteArray &caCertificates = {})
    {
        m_account.sendVia = {MailRoadKind::Service, MailRoadKind::Graph};
        m_account.orderServiceUrl = url;
        m_account.proxy.kind = proxy ? ProxySetting::Kind::Http : ProxySetting::Kind::None;
        m_account.proxy.host = QStringLiteral("127.0.0.1");
        m_account.proxy.port = proxy;
        m_account.caCertificates = caCertificates;
        m_previous = InstallGraphRoadMaker(
            [this](const MailAccount &) { return std::make_unique<FollowingRoad>(graphDeliveries); });
        m_roads = RoadsInOrder(m_account, m_smtp, m_tokens);
        InstallGraphRoadMaker(m_previous);
    }

    // The service's failure when the order did not reach it, empty when it
    // did; `stage` of the failure that ended the delivery.
    QString deliver(const OrderPost &order, RoadStage &stage)
    {
        try {
            m_roads.deliver(MailMessage(), &order);
        } catch (const MailRoadError &e) {
            stage = e.stage();
            return m_roads.failureText();
        }
        return m_roads.failures().value(0);
    }

    int graphDeliveries = 0;

private:
    MailAccount m_account;
    SmtpClient m_smtp;
    OAuthTokenSource m_tokens;
    GraphRoadMaker m_previous;
    RoadsInOrder m_roads;
};

// How often the service refused a request as the same key's still being
// written (409), from its /metrics; -1 when it could not be read.
int inProgressRefusals(QNetworkAccessManager &network, quint16 port)
{
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    reply->deleteLater();
    static const QRegularExpression line(
        QStringLiteral("^orbek_orders_refused_total\\{reason=\"in_progress\"\\} (\\d+)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(reply->readAll()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace serviceroadtest

using namespace serviceroadtest;

class TestOrderServiceRoad : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<MakerMailbox> m_mailbox;     // none unless root
    std::unique_ptr<OrderServicePeer> m_service; // limits out of the way
    // The same, delivering to m_mailbox; kept apart from the spool locks of
    // the other tests, which would hold up its delivery.
    std::unique_ptr<OrderServicePeer> m_delivering;

    QString newFolder()
    {
        static int serial = 0;
        const QString folder = m_dir.filePath(QStringLiteral("peer-%1").arg(++serial));
        QDir().mkpath(folder);
        return folder;
    }

    QString writeAccount(const QString &lines)
    {
        static int serial = 0;
        const QString file = m_dir.filePath(QStringLiteral("account-%1.ini").arg(++serial));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(lines.toUtf8());
        return file;
    }

    struct Run
    {
        int exitCode = -1;
        QString out, err;
    };

    // orbek --check-account as a maker runs it: no display, no credential
    // store, a settings folder of its own.
    Run runCheckAccount(const QString &account, const QStringList &more = {})
    {
        QProcess orbek;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orbek-test-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        orbek.setProcessEnvironment(env);
        orbek.start(QStringLiteral(ORBEK_PROGRAM),
                    QStringList{QStringLiteral("--check-account"), QStringLiteral("--account"), account} + more);
        QEventLoop loop;
        connect(&orbek, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (orbek.state() != QProcess::NotRunning)
            loop.exec();
        Run run;
        if (orbek.state() != QProcess::NotRunning || orbek.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = orbek.exitCode();
        run.out = QString::fromUtf8(orbek.readAllStandardOutput());
        run.err = QString::fromUtf8(orbek.readAllStandardError());
        return run;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString limits = QStringLiteral("OrdersPerAddressPerHour=1000\nOrdersPerHour=1000");
        m_service = std::make_unique<OrderServicePeer>(newFolder());
        QString error;
        QVERIFY2(m_service->start(limits, error), qPrintable(error));
        if (geteuid() == 0) {
            m_mailbox = std::make_unique<MakerMailbox>();
            QVERIFY2(m_mailbox->start(error), qPrintable(error));
        }
        m_delivering = std::make_unique<OrderServicePeer>(newFolder());
        QVERIFY2(
            m_delivering->start(limits, error, m_mailbox ? m_mailbox->accountLines() : ServiceProcess::idleAccount()),
            qPrintable(error));
    }

    // Each answer of the exchange: who took the order, how far a failure
    // got, and the words of the service road (the box's, when it was the
    // last road tried).
    void answers_data()
    {
        QTest::addColumn<QString>("peer"); // "", "rate-limited", "locked", "same key in flight"
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("landline");
        QTest::addColumn<QString>("taker"); // "service", "graph" or "none"
        QTest::addColumn<RoadStage>("stage");
        QTest::addColumn<QString>("text"); // a pattern of the service road's failure
        QTest::addColumn<int>("ordersAdded");

        const QString phone = QStringLiteral("0212 5551234");
        const QString good = QStringLiteral("sukru@musteri.test");
        const auto literal = [](const QString &text) { return QRegularExpression::escape(text); };
        QTest::newRow("201") << QString() << good << phone << "service" << RoadStage::NotHandedOver << QString() << 1;
        QTest::newRow("422: the e-mail address, as the window says it")
            << QString() << QStringLiteral("sukru@@musteri.test") << phone << "none" << RoadStage::Refused
            << literal(QStringLiteral("E-Posta Girilen email adresinde birden fazla @ sembolü var Yeri : 7")) << 0;
        QTest::newRow("422: another field")
            << QString() << good << QStringLiteral("0212 555123") << "none" << RoadStage::Refused
            << literal(QStringLiteral("ZEV sipariş hizmeti siparişi reddetti (HTTP 422 invalid-field: Telefon "
                                      "numarası 12 karakter olmalı: \"9999 9999999\")"))
            << 0;
        QTest::newRow("429: busy, the next road takes it")
            << QStringLiteral("rate-limited") << good << phone << "graph" << RoadStage::NotHandedOver
            << literal(QStringLiteral("ZEV sipariş hizmeti şu anda yoğun (HTTP 429 rate-limited: Saatlik sipariş "
                                      "sınırı aşıldı; daha sonra yeniden deneyin); sipariş gönderilmedi. Lütfen "))
                   + QStringLiteral("[1-9]\\d* saniye sonra yeniden deneyin")
            << 0;
        QTest::newRow("503: the spool cannot take it, the next road takes it")
            << QStringLiteral("locked") << good << phone << "graph" << RoadStage::NotHandedOver
            << literal(QStringLiteral("ZEV sipariş hizmeti şu anda yoğun (HTTP 503 spool-unavailable: Sipariş şu "
                                      "anda kaydedilemiyor; daha sonra yeniden deneyin); sipariş gönderilmedi. "
                                      "Lütfen 10 saniye sonra yeniden deneyin"))
            << 0;
        QTest::newRow("409: asked again with the same key, one order")
            << QStringLiteral("same key in flight") << good << phone << "service" << RoadStage::NotHandedOver
            << QString() << 1;
    }
    void answers()
    {
        QFETCH(QString, peer);
        QFETCH(QString, email);
        QFETCH(QString, landline);
        QFETCH(QString, taker);
        QFETCH(RoadStage, stage);
        QFETCH(QString, text);
        QFETCH(int, ordersAdded);

        OrderServicePeer *service = m_service.get();
        std::unique_ptr<OrderServicePeer> limited;
        if (peer == QLatin1String("rate-limited")) {
            limited = std::make_unique<OrderServicePeer>(newFolder());
            QString error;
            QVERIFY2(limited->start(QStringLiteral("OrdersPerAddressPerHour=1"), error), qPrintable(error));
            service = limited.get();
            // The hour's one order from this address.
            const OrderPost first = orderOf(email);
            QCOMPARE(service->process()
                         .send("POST", QStringLiteral("/v1/orders"),
                               {{"Content-Type", "application/json"}, {"Idempotency-Key", first.idempotencyKey}},
                               OrderServiceJson(first))
                         .status,
                     201);
        }
        const qsizetype ordersBefore = service->listedOrders().size();

        OrderPost order = orderOf(email);
        order.entries.landline = landline;
        SpoolLock lock(service->spoolFile());
        if (peer == QLatin1String("locked") || peer == QLatin1String("same key in flight"))
            QVERIFY(lock.ok());
        else
            lock.release();

        // Another request with the order's key is being written when the
        // road asks (the spool's lock holds it up); it is let through once
        // the service has told the road so.
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        QTimer release;
        int refusalsBefore = 0;
        if (peer == QLatin1String("same key in flight")) {
            refusalsBefore = inProgressRefusals(network, service->port());
            QVERIFY(refusalsBefore >= 0);
            QNetworkRequest request(QUrl(service->url() + QStringLiteral("/v1/orders")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setRawHeader("Idempotency-Key", order.idempotencyKey);
            // The same bytes the road sends, made here from the same fields.
            QJsonObject body{{QStringLiteral("referenceNumber"), order.referenceNumber},
                             {QStringLiteral("programs"), order.entries.programs},
                             {QStringLiteral("name"), order.entries.name},
                             {QStringLiteral("landline"), order.entries.landline},
                             {QStringLiteral("mobile"), order.entries.mobile},
                             {QStringLiteral("fax"), order.entries.fax},
                             {QStringLiteral("email"), order.entries.email}};
            QNetworkReply *inFlight = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
            inFlight->setParent(&network);
            QEventLoop sent;
            connect(inFlight, &QNetworkReply::requestSent, &sent, &QEventLoop::quit);
            connect(inFlight, &QNetworkReply::finished, &sent, &QEventLoop::quit);
            sent.exec();
            QVERIFY(!inFlight->isFinished());
            connect(&release, &QTimer::timeout, this, [&] {
                QNetworkAccessManager metrics;
                metrics.setProxy(QNetworkProxy::NoProxy);
                if (inProgressRefusals(metrics, service->port()) > refusalsBefore) {
                    release.stop();
                    lock.release();
                }
            });
            release.start(100);
        }

        ServiceThenGraph roads(service->url());
        RoadStage failedAt = RoadStage::NotHandedOver;
        const QString failure = roads.deliver(order, failedAt);
        lock.release();

        if (taker == QLatin1String("service")) {
            QVERIFY2(failure.isEmpty(), qUtf8Printable(failure));
        } else if (taker == QLatin1String("graph")) {
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(Road) + text))
                         .match(failure)
                         .hasMatch(),
                     qUtf8Printable(failure));
        } else {
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(text)).match(failure).hasMatch(),
                     qUtf8Printable(failure));
            QCOMPARE(failedAt, stage);
        }
        QCOMPARE(roads.graphDeliveries, taker == QLatin1String("graph") ? 1 : 0);
        if (peer == QLatin1String("same key in flight"))
            QVERIFY(inProgressRefusals(network, service->port()) > refusalsBefore);

        const QStringList orders = service->listedOrders();
        QCOMPARE(orders.size() - ordersBefore, qsizetype(ordersAdded));
        if (ordersAdded == 0)
            return;
        // The entries as the window holds them, under the order's key.
        const auto spooled = orbek::service::Spool(service->spoolFile()).list(std::nullopt);
        QVERIFY(!spooled.empty());
        const auto &last = spooled.back();
        QCOMPARE(last.order.entries.programs, QStringLiteral("ÖN MUHASEBE\r\nÇEK-SENET"));
        QCOMPARE(last.order.entries.name, QStringLiteral("Şükrü Çağlayan"));
        QCOMPARE(last.order.entries.landline, QStringLiteral("0212 5551234"));
        QCOMPARE(last.order.entries.mobile, QStringLiteral("            "));
        QCOMPARE(last.order.entries.email, QStringLiteral("sukru@musteri.test"));
        QCOMPARE(last.order.referenceNumber, QStringLiteral("12345"));
        QVERIFY(!last.order.test);
    }

    // The body went out and the answer was lost: asked again with the same
    // key until one comes, and the service keeps one order whatever
    // happened, and delivers one mail. With no answer at all, the order may
    // have reached the maker, and no other road may carry it.
    void lostAnswers_data()
    {
        QTest::addColumn<int>("lose");
        QTest::addColumn<QString>("loseAs");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("failure"); // empty: the service took it

        QTest::newRow("answer cut once") << 1 << "cut" << 2 << QString();
        QTest::newRow("502 once") << 1 << "502" << 2 << QString();
        QTest::newRow("504 three times, the fourth answers") << 3 << "504" << 4 << QString();
        QTest::newRow("every answer cut")
            << 4 << "cut" << 4
            << QStringLiteral("Sipariş ZEV sipariş hizmetine gönderildi ama yanıtı alınamadı: sipariş ZEV'e ulaşmış "
                              "olabilir. Bilgileri değiştirmeden Gönder'e yeniden basmak güvenlidir: sipariş iki kez "
                              "alınmaz");
        QTest::newRow("every answer 500")
            << 10 << "500" << 4
            << QStringLiteral("Sipariş ZEV sipariş hizmetine gönderildi ama yanıtı alınamadı (son yanıt: HTTP 500): "
                              "sipariş ZEV'e ulaşmış olabilir. Bilgileri değiştirmeden Gönder'e yeniden basmak "
                              "güvenlidir: sipariş iki kez alınmaz");
    }
    void lostAnswers()
    {
        QFETCH(int, lose);
        QFETCH(QString, loseAs);
        QFETCH(int, requests);
        QFETCH(QString, failure);

        LossyProxy proxy;
        QString error;
        QVERIFY2(proxy.start(m_delivering->port(), lose, loseAs, error), qPrintable(error));
        if (m_mailbox)
            QVERIFY2(m_delivering->waitUntilDelivered(*m_mailbox, error), qUtf8Printable(error));
        const QStringList mailsBefore = m_mailbox ? m_mailbox->mails() : QStringList();
        const qsizetype ordersBefore = m_delivering->listedOrders().size();
        const OrderPost order = orderOf(QStringLiteral("sukru@musteri.test"));

        ServiceThenGraph roads(proxy.url());
        RoadStage stage = RoadStage::NotHandedOver;
        const QString said = roads.deliver(order, stage);
        if (failure.isEmpty()) {
            QVERIFY2(said.isEmpty(), qUtf8Printable(said));
        } else {
            QCOMPARE(said, failure);
            QCOMPARE(stage, RoadStage::MayHaveReached);
        }
        QCOMPARE(roads.graphDeliveries, 0);

        const QStringList log = proxy.log();
        QCOMPARE(log.size(), qsizetype(requests));
        for (const QString &line : log)
            QCOMPARE(line.section(QLatin1Char(' '), 0, 2),
                     QStringLiteral("POST /v1/orders ") + QString::fromLatin1(order.idempotencyKey));
        QCOMPARE(log.first().section(QLatin1Char(' '), 3), QStringLiteral("lost"));
        const QStringList orders = m_delivering->listedOrders();
        QVERIFY2(orders.size() > ordersBefore, "the service holds no new order");
        if (m_mailbox) {
            QVERIFY2(m_delivering->waitUntilDelivered(*m_mailbox, error), qUtf8Printable(error));
            const NewMail mail = m_mailbox->newMail(mailsBefore);
            QCOMPARE(mail.messageIds,
                     m_delivering->messageIdOf(orders.at(ordersBefore).section(QLatin1Char('\t'), 0, 0)));
            QCOMPARE(mail.subject, QStringLiteral("Referans No=12345 icin Yillik Guncelleme Siparisi"));
            QCOMPARE(mail.replyTo, QStringLiteral("sukru@musteri.test"));
            QVERIFY2(mail.body.contains(QStringLiteral("\nAdı Soyadı =Şükrü Çağlayan\n")), qUtf8Printable(mail.body));
        }
        // The first request's order, and no second.
        QCOMPARE(orders.size() - ordersBefore, qsizetype(1));
        if (!m_mailbox)
            QSKIP("the maker's mailbox: Postfix's master runs only as root; scripts/test.sh runs the tests as root");
    }

    // "orbek --check-account" on an account whose only road is the
    // service: no secret anywhere, the TLS step (none over loopback http),
    // the service's health; --send-test posts a test order.
    void checkAccount_data()
    {
        QTest::addColumn<bool>("sendTest");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines"); // in this order, on standard output or error
        const QString heading = QStringLiteral("== Yol 1/1: ZEV sipariş hizmeti (127.0.0.1) ==");
        QTest::newRow("healthy") << false << false << 0
                                 << QStringList{heading,
                                                QStringLiteral("TLS: yok (OrderServiceUrl bu bilgisayardaki bir "
                                                               "hizmete şifresiz http)"),
                                                QStringLiteral("Sağlık denetimi: GET /healthz: HTTP 200: writable; "
                                                               "hizmet sipariş alabiliyor"),
                                                QStringLiteral("Sipariş hizmetine sipariş gönderilmedi (deneme "
                                                               "siparişi için: --send-test)"),
                                                QStringLiteral("Sonuç: sipariş hizmeti yolu çalışıyor; bu hesapla "
                                                               "gönderilen bir sipariş kabul edilir.")};
        QTest::newRow("--send-test") << true << false << 0
                                     << QStringList{heading,
                                                    QStringLiteral("Deneme siparişi gönderildi: ZEV sipariş hizmeti "
                                                                   "aldı (HTTP 201); ZEV'e konusunda \"deneme\" "
                                                                   "yazan bir posta olarak iletilir"),
                                                    QStringLiteral("Sonuç: sipariş hizmeti yolu çalışıyor; bu "
                                                                   "hesapla gönderilen bir sipariş kabul edilir.")};
        QTest::newRow("spool locked")
            << false << true << 1
            << QStringList{heading,
                           QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :"),
                           QStringLiteral("ZEV sipariş hizmeti şu anda sipariş alamıyor (GET /healthz: HTTP 503: "
                                          "not-writable)")};
    }
    void checkAccount()
    {
        QFETCH(bool, sendTest);
        QFETCH(bool, locked);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);

        // The service answers /healthz from its last write for a second: a
        // locked spool is seen by one that has written nothing yet.
        OrderServicePeer *service = m_service.get();
        std::unique_ptr<OrderServicePeer> unwritten;
        if (locked) {
            unwritten = std::make_unique<OrderServicePeer>(newFolder());
            QString error;
            QVERIFY2(unwritten->start(QString(), error), qPrintable(error));
            service = unwritten.get();
        }
        const QString account =
            writeAccount(QStringLiteral("[MailAccount]\nSendVia=service\nOrderServiceUrl=%1\n").arg(service->url()));
        const qsizetype ordersBefore = service->listedOrders().size();
        SpoolLock lock(service->spoolFile());
        if (locked)
            QVERIFY(lock.ok());
        else
            lock.release();
        const Run run = runCheckAccount(account, sendTest ? QStringList{QStringLiteral("--send-test")} : QStringList());
        lock.release();
        QVERIFY2(run.exitCode == exitCode, qUtf8Printable(run.out + run.err));
        const QStringList printed = (run.out + run.err).split(QLatin1Char('\n'));
        qsizetype at = 0;
        for (const QString &line : lines) {
            at = printed.indexOf(line, at);
            QVERIFY2(at >= 0, qUtf8Printable(line + QStringLiteral("\n not in order in:\n") + run.out + run.err));
        }
        const auto spooled = orbek::service::Spool(service->spoolFile()).list(std::nullopt);
        QCOMPARE(service->listedOrders().size() - ordersBefore, qsizetype(sendTest ? 1 : 0));
        if (sendTest) {
            QVERIFY(spooled.back().order.test);
            QCOMPARE(spooled.back().order.entries.email, QStringLiteral("musteri@example.com"));
        }
    }

    // The service over https by a name only an office's proxy resolves
    // (Squid): the order and the account check both go through it, as its
    // tunnels show.
    void throughSquidByName()
    {
        const QString host = QStringLiteral("siparis.test");
        const QString folder = newFolder();
        QString error;
        QVERIFY2(MakeHostCertificate(folder + QStringLiteral("/server.pem"), folder + QStringLiteral("/server-key.pem"),
                                     QStringLiteral("DNS:") + host, error),
                 qPrintable(error));
        OrderServicePeer service(folder);
        QVERIFY2(service.start(QStringLiteral("TlsCertificateFile=server.pem\nTlsKeyFile=server-key.pem"), error),
                 qPrintable(error));
        SquidProxy squid;
        SquidProxy::Options options;
        options.moreHosts = {host};
        QVERIFY2(squid.start({service.port()}, options), qPrintable(squid.error()));
        const QString url = QStringLiteral("https://%1:%2").arg(host).arg(service.port());
        QFile ca(folder + QStringLiteral("/server.pem"));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        const QByteArray caCertificates = ca.readAll();
        const QString tunnel = QStringLiteral("TCP_TUNNEL/200 CONNECT %1:%2 -").arg(host).arg(service.port());

        ServiceThenGraph roads(url, squid.port(), caCertificates);
        RoadStage stage = RoadStage::NotHandedOver;
        const QString failure = roads.deliver(orderOf(QStringLiteral("sukru@musteri.test")), stage);
        QVERIFY2(failure.isEmpty(), qUtf8Printable(failure));
        QCOMPARE(service.listedOrders().size(), qsizetype(1));
        QVERIFY2(squid.waitForAccessLine(tunnel), qUtf8Printable(squid.accessLog().join(QLatin1Char('\n'))));

        const QString account = writeAccount(QStringLiteral("[MailAccount]\nSendVia=service\nOrderServiceUrl=%1\n"
                                                            "CaFile=%2\nProxy=%3\n")
                                                 .arg(url, ca.fileName(), squid.url()));
        const qsizetype tunnels = squid.accessLog().filter(tunnel).size();
        const Run run = runCheckAccount(account);
        QVERIFY2(run.exitCode == 0, qUtf8Printable(run.out + run.err));
        const QString way = QStringLiteral("vekil sunucu ") + squid.url();
        for (const QString &line :
             {QStringLiteral("Bağlantı: %1 port %2, %3").arg(host).arg(service.port()).arg(way),
              QStringLiteral("Doğrulama: başarılı (%1 için, güvenilen sertifika yetkilisiyle)").arg(host),
              QStringLiteral("Sağlık denetimi: GET /healthz: HTTP 200: writable; hizmet sipariş alabiliyor")})
            QVERIFY2(run.out.contains(line), qUtf8Printable(line + QStringLiteral("\n not in:\n") + run.out));
        // The TLS step's tunnel and the health check's.
        QVERIFY(squid.waitForAccessLine(tunnel));
        QTRY_VERIFY2(squid.accessLog().filter(tunnel).size() >= tunnels + 2,
                     qUtf8Printable(squid.accessLog().join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestOrderServiceRoad)
#include "tst_orderserviceroad.moc"
