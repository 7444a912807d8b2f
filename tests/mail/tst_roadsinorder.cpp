// The account's roads in order without any window, as the order service
// delivers: the next road only while nothing of the mail has left and the
// delivery was not stopped, every road's failure kept, and what the
// customer is told. The SMTP road is the real one against a loopback port
// that refuses; the Graph road is a stand-in.
#include "MailDispatch.h"
#include "MailRoads.h"
#include "OAuthTokenSource.h"
#include "SmtpClient.h"

#include <QTcpServer>
#include <QtTest>

using namespace orbek;

// Named, not anonymous: the test class below holds one of these, and a
// unity build includes this file into another.
namespace roadsinorder {

struct StandInRecord
{
    int deliveries = 0;
    QString failure; // empty: it takes the mail
    RoadStage stage = RoadStage::NotHandedOver;
};

class StandInGraphRoad : public MailRoad
{
public:
    explicit StandInGraphRoad(StandInRecord &record) : m_record(record) {}
    QString name() const override { return QStringLiteral("Microsoft Graph (graph.test)"); }
    void deliver(const MailMessage &) override
    {
        ++m_record.deliveries;
        if (!m_record.failure.isEmpty())
            throw MailRoadError(m_record.failure, m_record.stage);
    }
    void abort() override {}

private:
    StandInRecord &m_record;
};

MailMessage sampleMail()
{
    MailMessage mail;
    mail.sender = MailAddress{QString(), QStringLiteral("maker@zev.test")};
    mail.from = mail.sender;
    mail.recipients = {MailAddress{QString(), QStringLiteral("maker@zev.test")}};
    mail.subject = QStringLiteral("Referans No=7 icin Yillik Guncelleme Siparisi");
    mail.body = QStringLiteral("sipariş");
    return mail;
}

} // namespace roadsinorder

using namespace roadsinorder;

class TestRoadsInOrder : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_record = StandInRecord();
        InstallGraphRoadMaker([this](const MailAccount &) { return std::make_unique<StandInGraphRoad>(m_record); });
    }
    void cleanup() { InstallGraphRoadMaker({}); }

    // Roads made without an account deliver nothing, and never pass for sent.
    void noRoadsIsNoDelivery()
    {
        RoadsInOrder roads;
        QVERIFY_THROWS_EXCEPTION(MailRoadError, roads.deliver(sampleMail(), nullptr));
        QCOMPARE(roads.failureText(), QStringLiteral("Hesapta gönderim yolu yok"));
    }

    void secondRoad_data()
    {
        QTest::addColumn<QString>("graphFailure");
        QTest::addColumn<RoadStage>("graphStage");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("graphDeliveries");
        QTest::addColumn<QString>("told"); // empty: the mail was taken; "*": every road's line

        QTest::newRow("SMTP unreachable, Graph takes it")
            << QString() << RoadStage::NotHandedOver << false << 1 << QString();
        QTest::newRow("both refuse before anything left")
            << QStringLiteral("Graph reddetti") << RoadStage::NotHandedOver << false << 1 << QStringLiteral("*");
        QTest::newRow("Graph may have delivered: its own word")
            << QStringLiteral("Graph yanıt vermedi") << RoadStage::MayHaveReached << false << 1
            << QStringLiteral("Graph yanıt vermedi");
        QTest::newRow("stopped after SMTP: no Graph")
            << QString() << RoadStage::NotHandedOver << true << 0 << QStringLiteral("smtp");
    }
    void secondRoad()
    {
        QFETCH(QString, graphFailure);
        QFETCH(RoadStage, graphStage);
        QFETCH(bool, stopped);
        QFETCH(int, graphDeliveries);
        QFETCH(QString, told);
        m_record.failure = graphFailure;
        m_record.stage = graphStage;

        QTcpServer closed; // a port that refuses: nothing listens once closed
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        MailAccount account;
        account.makerMailbox = QStringLiteral("maker@zev.test");
        account.host = QStringLiteral("127.0.0.1");
        account.port = port;
        account.authenticate = false;
        account.sendVia = {MailRoadKind::Smtp, MailRoadKind::Graph};
        SmtpClient smtp;
        smtp.setSettings(SmtpSettingsOf(account));
        OAuthTokenSource tokens;
        RoadsInOrder roads(account, smtp, tokens);
        QCOMPARE(roads.size(), std::size_t(2));

        QList<std::size_t> tried;
        const auto before = [&](std::size_t index) { tried << index; };
        QString thrown;
        try {
            roads.deliver(sampleMail(), nullptr, before, [stopped] { return stopped; });
        } catch (const MailRoadError &e) {
            thrown = e.message();
        }
        QCOMPARE(m_record.deliveries, graphDeliveries);
        QCOMPARE(tried.size(), 1 + graphDeliveries);
        if (told.isEmpty()) {
            QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
            QCOMPARE(roads.failures().size(), 1);
            QVERIFY(roads.failures().at(0).startsWith(QStringLiteral("SMTP (127.0.0.1): ")));
            return;
        }
        QVERIFY(!thrown.isEmpty());
        QCOMPARE(roads.failures().size(), 1 + graphDeliveries);
        QVERIFY(roads.failures().at(0).startsWith(QStringLiteral("SMTP (127.0.0.1): ")));
        if (told == QLatin1String("*")) {
            QCOMPARE(roads.failures().at(1), QStringLiteral("Microsoft Graph (graph.test): Graph reddetti"));
            QCOMPARE(roads.failureText(), roads.failures().join(QStringLiteral("\r\n")));
        } else if (told == QLatin1String("smtp")) {
            QCOMPARE(roads.failureText(), thrown);
        } else {
            QCOMPARE(roads.failureText(), told);
            QCOMPARE(thrown, told);
        }
    }

private:
    StandInRecord m_record;
};

QTEST_GUILESS_MAIN(TestRoadsInOrder)
#include "tst_roadsinorder.moc"
