// orbek-order-service delivering to the maker's mail server: Debian's
// Postfix with Dovecot (RealMta), and a scripted server for the refusals
// Postfix will not make. The service runs as a process; its orders are
// read back from the maildir and from the spool.

#include "MakerMailbox.h"
#include "OrderFixture.h"
#include "RealMta.h"
#include "ScriptedSmtpServer.h"
#include "ServiceProcess.h"
#include "SmtpCatcher.h"
#include "Spool.h"
#include "ZMailGonder2ZEV.h"

#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace orbek::test;
using orbek::frmZMailGonder2ZEV;
using orbek::ProgramOptions;
using orbek::SendOrderMail;
using orbek::service::OrderState;
using orbek::service::Spool;
using orbek::service::SpooledOrder;

// Named, not anonymous: a unity build includes this file into another,
// and the test class uses what is here.
namespace deliverytest {

// The posted order and the SendOrderMail call both take the name from here; the two mails can be
// compared line by line only while they agree on it.
const QString CustomerName = QStringLiteral("Şükrü Çağlayan");

// The order whose text is OrderFixture's OrderText.
QJsonObject fixtureOrder(bool test)
{
    QJsonObject o{
        {QStringLiteral("referenceNumber"), QStringLiteral("12345")},
        {QStringLiteral("programs"), QStringLiteral("ÖN MUHASEBE\n.\n..ÇEK-SENET")},
        {QStringLiteral("name"), CustomerName},
        {QStringLiteral("landline"), QStringLiteral("0212 5551234")},
        {QStringLiteral("mobile"), QStringLiteral("            ")},
        {QStringLiteral("fax"), QStringLiteral("            ")},
        {QStringLiteral("email"), CustomerBox},
    };
    // The member is left out of an ordinary order, not sent as false, so the ordinary rows also
    // cover a body without it.
    if (test)
        o.insert(QStringLiteral("test"), true);
    return o;
}

// Gives the order's number on 201, otherwise the HTTP status with its sign turned: a 503 comes
// back as -503. Callers therefore check for id > 0, and a printed failure still shows the status.
// A key must be new to the service given, or the answer is that of the earlier order.
qint64 postOrder(ServiceProcess &service, const QByteArray &key, const QJsonObject &order = fixtureOrder(false))
{
    const HttpReply got = service.send("POST", QStringLiteral("/v1/orders"),
                                       Headers{{"Content-Type", "application/json"}, {"Idempotency-Key", key}},
                                       QJsonDocument(order).toJson(QJsonDocument::Compact));
    return got.status == 201 ? got.json.value(QStringLiteral("order")).toInteger() : -got.status;
}

// Opens the spool file anew on each call, so a polling caller sees what the service process has
// written since the last look. An id that is not there gives nullopt.
std::optional<SpooledOrder> spooled(const ServiceProcess &service, qint64 id)
{
    for (SpooledOrder &o : Spool(service.spoolFile()).list(std::nullopt)) {
        // The loop variable is a reference that is not const so that the match can be moved out;
        // the function returns at once, so the emptied entry is not looked at again.
        if (o.id == id)
            return std::move(o);
    }
    return std::nullopt;
}

// -1 for an order not in the spool lets a wait such as "attempts >= 1" go on polling;
// dereferencing the empty optional would be undefined.
int attemptsOf(const ServiceProcess &service, qint64 id)
{
    const auto o = spooled(service, id);
    return o ? o->attempts : -1;
}

// A file that cannot be opened reads as empty, so callers need a check of their own that there was
// something to compare.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A delivered message as the sender wrote it: from its first header (From;
// what Postfix puts before it is its own), headers unfolded, without the
// headers `dropped` names.
QList<QByteArray> senderLines(const QString &file, const QList<QByteArray> &dropped)
{
    const QByteArray text = readAll(file);
    // The + 1 steps over the line feed that was matched: in "Received: x\nFrom: a" the match is at
    // 11 and the text is kept from 12. With no From line at all, -1 + 1 is 0 and the whole message
    // is kept.
    const qsizetype from = text.startsWith("From: ") ? 0 : text.indexOf("\nFrom: ") + 1;
    QList<QByteArray> lines;
    bool inBody = false;
    for (const QByteArray &line : text.mid(from).split('\n')) {
        // The first empty line ends the headers, and the flag stays set from there on. A body line
        // that begins with a blank is then kept as a line of its own and not joined to the one
        // before.
        inBody = inBody || line.isEmpty() || line == "\r";
        // A continuation is appended with its leading blank, so "Subject: a" followed by " b"
        // becomes "Subject: a b". Two mails that fold the same header at different places then
        // compare equal.
        if (!inBody && (line.startsWith(' ') || line.startsWith('\t')) && !lines.isEmpty())
            lines.last() += line;
        else
            lines += line;
    }
    // This has to come after the unfolding: dropped by its first line alone, a folded header would
    // leave its continuation lines behind.
    lines.removeIf([&](const QByteArray &line) {
        for (const QByteArray &name : dropped) {
            if (line.startsWith(name + ':'))
                return true;
        }
        return false;
    });
    return lines;
}

// A TCP port that forwards to another: the mail server "back" on the port
// the service was told, where no one listened before.
class TcpRelay : public QObject
{
public:
    // The signal is connected before the port opens. False means the port could not be taken. The
    // relay works through the test's event loop, so bytes move only while the test waits in
    // something that runs events, as the QTRY macros do.
    bool listen(quint16 port, quint16 target)
    {
        m_target = target;
        connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::take);
        return m_server.listen(QHostAddress::LocalHost, port);
    }

private:
    // Takes connections until none is pending, and joins each to a connection of its own to the
    // target. Data and the closing of either side are passed to the other.
    void take()
    {
        while (QTcpSocket *in = m_server.nextPendingConnection()) {
            // Being a child of `in`, the outgoing socket is deleted with it; the deleteLater below
            // frees the pair.
            auto *out = new QTcpSocket(in);
            connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            connect(in, &QTcpSocket::disconnected, in, [in, out] {
                out->disconnectFromHost();
                in->deleteLater();
            });
            // Connecting comes last, with the handlers in place. What the client sends before the
            // target has answered stays in the outgoing socket's write buffer until the connection
            // stands.
            out->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    QTcpServer m_server;
    quint16 m_target = 0;
};

// Sets an environment variable for the service started while it lives.
struct ScopedEnv
{
    // A child process takes its environment when it is started, so the object need live only as
    // long as the start() call. The destructor removes the variable; a value it had before is not
    // put back.
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name) { qputenv(name, value); }
    ~ScopedEnv() { qunsetenv(m_name); }
    // Holds the pointer and not a copy: the name must outlive the object, as a string literal
    // does.
    const char *m_name;
};

} // namespace deliverytest

