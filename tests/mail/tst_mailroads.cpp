// The account's roads in order: the next road takes the order only while
// nothing of it has left by the one before (a port that drops packets, a
// refused login, a refused recipient), never once content went out; the
// box when every road failed, and the step line. The SMTP road is the real
// one, against the scripted server with a token from the test's token
// service; the Graph road is a stand-in that records what it was given.
#include "GoogleService.h"
#include "GraphService.h"
#include "ScriptedSmtpServer.h"
#include "TokenService.h"
#include "ZMailGonder2ZEV.h"

#include "ConfigFolder.h"
#include "ErrorReport.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "OrderFixture.h"
#include "PrivateTestFile.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace orbek;
using orbek::test::CustomerBox;
using orbek::test::GoogleService;
using orbek::test::GraphService;
using orbek::test::OrderText;
using orbek::test::ScopedRecordingBoxes;
using orbek::test::ScriptedSmtpServer;
using orbek::test::TokenService;
using orbek::test::UsePrivateConfigFolder;
using orbek::test::WritePrivateFile;
using orbek::test::WriteServiceAccountKeyFile;

namespace {

const QString MakerBox = QStringLiteral("maker@zev.test");
const QByteArray OAuthEhlo = "250-scripted\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n";

QString sendFailureBox(const QString &message)
{
    return ComposeBoxText(ErrorHeading(),
                          QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :")
                              + QLatin1Char('\r') + message,
                          QString());
}

using StepSeen = QPair<int, QString>;

// A message's lines without its Message-ID and Date, which differ from
// one send to the next.
QList<QByteArray> withoutIdAndDate(const QByteArray &message)
{
    QList<QByteArray> lines = message.split('\n');
    lines.removeIf([](const QByteArray &line) { return line.startsWith("Message-ID:") || line.startsWith("Date:"); });
    return lines;
}

// The same of what an SMTP server took, whose transparency doubles a
// leading "." (the message itself has one).
QList<QByteArray> smtpLinesWithoutIdAndDate(const QByteArray &data)
{
    QList<QByteArray> lines = withoutIdAndDate(data);
    for (QByteArray &line : lines) {
        if (line.startsWith('.'))
            line.remove(0, 1);
    }
    return lines;
}

} // namespace

// Members of the test's fixture, so outside the anonymous namespace.
namespace roadtest {

// What the Graph road's stand-in was given, and how it answers.
struct GraphRecord
{
    int deliveries = 0;
    QString body;
    QString failure; // empty: it takes the mail
    RoadStage stage = RoadStage::NotHandedOver;
    qint64 reachedAfterMs = -1;
    QElapsedTimer sinceSend;
};

class StandInGraphRoad : public MailRoad
{
public:
    explicit StandInGraphRoad(GraphRecord &record) : m_record(record) {}
    QString name() const override { return QStringLiteral("Microsoft Graph (graph.test)"); }
    void deliver(const MailMessage &mail) override
    {
        ++m_record.deliveries;
        m_record.body = mail.body;
        m_record.reachedAfterMs = m_record.sinceSend.elapsed();
        if (!m_record.failure.isEmpty())
            throw MailRoadError(m_record.failure, m_record.stage);
    }
    void abort() override {}

private:
    GraphRecord &m_record;
};

// A loopback port that answers no SYN, as a firewall that drops packets
// does: a listener that never accepts, its queue filled. Connects to it
// neither succeed nor fail.
class SilentPort
{
public:
    bool open()
    {
        m_server.setListenBacklogSize(1);
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_server.pauseAccepting();
        for (int i = 0; i < 8; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
            const bool connected = socket->waitForConnected(1000);
            m_sockets.push_back(std::move(socket));
            if (!connected) // a wait that ran out, not a refusal: it hangs
                return m_sockets.back()->error() == QAbstractSocket::SocketTimeoutError;
        }
        return false;
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

} // namespace roadtest

using roadtest::GraphRecord;
using roadtest::SilentPort;
using roadtest::StandInGraphRoad;

class TestMailRoads : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TokenService m_tokens;
    GraphRecord m_graph;
    int m_serial = 0;

