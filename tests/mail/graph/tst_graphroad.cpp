// The Graph road against a Graph-like service, a token service and a real
// proxy (Squid): what the service kept is checked in every row, beside what
// the road said. Another road may follow only while Graph cannot have the
// mail; once the body has left, nothing is sent again.
#include "GraphRoad.h"
#include "GraphService.h"
#include "MailSendSteps.h"
#include "SmtpClient.h"
#include "SquidProxy.h"
#include "TokenService.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <optional>

using namespace orbek;
using namespace orbek::test;

Q_DECLARE_METATYPE(orbek::RoadStage)

namespace {

const QString GraphScope = QStringLiteral("https://graph.microsoft.com/.default");
const QString SmtpScope = QStringLiteral("https://outlook.office365.com/.default");

// An order with what makes the wire form differ from the text: Turkish
// letters in the subject and the body, a line longer than 76 characters.
MailMessage order()
{
    MailMessage mail;
    mail.date = QDateTime(QDate(2026, 12, 16), QTime(10, 0), Qt::OffsetFromUTC, 3 * 3600);
    mail.from = {QStringLiteral("ZEV Otomatik Sipariş Sistemi"), QStringLiteral("siparis@zev.test")};
    mail.replyTo = {QStringLiteral("Şükrü Öztürk"), QStringLiteral("sukru@musteri.test")};
    mail.recipients = {{QString(), QStringLiteral("siparis@zev.test")}};
    mail.subject = QStringLiteral("Güncelleme siparişi: Öztürk Ticaret");
    mail.messageId = QStringLiteral("0f3c9a@zev.test");
    mail.body = QStringLiteral("Ad Soyad: Şükrü Öztürk\nProgramlar: Muhasebe, Stok, Bordro, Üretim Planlama, "
                               "Çek Senet Takibi, Döviz İşlemleri\n.\nSon satır");
    return mail;
}

struct Result
{
    bool delivered = false;
    QString message;
    RoadStage stage = RoadStage::NotHandedOver;
};

Result deliver(GraphRoad &road, const MailMessage &mail = order())
{
    Result result;
    try {
        road.deliver(mail);
        result.delivered = true;
    } catch (const MailRoadError &e) {
        result.message = e.message();
        result.stage = e.stage();
    }
    return result;
}

ProxySetting proxyNone()
{
    ProxySetting p;
    p.kind = ProxySetting::Kind::None;
    return p;
}

ProxySetting proxyAt(const SquidProxy &squid)
{
    ProxySetting p;
    p.kind = ProxySetting::Kind::Http;
    p.host = QStringLiteral("127.0.0.1");
    p.port = squid.port();
    return p;
}

int postsLogged(const GraphService &graph)
{
    int n = 0;
    for (const QString &line : graph.log())
        n += line.startsWith(QLatin1String("POST /v1.0/users/")) ? 1 : 0;
    return n;
}

} // namespace

class TestGraphRoad : public QObject
{
    Q_OBJECT

    TokenService m_tokens;
    GraphService m_graph;
    SquidProxy m_proxy;
    SquidProxy m_loginProxy;
    QByteArray m_ca;

    // By name (only Squid resolves it) or by loopback address.
    GraphSettings settings(bool byName, const ProxySetting &proxy, const QString &scope = GraphScope) const
    {
        GraphSettings s;
        s.graphUrl = byName ? m_graph.url() : m_graph.loopbackUrl();
        s.mailbox = GraphService::mailbox();
        s.credentials.tokenUrl = byName ? m_tokens.namedUrl() : m_tokens.url();
        s.credentials.clientId = TokenService::clientId();
        s.credentials.clientSecret = m_tokens.clientSecret();
        s.credentials.scope = scope;
        s.credentials.caFile = m_graph.caFile();
        s.credentials.caCertificates = m_ca;
        s.proxy = proxy;
        return s;
    }