using namespace deliverytest;

// The tests start a service, a folder and a mail server of their own, so counts of messages and
// orders begin at zero in each row. They share the password file, which has to be written with the
// current server's password before the service or the program reads it.
class tst_OrderDelivery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void deliveredAsTheProgramSendsIt_data();
    void deliveredAsTheProgramSendsIt();
    void waitsWhileTheServerIsAwayThenDelivers();
    void refusals_data();
    void refusals();
    void killedWhileDeliveringSendsEveryOrderOnce();

private:
    QTemporaryDir m_dir;
    QString m_passwordFile;
    // Numbers the account files, account-1.ini and then account-2.ini, so that a later row does
    // not write over the file an earlier one used.
    int m_serial = 0;
};

void tst_OrderDelivery::initTestCase()
{
    // A skip in initTestCase skips the whole test case, the rows with the scripted server
    // included.
    if (geteuid() != 0)
        QSKIP("Postfix's master runs only as root; scripts/test.sh runs the tests as root");
    QVERIFY(m_dir.isValid());
    m_passwordFile = m_dir.filePath(QStringLiteral("password"));
}

void tst_OrderDelivery::deliveredAsTheProgramSendsIt_data()
{
    QTest::addColumn<bool>("test");
    QTest::addColumn<QString>("subject");
    QTest::newRow("order") << false << QStringLiteral("Referans No=12345 icin Yillik Guncelleme Siparisi");
    QTest::newRow("test order") << true
                                << QStringLiteral(
                                       "orbek deneme postası (Referans No=12345 icin Yillik Guncelleme Siparisi)");
}

