// The Gmail road against a Google-like token service and Gmail API, and a
// real proxy (Squid): the service checks the signed JWT as Google does and
// keeps what it is sent, and every row checks what it kept beside what the
// road said. Another road may follow only while Gmail cannot have the
// mail; once the body has left, nothing is sent again.
#include "GmailRoad.h"
#include "GoogleService.h"
#include "SquidProxy.h"

#include <QFile>
#include <QtTest>

using namespace orbek;
using namespace orbek::test;

Q_DECLARE_METATYPE(orbek::RoadStage)

namespace {

// An order with what makes the wire form differ from the text: Turkish
// letters in the subject and the body, a line longer than 76 characters,
// a line of one dot.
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

Result deliver(GmailRoad &road)
{
    Result result;
    try {
        road.deliver(order());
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

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString TokenPrefix = QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: ");

} // namespace

class TestGmailRoad : public QObject
{
    Q_OBJECT

    GoogleService m_google;
    GoogleService m_fastClock;    // judges by a clock an hour behind this computer's
    GoogleService m_noDelegation; // the Admin console grants the client no gmail.send
    SquidProxy m_proxy;

    GmailSettings settings(const GoogleService &google, bool byName = false, TestKey key = TestKey::ServiceAccount,
                           const QString &tokenPath = QStringLiteral("/token")) const
    {
        GmailSettings s;
        s.apiUrl = byName ? google.apiUrl() : google.loopbackApiUrl();
        s.grant.keyJson =
            ServiceAccountKeyJson(byName ? google.tokenUrl(tokenPath) : google.loopbackTokenUrl(tokenPath), key);
        s.grant.subject = GoogleService::mailbox();
        s.grant.caFile = google.caFile();
        s.grant.caCertificates = fileBytes(google.caFile());
        s.grant.proxy = byName ? proxyAt(m_proxy) : proxyNone();
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_google.start(), qPrintable(m_google.error()));
        GoogleService::Options fast;
        fast.clockOffsetSeconds = -3600;
        QVERIFY2(m_fastClock.start(fast), qPrintable(m_fastClock.error()));
        GoogleService::Options noDelegation;
        noDelegation.delegationLacksScope = true;
        QVERIFY2(m_noDelegation.start(noDelegation), qPrintable(m_noDelegation.error()));
        SquidProxy::Options names;
        names.moreHosts = {GoogleService::hostName()};
        QVERIFY2(m_proxy.start({m_google.port()}, names), qPrintable(m_proxy.error()));
    }

    void init() { QVERIFY2(m_google.setFaults({QStringLiteral("ok")}), qPrintable(m_google.error())); }

    // The whole road, directly and through the office's proxy by a name
    // only the proxy resolves: Gmail keeps the very bytes the SMTP road
    // sends to a server without 8BITMIME (before dot-stuffing, SMTP's own).
    void delivered_data()
    {
        QTest::addColumn<bool>("byName");
        QTest::newRow("direct, by loopback address") << false;
        QTest::newRow("Proxy=http://127.0.0.1:port, by name") << true;
    }
    void delivered()
    {
        QFETCH(bool, byName);
        const qsizetype before = m_google.messages().size();
        const QStringList proxyLogBefore = m_proxy.accessLog();
        {
            GmailRoad road(settings(m_google, byName));
            QCOMPARE(
                road.name(),
                QStringLiteral("Gmail API (%1)").arg(byName ? GoogleService::hostName() : QStringLiteral("127.0.0.1")));
            const Result r = deliver(road);
            QVERIFY2(r.delivered, qPrintable(r.message));
        }
        QCOMPARE(m_google.messages().mid(before), QList<QByteArray>{order().toWire(BodyEncoding::QuotedPrintable)});
        // The JWT as Google asks it, as the service read it.
        const QString tokenLine = m_google.log().filter(QStringLiteral("token /token")).constLast();
        QVERIFY2(tokenLine.contains(QLatin1String("alg=RS256 iss=orbek-sender@zev-project.iam.gserviceaccount.com "
                                                  "sub=siparis@zev.test "
                                                  "scope=https://www.googleapis.com/auth/gmail.send ")),
                 qPrintable(tokenLine));
        QVERIFY2(tokenLine.endsWith(QLatin1String("result=ok")), qPrintable(tokenLine));
        if (byName) {
            const QString tunnel =
                QStringLiteral("TCP_TUNNEL/200 CONNECT %1:%2 -").arg(GoogleService::hostName()).arg(m_google.port());
            // The token's tunnel and the send's, each logged once closed.
            QTRY_VERIFY_WITH_TIMEOUT(m_proxy.accessLog().count(tunnel) >= proxyLogBefore.count(tunnel) + 1, 20000);
        }
    }

    // One token for the program's run: a second order on the same road
    // asks for none; a road made anew (the program started again) does.
    void tokenKept()
    {
        const int issued = m_google.tokensIssued();
        GmailRoad road(settings(m_google));
        QVERIFY(road.tokens().needsRequest());
        QVERIFY(deliver(road).delivered);
        QVERIFY(!road.tokens().needsRequest());
        // Google's 3599 s, as said; kept until a minute before.
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(road.tokens().expiry());
        QVERIFY2(left > 3400 && left <= 3599, qPrintable(QString::number(left)));
        QVERIFY(deliver(road).delivered);
        QCOMPARE(m_google.tokensIssued(), issued + 1);
        GmailRoad again(settings(m_google));
        QVERIFY(deliver(again).delivered);
        QCOMPARE(m_google.tokensIssued(), issued + 2);
    }

    // The token refused: nothing was sent, the text says Google's words
    // and what to mend, and another road may take the order.
    void tokenRefused_data()
    {
        QTest::addColumn<QString>("service"); // google, fastClock, noDelegation
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("message"); // its start, when the rest tells the time
        QTest::newRow("a wrong key")
            << QStringLiteral("google") << int(TestKey::Other)
            << TokenPrefix
                   + QStringLiteral("invalid_grant (Invalid JWT Signature.). Google hizmet hesabı anahtarının imzasını "
                                    "kabul etmedi: anahtar silinmiş, yenilenmiş ya da başka bir hizmet hesabının "
                                    "olabilir. Google Cloud konsolunda hizmet hesabına yeni bir JSON anahtarı "
                                    "oluşturup hesaba yeniden kaydedin");
        QTest::newRow("the computer's clock an hour fast")
            << QStringLiteral("fastClock") << int(TestKey::ServiceAccount)
            << TokenPrefix
                   + QStringLiteral("invalid_grant (Invalid JWT: Token must be a short-lived token (60 minutes) and "
                                    "in a reasonable timeframe. Check your iat and exp values in the JWT claim.). Bu "
                                    "bilgisayarın saati yanlış olabilir: Google, isteğin zamanını kabul etmedi. "
                                    "Bilgisayarın saati şu an ");
        QTest::newRow("delegation without gmail.send")
            << QStringLiteral("noDelegation") << int(TestKey::ServiceAccount)
            << TokenPrefix
                   + QStringLiteral("unauthorized_client (Client is unauthorized to retrieve access tokens using this "
                                    "method, or client not authorized for any of the scopes requested.). Google "
                                    "Workspace yönetici konsolunda (Güvenlik > Erişim ve veri denetimi > API "
                                    "denetimleri > Alan genelinde yetki) hizmet hesabının istemci kimliğine "
                                    "(104729035551806461893) yalnızca https://www.googleapis.com/auth/gmail.send "
                                    "kapsamı verilmeli");
    }
    void tokenRefused()
    {
        QFETCH(QString, service);
        QFETCH(int, key);
        QFETCH(QString, message);
        const GoogleService &google = service == QLatin1String("fastClock")      ? m_fastClock
                                      : service == QLatin1String("noDelegation") ? m_noDelegation
                                                                                 : m_google;
        const qsizetype before = google.messages().size();
        GmailRoad road(settings(google, false, TestKey(key)));
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        QCOMPARE(r.stage, RoadStage::NotHandedOver);
        if (service == QLatin1String("fastClock")) {
            QVERIFY2(r.message.startsWith(message), qPrintable(r.message));
            // The computer's time, as it reads it, for the customer to compare.
            const QString utcNow = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:"));
            QVERIFY2(r.message.contains(QStringLiteral(", UTC olarak ") + utcNow), qPrintable(r.message));
        } else {
            QCOMPARE(r.message, message);
        }
        QCOMPARE(google.messages().size(), before);
        QVERIFY(!r.message.contains(QLatin1String("PRIVATE KEY")));
    }

    // Gmail's refusals: the text and the stage; nothing kept.
    void refused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<RoadStage>("stage");
        QTest::newRow("delegation denied (403)")
            << QStringLiteral("delegation-denied")
            << QStringLiteral("Gmail API siparişi reddetti (HTTP 403 PERMISSION_DENIED: Delegation denied for "
                              "siparis@zev.test). Google Workspace yönetici konsolunda (Güvenlik > Erişim ve veri "
                              "denetimi > API denetimleri > Alan genelinde yetki) hizmet hesabının istemci kimliğine "
                              "(104729035551806461893) yalnızca https://www.googleapis.com/auth/gmail.send kapsamı "
                              "verilmeli")
            << RoadStage::NotHandedOver;
        QTest::newRow("busy (429)") << QStringLiteral("429:30")
                                    << QStringLiteral("Gmail API şu anda yoğun (HTTP 429 RESOURCE_EXHAUSTED: User-rate "
                                                      "limit exceeded.); sipariş gönderilmedi. Lütfen 30 saniye sonra "
                                                      "yeniden deneyin")
                                    << RoadStage::NotHandedOver;
        QTest::newRow("token no longer taken (401)")
            << QStringLiteral("unauthenticated")
            << QStringLiteral("Gmail API siparişi reddetti (HTTP 401 UNAUTHENTICATED: Request had invalid "
                              "authentication credentials. Expected OAuth 2 access token, login cookie or other "
                              "valid authentication credential. See "
                              "https://developers.google.com/identity/sign-in/web/devconsole-project.)")
            << RoadStage::NotHandedOver;
        QTest::newRow("a server error after the whole request (500)")
            << QStringLiteral("500")
            << QStringLiteral("Gmail API siparişi aldı ama bir sunucu hatası bildirdi (HTTP 500: Backend "
                              "Error): sipariş ZEV'e ulaşmış olabilir. Yeniden göndermeden önce ZEV'e sorunuz")
            << RoadStage::MayHaveReached;
    }
    void refused()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(RoadStage, stage);
        QVERIFY2(m_google.setFaults({fault}), qPrintable(m_google.error()));
        const qsizetype before = m_google.messages().size();
        GmailRoad road(settings(m_google));
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        QCOMPARE(r.message, message);
        QCOMPARE(r.stage, stage);
        QCOMPARE(m_google.messages().size(), before);
        // A refused token is not used again.
        QCOMPARE(road.tokens().needsRequest(), fault == QLatin1String("unauthenticated"));
    }

    // The body left and no reply came: "may have reached", one copy kept,
    // and the request was not made twice (Qt repeats a POST on a
    // connection that closed, unless its body cannot be read again).
    void noReplyAfterTheBody()
    {
        QVERIFY2(m_google.setFaults({QStringLiteral("cut"), QStringLiteral("ok")}), qPrintable(m_google.error()));
        const qsizetype before = m_google.messages().size();
        GmailRoad road(settings(m_google));
        const Result r = deliver(road);
        QVERIFY(!r.delivered);
        QCOMPARE(r.stage, RoadStage::MayHaveReached);
        QCOMPARE(r.message, QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı gelmedi: sipariş "
                                           "ZEV'e ulaşmış olabilir. Yeniden göndermeden önce ZEV'e sorunuz"));
        QCOMPARE(m_google.messages().size(), before + 1);
    }
};

QTEST_GUILESS_MAIN(TestGmailRoad)
#include "tst_gmailroad.moc"