    // A new account file and a new window, as a new run of the program
    // would have. The SMTP road logs in with a token from the service.
    void writeAccount(quint16 smtpPort, const QString &sendVia, const QString &caFile = QString(),
                      const QString &moreLines = QString())
    {
        delete frmZMailGonder2ZEV;
        const QString secretFile = m_dir.filePath(QStringLiteral("secret-%1").arg(++m_serial));
        QVERIFY(WritePrivateFile(secretFile, m_tokens.clientSecret().toUtf8() + "\n").isEmpty());
        const QString file = m_dir.filePath(QStringLiteral("mail-account-%1.ini").arg(m_serial));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n"
                               "OAuthTokenUrl=%4\nOAuthClientId=%5\nCaFile=%6\n%7")
                    .arg(MakerBox)
                    .arg(smtpPort)
                    .arg(secretFile, m_tokens.url().toString(), TokenService::clientId(),
                         caFile.isEmpty() ? m_tokens.caFile() : caFile,
                         (sendVia.isEmpty() ? QString() : QStringLiteral("SendVia=") + sendVia + QLatin1Char('\n'))
                             + moreLines)
                    .toUtf8());
        ProgramOptions options;
        options.accountFile = file;
        ProgramOptions::setCurrent(options);
    }

    bool order()
    {
        m_graph.sinceSend.start();
        return SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        UsePrivateConfigFolder(m_dir.filePath(QStringLiteral("config")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbek-test-bus");
        QVERIFY2(m_tokens.start(MakerBox), qPrintable(m_tokens.error()));
    }
    void init()
    {
        m_graph = GraphRecord();
        InstallGraphRoadMaker([this](const MailAccount &) { return std::make_unique<StandInGraphRoad>(m_graph); });
    }
    void cleanup()
    {
        delete frmZMailGonder2ZEV;
        InstallGraphRoadMaker({});
    }

    // Nothing of the order reached the SMTP server: Graph takes it, and
    // the customer sees no box.
    void nextRoadWhileNothingLeft_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("port drops packets") << QStringLiteral("silent");
        QTest::newRow("port closed") << QStringLiteral("closed");
        QTest::newRow("login refused (535)") << QStringLiteral("535");
        QTest::newRow("recipient refused") << QStringLiteral("RCPT");
    }
    void nextRoadWhileNothingLeft()
    {
        QFETCH(QString, fault);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        SilentPort silent;
        quint16 port = server.port();
        if (fault == QLatin1String("silent")) {
            if (!silent.open()) {
#ifdef Q_OS_LINUX
                QFAIL("no loopback port that leaves a connect hanging");
#else
                // Windows answers a full queue with a reset, not silence.
                QSKIP("this system refuses a connect to a full queue rather than leave it hanging");
#endif
            }
            port = silent.port();
        } else if (fault == QLatin1String("closed")) {
            QTcpServer probe; // a port that was free a moment ago: refused
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        } else if (fault == QLatin1String("535")) {
            server.authPasswordReply =
                "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.\r\n";
        } else {
            server.scriptFailure("RCPT", "550 5.1.1 no such user\r\n");
        }
        writeAccount(port, QStringLiteral("smtp, graph"));
        ScopedRecordingBoxes boxes;
        QVERIFY(order());
        QVERIFY(boxes->boxes.isEmpty());
        QCOMPARE(m_graph.deliveries, 1);
        QCOMPARE(m_graph.body, OrderText);
        QVERIFY(server.data.isEmpty());
        QVERIFY(!server.dataComplete);
        if (fault == QLatin1String("silent"))
            qInfo("Graph had the order %lld ms after it was sent", m_graph.reachedAfterMs);
        QVERIFY(!MailSendInProgress());
    }

    // The real Graph road after a refused login: the maker gets over HTTPS
    // the very message SMTP would have sent, byte for byte but for its
    // Message-ID and Date, and gets it once.
    void graphGetsTheMessageSmtpWouldSend()
    {
        InstallGraphRoadMaker({});
        GraphService graph;
        QVERIFY2(graph.start(m_tokens, MakerBox), qPrintable(graph.error()));
        const QString graphUrl = QStringLiteral("GraphUrl=%1\n").arg(graph.loopbackUrl().toString());

        ScriptedSmtpServer accepting;
        accepting.replies["EHLO"] = OAuthEhlo;
        writeAccount(accepting.port(), QStringLiteral("smtp"), graph.caFile(), graphUrl);
        ScopedRecordingBoxes boxes;
        QVERIFY(order());
        QVERIFY(accepting.dataComplete);

        ScriptedSmtpServer refusing;
        refusing.replies["EHLO"] = OAuthEhlo;
        refusing.authPasswordReply =
            "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.\r\n";
        writeAccount(refusing.port(), QStringLiteral("smtp, graph"), graph.caFile(), graphUrl);
        QVERIFY(order());
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.isEmpty() ? QString() : boxes->boxes.first().text));
        QVERIFY(refusing.data.isEmpty());
        const QList<QByteArray> kept = graph.messages();
        QCOMPARE(kept.size(), 1);
        const QList<QByteArray> byGraph = withoutIdAndDate(kept.first());
        QVERIFY(byGraph.contains("Subject: Referans No=12345 icin Yillik Guncelleme Siparisi\r"));
        const QList<QByteArray> bySmtp = smtpLinesWithoutIdAndDate(accepting.data);
        QCOMPARE(byGraph, bySmtp);
    }

    // The Gmail road likewise, after SMTP could not be reached: the
    // service account's key from its private file, the same message.
    void gmailGetsTheMessageSmtpWouldSend()
    {
        GoogleService::Options forMaker;
        forMaker.mailbox = MakerBox;
        GoogleService google;
        QVERIFY2(google.start(forMaker), qPrintable(google.error()));
        const QString key = m_dir.filePath(QStringLiteral("gmail-key.json"));
        QVERIFY(WriteServiceAccountKeyFile(key, google.loopbackTokenUrl()).isEmpty());
        const QString gmail =
            QStringLiteral("GmailApiUrl=%1\nServiceAccountKeyFile=%2\n").arg(google.loopbackApiUrl().toString(), key);
        // One CaFile for the SMTP road's token service and for Google's.
        const QString caFile = m_dir.filePath(QStringLiteral("gmail-and-token-ca.pem"));
        {
            QFile both(caFile), tokens(m_tokens.caFile()), googles(google.caFile());
            QVERIFY(both.open(QIODevice::WriteOnly) && tokens.open(QIODevice::ReadOnly)
                    && googles.open(QIODevice::ReadOnly));
            both.write(tokens.readAll() + '\n' + googles.readAll());
        }

        ScriptedSmtpServer accepting;
        accepting.replies["EHLO"] = OAuthEhlo;
        writeAccount(accepting.port(), QStringLiteral("smtp"), caFile, gmail);
        ScopedRecordingBoxes boxes;
        QVERIFY2(order(), qPrintable(boxes->boxes.isEmpty() ? QString() : boxes->boxes.first().text));
        QVERIFY(accepting.dataComplete);

        QTcpServer closed; // a port that refuses: nothing listens once closed
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 refusing = closed.serverPort();
        closed.close();
        writeAccount(refusing, QStringLiteral("smtp, gmail"), caFile, gmail);
        QVERIFY(order());
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.isEmpty() ? QString() : boxes->boxes.first().text));
        const QList<QByteArray> kept = google.messages();
        QCOMPARE(kept.size(), 1);
        const QList<QByteArray> byGmail = withoutIdAndDate(kept.first());
        QVERIFY(byGmail.contains("Subject: Referans No=12345 icin Yillik Guncelleme Siparisi\r"));
        const QList<QByteArray> bySmtp = smtpLinesWithoutIdAndDate(accepting.data);
        QCOMPARE(byGmail, bySmtp);
    }

    // Once content went out by SMTP the maker may hold the order, whole or
    // in part: no other road sends it again, and the box is SMTP's own.
    void noOtherRoadOnceContentLeft_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // empty: the socket's own words
        QTest::newRow("dropped after the final \".\"")
            << QStringLiteral("DROP-DATA-END")
            << QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı gelmedi: sipariş ZEV'e "
                              "ulaşmış olabilir. Yeniden göndermeden önce ZEV'e sorunuz");
        QTest::newRow("refused after the final \".\"")
            << QStringLiteral("DATA-END") << QStringLiteral("5.7.1 message content rejected\r\n");
        QTest::newRow("dropped while content goes") << QStringLiteral("mid-content") << QString();
    }
    void noOtherRoadOnceContentLeft()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        QString orderText = OrderText;
        QTimer dropper;
        if (fault == QLatin1String("mid-content")) {
            // Seen under Wine: the server's drop never comes while content
            // is still going, and the row waits out the test's time.
            if (orbek::test::UnderWine())
                QSKIP("under Wine the connection is not dropped while the content is still going");
            // More than the connection's buffers hold, so the client is still
            // writing when the server goes.
            orderText += QString(32 * 1024 * 1024, QLatin1Char('x'));
            server.stallInData = true;
            dropper.setInterval(10);
            connect(&dropper, &QTimer::timeout, this, [&] {
                if (server.contentWaiting()) {
                    dropper.stop();
                    server.dropClient();
                }
            });
            dropper.start();
        } else if (fault == QLatin1String("DATA-END")) {
            server.replies["DATA-END"] = "554 5.7.1 message content rejected\r\n";
        } else {
            server.scriptFailure(fault.toLatin1(), QByteArray());
        }
        writeAccount(server.port(), QStringLiteral("smtp, graph"));
        ScopedRecordingBoxes boxes;
        m_graph.sinceSend.start();
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("12345"), orderText));
        QCOMPARE(m_graph.deliveries, 0);
        QCOMPARE(boxes->boxes.size(), 1);
        const QString text = boxes->boxes.first().text;
        if (!message.isEmpty()) {
            QCOMPARE(text, sendFailureBox(message));
        } else {
            // The server went while content was on its way; the box has
            // SMTP's own words, no list of roads.
            QVERIFY(!dropper.isActive());
            QVERIFY(!server.dataComplete);
            QVERIFY2(text.contains(QStringLiteral("bildiriniz  Hata :\r")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("SMTP (")), qPrintable(text));
        }
        QCOMPARE(frmZMailGonder2ZEV->IdMsgSend.body, orderText); // the window keeps the order
    }

    // Graph first: a body that went out with no answer is not sent by SMTP.
    void graphThatMayHaveDeliveredIsNotFollowed()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        m_graph.failure = QStringLiteral("Graph'a gönderildi ama yanıt gelmedi: sipariş ZEV'e ulaşmış olabilir");
        m_graph.stage = RoadStage::MayHaveReached;
        writeAccount(server.port(), QStringLiteral("graph, smtp"));
        ScopedRecordingBoxes boxes;
        QVERIFY(!order());
        QCOMPARE(m_graph.deliveries, 1);
        QCOMPARE(server.connections, 0);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(
            boxes->boxes.first().text,
            sendFailureBox(QStringLiteral("Graph'a gönderildi ama yanıt gelmedi: sipariş ZEV'e ulaşmış olabilir")));
    }

    // Every road failed before anything left: one box, each road and its
    // reason in order.
    void everyRoadFailedBox()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        server.scriptFailure("RCPT", "550 5.1.1 no such user\r\n");
        m_graph.failure = QStringLiteral("ErrorAccessDenied: Access is denied.");
        writeAccount(server.port(), QStringLiteral("smtp, graph"));
        ScopedRecordingBoxes boxes;
        QVERIFY(!order());
        QCOMPARE(m_graph.deliveries, 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("SMTP (127.0.0.1): 5.1.1 no such user\r\n"
                                               "Microsoft Graph (graph.test): ErrorAccessDenied: Access is denied.")));
        QCOMPARE(frmZMailGonder2ZEV->IdMsgSend.body, OrderText);
    }

    // The customer's İptal ends the send: no next road.
    void cancelEndsEveryRoad()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        server.replies["RCPT"] = QByteArray(); // never answered
        writeAccount(server.port(), QStringLiteral("smtp, graph"));
        QTimer canceller;
        canceller.setInterval(10);
        connect(&canceller, &QTimer::timeout, this, [&] {
            if (server.commands.contains(QByteArray("RCPT TO:<") + MakerBox.toUtf8() + '>')) {
                canceller.stop();
                CancelMailSend();
            }
        });
        canceller.start();
        ScopedRecordingBoxes boxes;
        QVERIFY(!order());
        QCOMPARE(m_graph.deliveries, 0);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("Gönderim kullanıcı tarafından iptal edildi")));
    }

    // SMTP alone, unreachable: the program's connect failure as always, and
    // since the account could take Graph, a word on how.
    void smtpAloneUnreachableNamesGraph()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        writeAccount(port, QString());
        ScopedRecordingBoxes boxes;
        bool returned = false;
        RunHandler([&] {
            order();
            returned = true;
        });
        QVERIFY(!returned);
        QCOMPARE(m_graph.deliveries, 0);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 QStringLiteral("Connection refused.\nHesap dosyasının [MailAccount] bölümüne SendVia=smtp, graph "
                                "yazılırsa sipariş, SMTP sunucusuna ulaşılamadığında HTTPS üzerinden (Microsoft "
                                "Graph) gönderilir."));
    }

    // The step line names the road being tried; SMTP alone names none.
    void stepsNameTheRoad_data()
    {
        QTest::addColumn<QString>("sendVia");
        QTest::addColumn<QList<StepSeen>>("steps");
        const int connecting = int(MailSendStep::Connecting), token = int(MailSendStep::FetchingToken),
                  sending = int(MailSendStep::Sending), finished = int(MailSendStep::Finished);
        const QString smtp = QStringLiteral("SMTP"), graph = QStringLiteral("Microsoft Graph");
        QTest::newRow("smtp, graph") << QStringLiteral(
            "smtp, graph") << QList<StepSeen>{{connecting, QString()}, {connecting, smtp}, {token, smtp},
                                              {connecting, smtp},      {sending, smtp},    {connecting, graph},
                                              {finished, graph}};
        QTest::newRow("smtp alone") << QString()
                                    << QList<StepSeen>{{connecting, QString()},
                                                       {token, QString()},
                                                       {connecting, QString()},
                                                       {sending, QString()},
                                                       {finished, QString()}};
    }
    void stepsNameTheRoad()
    {
        QFETCH(QString, sendVia);
        QFETCH(QList<StepSeen>, steps);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        server.scriptFailure("RCPT", "550 5.1.1 no such user\r\n");
        writeAccount(server.port(), sendVia);
        QList<StepSeen> seen;
        const QMetaObject::Connection listening =
            connect(&MailSendSteps::instance(), &MailSendSteps::reached, this,
                    [&seen](MailSendStep step, const QString &road) { seen << StepSeen(int(step), road); });
        ScopedRecordingBoxes boxes;
        order();
        disconnect(listening);
        QCOMPARE(seen, steps);
    }
};

QTEST_MAIN(TestMailRoads)
#include "tst_mailroads.moc"