    QString tunnel(const QString &host, quint16 port) const
    {
        return QStringLiteral("TCP_TUNNEL/200 CONNECT %1:%2 -").arg(host).arg(port);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_tokens.start(), qPrintable(m_tokens.error()));
        QVERIFY2(m_graph.start(m_tokens), qPrintable(m_graph.error()));
        const QList<quint16> ports{m_tokens.port(), m_graph.port()};
        QVERIFY2(m_proxy.start(ports), qPrintable(m_proxy.error()));
        SquidProxy::Options login;
        login.requireLogin = true;
        QVERIFY2(m_loginProxy.start(ports, login), qPrintable(m_loginProxy.error()));
        QFile ca(m_graph.caFile());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        m_ca = ca.readAll();
    }

    void init() { QVERIFY2(m_graph.setFaults({QStringLiteral("ok")}), qPrintable(m_graph.error())); }

    // The whole road by each way to Graph: the service keeps the very bytes
    // the SMTP road sends to a server without 8BITMIME (before
    // dot-stuffing, which is SMTP's own).
    void delivered_data()
    {
        QTest::addColumn<QString>("way"); // direct, proxy, system
        QTest::newRow("direct, by loopback address") << QStringLiteral("direct");
        QTest::newRow("Proxy=http://127.0.0.1:port, by name") << QStringLiteral("proxy");
        QTest::newRow("the system's https_proxy, by name") << QStringLiteral("system");
    }
    void delivered()
    {
        QFETCH(QString, way);
        const qsizetype before = m_graph.messages().size();
        const QStringList tunnels{tunnel(TokenService::hostName(), m_tokens.port()),
                                  tunnel(GraphService::hostName(), m_graph.port())};
        const QStringList logBefore = m_proxy.accessLog();
        const bool system = way == QLatin1String("system");
        if (system && UnderWine())
            QSKIP("Windows takes the system's proxy from its own settings (WinHTTP, the registry), not from "
                  "https_proxy; under Wine those are the prefix's, shared by the tests that run beside this one");
        if (system)
            qputenv("https_proxy", m_proxy.url().toLatin1());
        auto unset = qScopeGuard([] { qunsetenv("https_proxy"); });
        {
            GraphRoad road(settings(way != QLatin1String("direct"), way == QLatin1String("proxy") ? proxyAt(m_proxy)
                                                                    : system                      ? ProxySetting()
                                                                                                  : proxyNone()));
            QCOMPARE(road.name(), QStringLiteral("Microsoft Graph (%1)")
                                      .arg(way == QLatin1String("direct") ? QStringLiteral("127.0.0.1")
                                                                          : QStringLiteral("graph.test")));
            const Result r = deliver(road);
            QVERIFY2(r.delivered, qPrintable(r.message));
        } // the road's connections close: Squid logs the tunnels
        QCOMPARE(m_graph.messages().mid(before), QList<QByteArray>{order().toWire(BodyEncoding::QuotedPrintable)});
        // This row's own tunnels, each logged once it has closed.
        for (const QString &line : tunnels) {
            const int expected = logBefore.count(line) + (way == QLatin1String("direct") ? 0 : 1);
            QTRY_COMPARE_WITH_TIMEOUT(m_proxy.accessLog().count(line), expected, 20000);
        }
    }

    // Graph quotes the bearer token across the 500 characters its message
    // is shortened to: the token is cut out of the whole message first, so
    // that no part of it stays.
    void quotedTokenIsNotShown()
    {
        QVERIFY2(m_graph.setFaults({QStringLiteral("quote-token")}), qPrintable(m_graph.error()));
        GraphRoad road(settings(false, proxyNone()));
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        const QString token = road.tokens().token(); // the one held, that Graph was sent
        QVERIFY(token.size() >= 40);
        for (qsizetype i = 0; i + 20 <= token.size(); ++i)
            QVERIFY2(!r.message.contains(token.mid(i, 20)), qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Microsoft Graph siparişi reddetti (HTTP 400 ErrorInvalidRequest: %1Bearer "
                                           "(gizli))")
                                .arg(QString(453, QLatin1Char('.'))));
        QCOMPARE(r.stage, RoadStage::NotHandedOver);
    }

    // Services on this computer are reached directly whatever proxy is set:
    // the proxy here closes every connection it is given, so a request
    // that went through it would fail.
    void loopbackPastTheProxy_data()
    {
        QTest::addColumn<bool>("system");
        QTest::newRow("Proxy=http://127.0.0.1:port, by loopback address") << false;
        QTest::newRow("the system's https_proxy, by loopback address") << true;
    }
    void loopbackPastTheProxy()
    {
        QFETCH(bool, system);
        if (system && UnderWine())
            QSKIP("Windows takes the system's proxy from its own settings (WinHTTP, the registry), not from "
                  "https_proxy; under Wine those are the prefix's, shared by the tests that run beside this one");
        QTcpServer closer;
        QVERIFY(closer.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&closer, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = closer.nextPendingConnection()) {
                ++connections;
                socket->abort();
                socket->deleteLater();
            }
        });
        ProxySetting proxy;
        proxy.kind = ProxySetting::Kind::Http;
        proxy.host = QStringLiteral("127.0.0.1");
        proxy.port = closer.serverPort();
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closer.serverPort());
        if (system)
            qputenv("https_proxy", url.toLatin1());
        auto unset = qScopeGuard([] { qunsetenv("https_proxy"); });
        const qsizetype before = m_graph.messages().size();
        GraphRoad road(settings(false, system ? ProxySetting() : proxy));
        const Result r = deliver(road);
        QVERIFY2(r.delivered, qPrintable(r.message));
        QCOMPARE(m_graph.messages().mid(before), QList<QByteArray>{order().toWire(BodyEncoding::QuotedPrintable)});
        QCOMPARE(connections, 0);
    }

    // Refusals before anything was taken: the text, the stage, and nothing kept.
    void refused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("posts"); // requests the service saw
        QTest::newRow("403") << QStringLiteral("403") << GraphScope
                             << QStringLiteral("Microsoft Graph siparişi reddetti (HTTP 403 ErrorAccessDenied: Access "
                                               "is denied. Check credentials and try again.). Uygulamanın Microsoft "
                                               "Graph'ta Mail.Send uygulama izni (application permission) olmalı, "
                                               "yönetici onayı (admin consent) verilmiş olmalı ve RBAC for "
                                               "Applications ile yalnızca siparis@zev.test posta kutusuyla "
                                               "sınırlanmalı.")
                             << 1;
        QTest::newRow("429, Retry-After beyond the wait")
            << QStringLiteral("429:60") << GraphScope
            << QStringLiteral("Microsoft Graph şu anda yoğun (HTTP 429 ApplicationThrottled: Application is over "
                              "its MailboxConcurrency limit.); sipariş gönderilmedi. Lütfen 60 saniye sonra yeniden "
                              "deneyin")
            << 1;
        QTest::newRow("503, no Retry-After")
            << QStringLiteral("503") << GraphScope
            << QStringLiteral("Microsoft Graph şu anda yoğun (HTTP 503 ServiceUnavailable: The service is "
                              "temporarily unavailable.); sipariş gönderilmedi. Lütfen birkaç dakika sonra yeniden "
                              "deneyin")
            << 1;
        QTest::newRow("429 twice") << QStringLiteral("429:1,429:1") << GraphScope
                                   << QStringLiteral("Microsoft Graph şu anda yoğun (HTTP 429 ApplicationThrottled: "
                                                     "Application is over its MailboxConcurrency limit.); sipariş "
                                                     "gönderilmedi. Lütfen birkaç dakika sonra yeniden deneyin")
                                   << 2;
        QTest::newRow("token of another audience (401)")
            << QStringLiteral("ok") << SmtpScope
            << QStringLiteral("Microsoft Graph siparişi reddetti (HTTP 401 InvalidAuthenticationToken: Access "
                              "token validation failure. Invalid audience.)")
            << 1;
    }
    void refused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, scope);
        QFETCH(QString, message);
        QFETCH(int, posts);
        QVERIFY2(m_graph.setFaults(fault.split(QLatin1Char(','))), qPrintable(m_graph.error()));
        const qsizetype before = m_graph.messages().size();
        const int postsBefore = postsLogged(m_graph);
        GraphRoad road(settings(false, proxyNone(), scope));
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        QCOMPARE(r.message, message);
        QCOMPARE(r.stage, RoadStage::NotHandedOver);
        QCOMPARE(m_graph.messages().size(), before);
        QCOMPARE(postsLogged(m_graph) - postsBefore, posts);
        // A refused token is not used again.
        QCOMPARE(road.tokens().needsRequest(), scope == SmtpScope);
    }

    // Graph busy for a moment: the road waits Retry-After and tries once
    // more; one copy is kept.
    void busyThenTaken_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("429, Retry-After: 1") << QStringLiteral("429:1");
        QTest::newRow("503, Retry-After: 0") << QStringLiteral("503:0");
    }
    void busyThenTaken()
    {
        QFETCH(QString, fault);
        QVERIFY2(m_graph.setFaults({fault}), qPrintable(m_graph.error()));
        const qsizetype before = m_graph.messages().size();
        const int postsBefore = postsLogged(m_graph);
        GraphRoad road(settings(false, proxyNone()));
        const Result r = deliver(road);
        QVERIFY2(r.delivered, qPrintable(r.message));
        QCOMPARE(m_graph.messages().mid(before), QList<QByteArray>{order().toWire(BodyEncoding::QuotedPrintable)});
        QCOMPARE(postsLogged(m_graph) - postsBefore, 2);
    }

    // The body left and no reply came: "may have reached", and the service
    // has exactly one copy. Qt would send the request again after "cut";
    // the road's body cannot be.
    void mayHaveReached_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connection cut after the body") << QStringLiteral("cut");
        QTest::newRow("no reply") << QStringLiteral("silent");
        QTest::newRow("header lines without end") << QStringLiteral("endless-headers");
    }
    void mayHaveReached()
    {
        QFETCH(QString, fault);
        QVERIFY2(m_graph.setFaults({fault}), qPrintable(m_graph.error()));
        const qsizetype before = m_graph.messages().size();
        const int postsBefore = postsLogged(m_graph);
        GraphRoad road(settings(false, proxyNone()));
        HttpsLimits limits = GraphRoad::defaultLimits();
        limits.headersDeadlineMs = 2000; // the bound, not a measure of the service
        road.setLimits(limits);
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        QCOMPARE(r.message, SmtpClient::outcomeUnknownText());
        QCOMPARE(r.stage, RoadStage::MayHaveReached);
        QCOMPARE(m_graph.messages().mid(before), QList<QByteArray>{order().toWire(BodyEncoding::QuotedPrintable)});
        QCOMPARE(postsLogged(m_graph) - postsBefore, 1);
    }

    // An interim answer (1xx) is not Graph's answer: the road reads on to
    // the final one, and when none comes the order may have reached Graph.
    void interimAnswer_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("103 Early Hints, then 202") << QStringLiteral("interim:103") << true;
        QTest::newRow("100 Continue, then 202") << QStringLiteral("interim:100") << true;
        QTest::newRow("102 Processing, then the connection cut") << QStringLiteral("interim-cut:102") << false;
    }
    void interimAnswer()
    {
        QFETCH(QString, fault);
        QFETCH(bool, delivered);
        QVERIFY2(m_graph.setFaults({fault}), qPrintable(m_graph.error()));
        const qsizetype before = m_graph.messages().size();
        GraphRoad road(settings(false, proxyNone()));
        const Result r = deliver(road);
        QCOMPARE(r.delivered, delivered);
        if (!delivered) {
            QCOMPARE(r.message, SmtpClient::outcomeUnknownText());
            QCOMPARE(r.stage, RoadStage::MayHaveReached);
        }
        QCOMPARE(m_graph.messages().mid(before), QList<QByteArray>{order().toWire(BodyEncoding::QuotedPrintable)});
    }

    // Graph cannot be reached: nothing left, so another road may follow.
    // Without the proxy the services' names are unknown.
    void unreachable_data()
    {
        QTest::addColumn<QString>("way"); // none, login, loginToken
        QTest::addColumn<QString>("message");
        QTest::addColumn<RoadStage>("stage");
        QTest::newRow("Proxy=none, by name, https_proxy set")
            << QStringLiteral("none")
            << QStringLiteral("Microsoft Graph'a (graph.test) ulaşılamadı: Host "
                              "graph.test not found")
            << RoadStage::Unreachable;
        QTest::newRow("proxy asks for a login, Graph")
            << QStringLiteral("login")
            << QStringLiteral("Microsoft Graph'a (graph.test) ulaşılamadı: vekil sunucu (http://127.0.0.1:%1) giriş "
                              "istedi: 407 Proxy Authentication Required. Program vekil sunucuya kullanıcı adı ve "
                              "parola vermez; ağ yöneticinizden bu bilgisayarın girişsiz geçmesine izin vermesini "
                              "isteyin ya da hesap dosyasında Proxy= ile başka bir yol seçin")
            << RoadStage::Unreachable;
        QTest::newRow("proxy asks for a login, token")
            << QStringLiteral("loginToken")
            << QStringLiteral("Oturum anahtarı alınamadı: vekil sunucu (http://127.0.0.1:%1) giriş istedi: 407 Proxy "
                              "Authentication Required. Program vekil sunucuya kullanıcı adı ve parola vermez; ağ "
                              "yöneticinizden bu bilgisayarın girişsiz geçmesine izin vermesini isteyin ya da hesap "
                              "dosyasında Proxy= ile başka bir yol seçin")
            << RoadStage::NotHandedOver;
    }
    void unreachable()
    {
        QFETCH(QString, way);
        QFETCH(QString, message);
        QFETCH(RoadStage, stage);
        const qsizetype before = m_graph.messages().size();
        const int postsBefore = postsLogged(m_graph);
        const bool login = way != QLatin1String("none");
        // Proxy=none holds even where the system names a proxy.
        if (!login)
            qputenv("https_proxy", m_proxy.url().toLatin1());
        auto unset = qScopeGuard([] { qunsetenv("https_proxy"); });
        GraphRoad road(settings(true, login ? proxyAt(m_loginProxy) : proxyNone()));
        if (way != QLatin1String("loginToken")) {
            // The token from the service's address, so that Graph's own
            // request is the one that meets the proxy or the name.
            OAuthClientCredentials direct = settings(false, proxyNone()).credentials;
            direct.proxy = proxyNone();
            road.tokens().setCredentials(direct);
        }
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        QCOMPARE(r.message, message.contains(QLatin1String("%1")) ? message.arg(m_loginProxy.port()) : message);
        QCOMPARE(r.stage, stage);
        QCOMPARE(m_graph.messages().size(), before);
        QCOMPARE(postsLogged(m_graph), postsBefore);
        if (login) {
            const QString host = way == QLatin1String("login") ? GraphService::hostName() : TokenService::hostName();
            const quint16 port = way == QLatin1String("login") ? m_graph.port() : m_tokens.port();
            const QString line = QStringLiteral("TCP_DENIED/407 CONNECT %1:%2 -").arg(host).arg(port);
            QVERIFY2(m_loginProxy.waitForAccessLine(line),
                     qPrintable(m_loginProxy.accessLog().join(QLatin1Char('\n'))));
        }
    }

    // The customer's cancel: before the body left it is a plain failure
    // (another road may follow); after, the reply is still awaited for a
    // grace, and without one the outcome is unknown.
    void cancel_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("afterTheBody");
        QTest::addColumn<int>("graceMs");
        QTest::addColumn<QString>("message"); // empty: delivered
        QTest::addColumn<RoadStage>("stage");
        QTest::addColumn<int>("kept");
        QTest::newRow("before the body left")
            << QStringLiteral("silent") << false << 500 << SmtpClient::abortedText() << RoadStage::NotHandedOver << 0;
        QTest::newRow("after the body left, no reply")
            << QStringLiteral("silent") << true << 500 << SmtpClient::outcomeUnknownText() << RoadStage::MayHaveReached
            << 1;
        // The service answers a second after it kept the mail; the grace is
        // far longer.
        QTest::newRow("after the body left, the reply within the grace")
            << QStringLiteral("slow:1") << true << 30000 << QString() << RoadStage::NotHandedOver << 1;
    }
    void cancel()
    {
        QFETCH(QString, fault);
        QFETCH(bool, afterTheBody);
        QFETCH(int, graceMs);
        QFETCH(QString, message);
        QFETCH(RoadStage, stage);
        QFETCH(int, kept);
        QVERIFY2(m_graph.setFaults({fault}), qPrintable(m_graph.error()));
        const qsizetype before = m_graph.messages().size();
        GraphRoad road(settings(false, proxyNone()));
        HttpsLimits limits = GraphRoad::defaultLimits();
        limits.cancelGraceMs = graceMs;
        road.setLimits(limits);
        QTimer watch;
        if (afterTheBody) {
            // Once the service has the message.
            connect(&watch, &QTimer::timeout, this, [&] {
                if (m_graph.messages().size() > before) {
                    watch.stop();
                    road.abort();
                }
            });
            watch.start(50);
        }
        const QMetaObject::Connection onSending =
            connect(&MailSendSteps::instance(), &MailSendSteps::reached, this, [&](MailSendStep step) {
                // At the request's first turn of its loop: the TLS
                // handshake has not even begun.
                if (step == MailSendStep::Sending && !afterTheBody)
                    QTimer::singleShot(0, this, [&] { road.abort(); });
            });
        const Result r = deliver(road);
        disconnect(onSending);
        QCOMPARE(r.delivered, message.isEmpty());
        QCOMPARE(r.message, message);
        if (!r.delivered)
            QCOMPARE(r.stage, stage);
        QCOMPARE(m_graph.messages().size() - before, qsizetype(kept));
    }
};

QTEST_GUILESS_MAIN(TestGraphRoad)
#include "tst_graphroad.moc"