// The password comes from the systemd credential (the account names no
// other source but the credential store, which the service would fail to
// read); the mail is the one the program's SMTP road sends for the same
// entries, Message-ID and Date aside.
void tst_OrderDelivery::deliveredAsTheProgramSendsIt()
{
    QFETCH(bool, test);
    QFETCH(QString, subject);
    RealMta mta;
    QVERIFY2(mta.start(), qPrintable(mta.error()));
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("credentials"));
    QVERIFY(WritePrivateFile(dir.filePath(QStringLiteral("credentials/mail-password")), mta.password().toUtf8()));
    ServiceProcess service(dir.path());
    QString error;
    {
        // The variable is there for the start of the service and gone before this process sends
        // the program's own mail further down, which reads its password from a file.
        const ScopedEnv credentials("CREDENTIALS_DIRECTORY", dir.filePath(QStringLiteral("credentials")).toUtf8());
        QVERIFY2(service.start(QString(), error, {}, StartTlsAccount(mta, mta.port(), QString())), qPrintable(error));
    }
    const qint64 id = postOrder(service, "delivered-1", fixtureOrder(test));
    QVERIFY2(id > 0, qPrintable(QString::number(id)));
    QTRY_COMPARE_WITH_TIMEOUT(mta.deliveredMessages().size(), 1, 30000);

    const QJsonObject mail = SmtpCatcher::parse(mta.deliveredMessages().first());
    // The order number is captured and compared with the id the service answered, which ties the
    // mail to the order; the 32 hex digits differ from mail to mail and are checked for form
    // alone.
    static const QRegularExpression messageId(QStringLiteral("^<order-(\\d+)\\.[0-9a-f]{32}@zev\\.test>$"));
    const QRegularExpressionMatch m = messageId.match(mail.value(QStringLiteral("message_id")).toString());
    QVERIFY2(m.hasMatch(), qPrintable(mail.value(QStringLiteral("message_id")).toString()));
    QCOMPARE(m.captured(1).toLongLong(), id);
    QCOMPARE(mail.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Subject")).toString(), subject);
    QCOMPARE(mail.value(QStringLiteral("reply_to_addr")).toString(), CustomerBox);
    // The maildir keeps lines ending in LF, then the LF that closes the
    // content.
    QCOMPARE(mail.value(QStringLiteral("body")).toString(),
             QString(OrderText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + QStringLiteral("\n"));
    // The message can be in the maildir before the service has noted the delivery in its spool, so
    // the state is polled while the attempts after it are read once.
    QTRY_COMPARE_WITH_TIMEOUT(spooled(service, id)->state, OrderState::Delivered, 10000);
    QCOMPARE(spooled(service, id)->attempts, 1);
    const HttpReply metrics = service.send("GET", QStringLiteral("/metrics"));
    // The line feed belongs to the match: without it a count of 12 would pass for 1.
    QVERIFY2(metrics.body.contains("orbek_orders{state=\"delivered\"} 1\n"), metrics.body.constData());
    QVERIFY2(metrics.body.contains("orbek_orders{state=\"pending\"} 0\n"), metrics.body.constData());
    QVERIFY2(metrics.body.contains("orbek_delivery_latency_seconds_count 1\n"), metrics.body.constData());

    // The program's own mail for the same entries, by its mail window.
    QVERIFY(WritePrivateFile(m_passwordFile, mta.password().toUtf8() + "\n"));
    ProgramOptions options;
    options.accountFile = m_dir.filePath(QStringLiteral("account-%1.ini").arg(++m_serial));
    ProgramOptions::setCurrent(options);
    QVERIFY(WritePrivateFile(
        options.accountFile,
        QStringLiteral("[MailAccount]\n").toUtf8()
            + StartTlsAccount(mta, mta.port(), QStringLiteral("PasswordFile=") + m_passwordFile).toUtf8()));
    delete frmZMailGonder2ZEV;
    {
        ScopedRecordingBoxes boxes;
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText, CustomerName));
    }
    QTRY_COMPARE_WITH_TIMEOUT(mta.deliveredMessages().size(), 2, 30000);
    QList<QByteArray> dropped{"Message-ID", "Date"};
    if (test)
        dropped += "Subject"; // checked above
    // The service's mail had arrived before the program sent its own, so the first entry is the
    // service's; this relies on the list keeping the order of arrival.
    const QList<QByteArray> byService = senderLines(mta.deliveredMessages().at(0), dropped);
    const QList<QByteArray> byProgram = senderLines(mta.deliveredMessages().at(1), dropped);
    // Two unreadable files would give equal lists, nearly empty; this makes sure that there is a
    // message to compare.
    QVERIFY(byProgram.size() > 10);
    QCOMPARE(byService, byProgram);
}

// Nothing listens on the account's port: the order stays pending, its
// attempts counted, until the server is there.
void tst_OrderDelivery::waitsWhileTheServerIsAwayThenDelivers()
{
    RealMta mta;
    QVERIFY2(mta.start(), qPrintable(mta.error()));
    quint16 away = 0;
    {
        // Port 0 has the system choose a free port. The probe closes at the end of the block,
        // which leaves a port number on which nothing listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        away = probe.serverPort();
    }
    QTemporaryDir dir;
    QVERIFY(WritePrivateFile(m_passwordFile, mta.password().toUtf8() + "\n"));
    ServiceProcess service(dir.path());
    QString error;
    {
        // Shortens the wait before the first retry to 200 ms, so that the second attempt comes
        // well within the 30 s allowed below.
        const ScopedEnv firstRetry("ORBEK_SERVICE_TEST_FIRST_RETRY_MS", "200");
        QVERIFY2(service.start(QString(), error, {},
                               StartTlsAccount(mta, away, QStringLiteral("PasswordFile=") + m_passwordFile)),
                 qPrintable(error));
    }
    const qint64 id = postOrder(service, "away-1");
    QVERIFY(id > 0);
    // One attempt would show only that delivery was tried; the second shows that the order was
    // taken up again after a failure.
    QTRY_VERIFY_WITH_TIMEOUT(attemptsOf(service, id) >= 2, 30000);
    QCOMPARE(spooled(service, id)->state, OrderState::Pending);
    QVERIFY(mta.deliveredMessages().isEmpty());

    TcpRelay relay;
    QVERIFY(relay.listen(away, mta.port()));
    QTRY_COMPARE_WITH_TIMEOUT(mta.deliveredMessages().size(), 1, 30000);
    QVERIFY2(MessageIdOf(mta.deliveredMessages().first()).startsWith(QStringLiteral("<order-%1.").arg(id)),
             qPrintable(MessageIdOf(mta.deliveredMessages().first())));
    QTRY_COMPARE_WITH_TIMEOUT(spooled(service, id)->state, OrderState::Delivered, 10000);
    // At least the two failures seen above and the attempt that delivered. No exact number can be
    // asked for, as further attempts may fail before the relay listens.
    QVERIFY(spooled(service, id)->attempts >= 3);
}

void tst_OrderDelivery::refusals_data()
{
    QTest::addColumn<QByteArray>("word"); // "postfix": Postfix refusing the recipient; else the scripted reply's
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<OrderState>("state");
    QTest::addColumn<QString>("error");

    QTest::newRow("Postfix: 550 to RCPT TO")
        << QByteArray("postfix") << QByteArray() << OrderState::Failed << QStringLiteral("Recipient address rejected");
    QTest::newRow("550 to MAIL FROM") << QByteArray("MAIL") << QByteArray("550 5.7.1 Sender refused\r\n")
                                      << OrderState::Failed << QStringLiteral("Sender refused");
    QTest::newRow("554 to the final dot") << QByteArray("DATA-END") << QByteArray("554 5.7.1 Refused as spam\r\n")
                                          << OrderState::Failed << QStringLiteral("Refused as spam");
    QTest::newRow("451 to the final dot") << QByteArray("DATA-END") << QByteArray("451 4.3.0 Try again later\r\n")
                                          << OrderState::Pending << QStringLiteral("Try again later");
    QTest::newRow("535 to the login") << QByteArray("AUTH-PASSWORD")
                                      << QByteArray("535 5.7.8 Authentication credentials invalid\r\n")
                                      << OrderState::Pending << QStringLiteral("Authentication credentials invalid");
}

// A 5xx to the mail itself makes the order failed at once; a 4xx, or a
// refused login (an account to put right), leaves it pending.
void tst_OrderDelivery::refusals()
{
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(OrderState, state);
    QFETCH(QString, error);
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    QString startError;
    // Optional, so that Postfix is started for its own row alone and with the options set there.
    std::optional<RealMta> mta;
    ScriptedSmtpServer scripted;
    if (word == "postfix") {
        RealMta::Options options;
        options.refuseRecipient = true;
        mta.emplace(options);
        QVERIFY2(mta->start(), qPrintable(mta->error()));
        QVERIFY(WritePrivateFile(m_passwordFile, mta->password().toUtf8() + "\n"));
        QVERIFY2(service.start(QString(), startError, {},
                               StartTlsAccount(*mta, mta->port(), QStringLiteral("PasswordFile=") + m_passwordFile)),
                 qPrintable(startError));
    } else {
        // The refusal is scripted before the service starts, so that it is in place for the first
        // connection.
        scripted.scriptFailure(word, reply);
        QVERIFY(WritePrivateFile(m_passwordFile, "geheim\n"));
        QVERIFY2(service.start(QString(), startError, {},
                               MakerAccount(scripted.port(), QStringLiteral("PasswordFile=") + m_passwordFile)),
                 qPrintable(startError));
    }
    const qint64 id = postOrder(service, "refused-1");
    QVERIFY(id > 0);
    QTRY_VERIFY_WITH_TIMEOUT(attemptsOf(service, id) >= 1, 30000);
    // One snapshot, so that state, attempts and error come from the same reading of the spool. The
    // count of exactly 1 for the pending rows needs the retry to be still to come, which is why no
    // short first retry is set here.
    const SpooledOrder order = *spooled(service, id);
    QCOMPARE(order.state, state);
    QCOMPARE(order.attempts, 1);
    QVERIFY2(order.lastError.contains(error), qPrintable(order.lastError));
    // The line is written after the spool has the order's state.
    if (state == OrderState::Failed)
        QTRY_VERIFY2_WITH_TIMEOUT(
            service.stderrText().contains(QStringLiteral("order %1 for <%2> failed").arg(id).arg(CustomerBox)),
            qPrintable(service.stderrText()), 10000);
}

// kill -9 while orders go out: after the restart every order reaches the
// mailbox; at most one (the one under way at the kill) twice, with the
// same Message-ID.
void tst_OrderDelivery::killedWhileDeliveringSendsEveryOrderOnce()
{
    RealMta mta;
    QVERIFY2(mta.start(), qPrintable(mta.error()));
    QVERIFY(WritePrivateFile(m_passwordFile, mta.password().toUtf8() + "\n"));
    // Both starts use the same lines: the service started after the kill must find the same mail
    // server to finish the work.
    const QString accountLines = StartTlsAccount(mta, mta.port(), QStringLiteral("PasswordFile=") + m_passwordFile);
    QTemporaryDir dir;
    ServiceProcess service(dir.path());
    QString error;
    QVERIFY2(service.start(QStringLiteral("OrdersPerAddressPerHour=1000"), error, {}, accountLines), qPrintable(error));
    constexpr int Orders = 30;
    QList<qint64> ids;
    for (int i = 0; i < Orders; ++i) {
        const qint64 id = postOrder(service, "crash-" + QByteArray::number(i));
        QVERIFY(id > 0);
        ids += id;
    }
    // Waiting for three messages puts the kill in the middle of the work, with some orders
    // delivered and others still to go.
    QTRY_VERIFY_WITH_TIMEOUT(mta.deliveredMessages().size() >= 3, 30000);
    service.crash();
    const int beforeKill = int(mta.deliveredMessages().size());
    QVERIFY2(beforeKill < Orders, "all delivered before the kill: nothing was under way");
    service.kill(); // reaped

    QVERIFY2(service.start(QStringLiteral("OrdersPerAddressPerHour=1000"), error, {}, accountLines), qPrintable(error));
    // Pending at 0 says that no order waits any longer, not that it was delivered; the messages
    // and the delivered count below settle that.
    QTRY_VERIFY_WITH_TIMEOUT(Spool(service.spoolFile()).counts().pending == 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(mta.deliveredMessages().size() >= Orders, 30000);
    QMap<qint64, int> copies;
    static const QRegularExpression ours(QStringLiteral("^<order-(\\d+)\\.[0-9a-f]{32}@zev\\.test>$"));
    for (const QString &file : mta.deliveredMessages()) {
        const QRegularExpressionMatch m = ours.match(MessageIdOf(file));
        QVERIFY2(m.hasMatch(), qPrintable(MessageIdOf(file)));
        ++copies[m.captured(1).toLongLong()];
    }
    int twice = 0;
    for (qint64 id : ids) {
        // An order without a message has the value 0 here and fails, so a loss is caught as well
        // as a third copy.
        QVERIFY2(copies.value(id) == 1 || copies.value(id) == 2, qPrintable(QString::number(id)));
        twice += copies.value(id) == 2 ? 1 : 0;
    }
    QVERIFY2(twice <= 1, qPrintable(QString::number(twice)));
    // As each posted order was found above, an equal number of entries means that no message
    // carries a number that was not posted.
    QCOMPARE(copies.size(), qsizetype(Orders));
    QCOMPARE(Spool(service.spoolFile()).counts().delivered, std::int64_t(Orders));
}

// The program's own mail goes through its mail window, so this test needs an application with a
// GUI, unlike the other service tests.
QTEST_MAIN(tst_OrderDelivery)
#include "tst_orderdelivery.moc"
