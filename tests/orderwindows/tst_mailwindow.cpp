// The hidden mail window and SendOrderMail end to end: against a real
// aiosmtpd server (with and without AUTH LOGIN, with STARTTLS) whose mail is
// read back by Python's email package, and against the scripted server for
// the error box, the connect failure, the account error and cancel.
#include "HostCommand.h"
#include "ScriptedSmtpServer.h"
#include "SmtpCatcher.h"
#include "ZMailGonder2ZEV.h"

#include "AccountSecretStore.h"
#include "ConfigFolder.h"
#include "CreateFormIfNeeded.h"
#include "ErrorReport.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "OrderFixture.h"
#include "PrivateTestFile.h"
#include "ProgramInputs.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"
#include "ThrownMessage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <thread>

using namespace orbek;
using orbek::test::CustomerBox;
using orbek::test::MakeHostCertificate;
using orbek::test::OrderText;
using orbek::test::ScopedRecordingBoxes;
using orbek::test::ScriptedSmtpServer;
using orbek::test::SmtpCatcher;
using orbek::test::ThrownMessage;
using orbek::test::UsePrivateConfigFolder;
using orbek::test::WritePrivateFile;

namespace {

const QString MakerBox = QStringLiteral("maker@zev.test");

QString sendFailureBox(const QString &message)
{
    return ComposeBoxText(ErrorHeading(),
                          QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :")
                              + QLatin1Char('\r') + message,
                          QString());
}

} // namespace

class TestMailWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_password;
    QString m_passwordFile;
    QString m_accountFile;
    QString m_cert, m_key, m_otherCert, m_otherKey;

    // A new file name every time: QSettings keeps what it read of a file
    // until the file's time stamp changes, which a rewrite within the same
    // second does not do.
    void useNewAccountFile()
    {
        static int serial = 0;
        m_accountFile = m_dir.filePath(QStringLiteral("mail-account-%1.ini").arg(++serial));
        ProgramOptions options;
        options.accountFile = m_accountFile;
        ProgramOptions::setCurrent(options);
    }

    // An account whose password is in the credential store.
    void writeStoreAccount(quint16 port)
    {
        useNewAccountFile();
        QFile f(m_accountFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\n")
                    .arg(MakerBox)
                    .arg(port)
                    .toUtf8());
    }

    void writeAccount(quint16 port, const QString &extra = QString(), bool newFile = true)
    {
        if (newFile)
            useNewAccountFile();
        QFile f(m_accountFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n%4")
                    .arg(MakerBox)
                    .arg(port)
                    .arg(m_passwordFile, extra)
                    .toUtf8());
    }

    // Each test that changes the account starts with a new window, as a
    // new run of the program would.
    void freshWindow()
    {
        delete frmZMailGonder2ZEV;
        QVERIFY(frmZMailGonder2ZEV == nullptr);
    }

    bool makeCertificate(const QString &cert, const QString &key)
    {
        QString error;
        if (!MakeHostCertificate(cert, key, QStringLiteral("IP:127.0.0.1,DNS:localhost"), error))
            qWarning() << error;
        return error.isEmpty();
    }

    // The catcher's options for a server that wants the account's login.
    QStringList loginRequired() const
    {
        return {QStringLiteral("--auth-user"), MakerBox, QStringLiteral("--auth-password-file"), m_passwordFile};
    }

    void checkNoSecret(const QList<BoxRequest> &boxes)
    {
        for (const BoxRequest &b : boxes) {
            QVERIFY(!b.text.contains(m_password));
            QVERIFY(!b.text.contains(QString::fromLatin1(m_password.toUtf8().toBase64())));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A zone east of UTC, so that the Date header's offset is seen. A
        // three-letter name and the hours west of UTC: the one form of TZ
        // that both the POSIX C library and the Windows C runtime read.
        qputenv("TZ", "TRT-3");
        tzset();
        UsePrivateConfigFolder(m_dir.filePath(QStringLiteral("config")));
        // No credential store here, unless the run brings a locked one.
        if (qEnvironmentVariableIsEmpty("ORBEK_LOCKED_STORE"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbek-test-bus");
        m_password = QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        m_passwordFile = m_dir.filePath(QStringLiteral("password"));
        const QString written = WritePrivateFile(m_passwordFile, m_password.toUtf8() + "\n");
        QVERIFY2(written.isEmpty(), qUtf8Printable(written));
        useNewAccountFile();

        m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
        m_key = m_dir.filePath(QStringLiteral("key.pem"));
        m_otherCert = m_dir.filePath(QStringLiteral("other-cert.pem"));
        m_otherKey = m_dir.filePath(QStringLiteral("other-key.pem"));
        QVERIFY(makeCertificate(m_cert, m_key));
        QVERIFY(makeCertificate(m_otherCert, m_otherKey));
    }

    void cleanup() { freshWindow(); }

    void orderMailArrivesAsSent_data()
    {
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("noLogin");      // Authenticate=false in the account
        QTest::addColumn<bool>("fromCustomer"); // FromCustomerAddress=true
        QTest::newRow("AUTH LOGIN required") << true << false << false << false;
        QTest::newRow("no AUTH offered, Authenticate=false") << false << false << true << false;
        QTest::newRow("STARTTLS and AUTH LOGIN") << true << true << false << false;
        QTest::newRow("Authenticate=false: no AUTH though offered") << true << false << true << false;
        QTest::newRow("FromCustomerAddress=true") << true << false << false << true;
    }
    void orderMailArrivesAsSent()
    {
        QFETCH(bool, auth);
        QFETCH(bool, tls);
        QFETCH(bool, noLogin);
        QFETCH(bool, fromCustomer);
        QStringList options;
        if (auth)
            options << loginRequired();
        if (auth && noLogin)
            options << QStringLiteral("--auth-optional");
        if (tls)
            options << QStringLiteral("--tls-cert") << m_cert << QStringLiteral("--tls-key") << m_key;
        SmtpCatcher catcher;
        QVERIFY2(catcher.start(options), qUtf8Printable(catcher.error()));
        writeAccount(catcher.port(), (tls ? QStringLiteral("RequireTls=true\nCaFile=%1\n").arg(m_cert) : QString())
                                         + (noLogin ? QStringLiteral("Authenticate=false\n") : QString())
                                         + (fromCustomer ? QStringLiteral("FromCustomerAddress=true\n") : QString()));

        ScopedRecordingBoxes boxes;
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText, QStringLiteral("Çağrı Şişman")));
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qUtf8Printable(boxes->boxes.first().text));
        QVERIFY(!MailSendInProgress());

        QTRY_COMPARE(catcher.messages().size(), 1);
        const QJsonObject mail = SmtpCatcher::parse(catcher.messages().first());
        QVERIFY2(!mail.contains(QStringLiteral("error")),
                 qUtf8Printable(mail.value(QStringLiteral("error")).toString()));
        QCOMPARE(mail.value(QStringLiteral("defects")).toArray().size(), 0);

        // The mail claims to come from the maker's own mailbox (Sender, the
        // same, is left out); the customer is where a reply goes. With
        // FromCustomerAddress, From is the typed address as before.
        const QStringList names = mail.value(QStringLiteral("header_names")).toVariant().toStringList();
        const QStringList addressed = fromCustomer ? QStringList{"From", "Subject", "To", "Sender"}
                                                   : QStringList{"From", "Reply-To", "Subject", "To"};
        QCOMPARE(names, addressed
                            + QStringList({"Date", "Message-ID", "X-Priority", "X-Mailer", "MIME-Version",
                                           "Content-Type", "Content-Transfer-Encoding"}));
        const QJsonObject headers = mail.value(QStringLiteral("headers")).toObject();
        QCOMPARE(mail.value(QStringLiteral("from_name")).toString(), QStringLiteral("ZEV Otomatik Siparis Sistemi"));
        QCOMPARE(mail.value(QStringLiteral("from_addr")).toString(), fromCustomer ? CustomerBox : MakerBox);
        if (!fromCustomer) {
            QCOMPARE(mail.value(QStringLiteral("reply_to_name")).toString(), QStringLiteral("Çağrı Şişman"));
            QCOMPARE(mail.value(QStringLiteral("reply_to_addr")).toString(), CustomerBox);
        }
        QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-f]{32}@zev\\.test>$"))
                     .match(headers.value(QStringLiteral("Message-ID")).toString())
                     .hasMatch(),
                 qUtf8Printable(headers.value(QStringLiteral("Message-ID")).toString()));
        QCOMPARE(headers.value(QStringLiteral("Subject")).toString(),
                 QStringLiteral("Referans No=12345 icin Yillik Guncelleme Siparisi"));
        QCOMPARE(headers.value(QStringLiteral("To")).toString(), MakerBox);
        if (fromCustomer)
            QCOMPARE(headers.value(QStringLiteral("Sender")).toString(), MakerBox);
        QCOMPARE(headers.value(QStringLiteral("X-Priority")).toString(), QStringLiteral("2"));
        QCOMPARE(headers.value(QStringLiteral("X-Mailer")).toString(), QStringLiteral("ZEV Mail Sender"));
        QCOMPARE(mail.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));

        const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
        QCOMPARE(mail.value(QStringLiteral("date")).toString(),
                 QDate::currentDate().toString(Qt::ISODate) + QStringLiteral("T00:00:00"));
        QCOMPARE(mail.value(QStringLiteral("date_offset_seconds")).toInt(), midnight.offsetFromUtc());
        QCOMPARE(midnight.offsetFromUtc(), 3 * 3600); // the zone set in initTestCase

        // The order text, then the CR LF that closes the content.
        QCOMPARE(mail.value(QStringLiteral("body")).toString(), OrderText + QStringLiteral("\r\n"));

        const QStringList commands = catcher.commands();
        // The envelope sender is the From address: never the typed one,
        // unless the account asks for it.
        const int mailFrom =
            commands.indexOf(QStringLiteral("MAIL FROM:<%1> BODY=8BITMIME").arg(fromCustomer ? CustomerBox : MakerBox));
        QVERIFY2(mailFrom > 0, qUtf8Printable(commands.join(QLatin1Char('|'))));
        QCOMPARE(commands.contains(QStringLiteral("AUTH LOGIN")), auth && !noLogin);
        if (auth)
            QVERIFY(commands.indexOf(QStringLiteral("AUTH LOGIN")) < mailFrom);
        if (tls) {
            const int startTls = commands.indexOf(QStringLiteral("STARTTLS"));
            QVERIFY(startTls > 0 && startTls < commands.indexOf(QStringLiteral("AUTH LOGIN")));
        }
        QTRY_COMPARE(catcher.commands().last(), QStringLiteral("QUIT"));
        QVERIFY(!commands.join(QLatin1Char('\n')).contains(m_password));
    }

    void secondMailReusesTheWindowAndCarriesNothingOfTheFirst()
    {
        SmtpCatcher catcher;
        QVERIFY2(catcher.start(loginRequired()), qUtf8Printable(catcher.error()));
        writeAccount(catcher.port());
        ScopedRecordingBoxes boxes;

        const int before = TfrmZMailGonder2ZEV::formCreateRuns();
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("111"), QStringLiteral("ilk sipariş\r\n")));
        TfrmZMailGonder2ZEV *const window = frmZMailGonder2ZEV;
        QVERIFY(window);
        QVERIFY(window->isHidden());
        QVERIFY(SendOrderMail(QStringLiteral("ikinci@ornek.test"), QStringLiteral("222"), QString()));
        QCOMPARE(frmZMailGonder2ZEV, window);
        QCOMPARE(TfrmZMailGonder2ZEV::formCreateRuns(), before + 1);
        QVERIFY(boxes->boxes.isEmpty());

        QTRY_COMPARE(catcher.messages().size(), 2);
        QFile second(catcher.messages().at(1));
        QVERIFY(second.open(QIODevice::ReadOnly));
        const QByteArray raw = second.readAll();
        QVERIFY(!raw.contains("111"));
        QVERIFY(!raw.contains(CustomerBox.toUtf8()));
        QVERIFY(!QString::fromUtf8(raw).contains(QStringLiteral("ilk sipariş")));
        const QJsonObject mail = SmtpCatcher::parse(catcher.messages().at(1));
        QCOMPARE(mail.value(QStringLiteral("reply_to_addr")).toString(), QStringLiteral("ikinci@ornek.test"));
        // An empty order: one empty content line.
        QCOMPARE(mail.value(QStringLiteral("body")).toString(), QStringLiteral("\r\n"));
    }

    void quotedPrintableMailReadsBack()
    {
        // The scripted server offers no 8BITMIME: the body goes as
        // quoted-printable, and Python must read the same text back.
        ScriptedSmtpServer server;
        writeAccount(server.port());
        ScopedRecordingBoxes boxes;
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText + QString(90, QLatin1Char('.'))));
        QVERIFY(server.data.contains("Content-Transfer-Encoding: quoted-printable\r\n"));
        QByteArray unstuffed;
        for (const QByteArray &line : server.data.split('\n'))
            unstuffed += (line.startsWith('.') ? line.mid(1) : line) + '\n';
        unstuffed.chop(1);
        const QString file = m_dir.filePath(QStringLiteral("qp.eml"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(unstuffed);
        f.close();
        const QJsonObject mail = SmtpCatcher::parse(file);
        QCOMPARE(mail.value(QStringLiteral("body")).toString(),
                 OrderText + QString(90, QLatin1Char('.')) + QStringLiteral("\r\n"));
        QCOMPARE(server.commands.at(2), QByteArray("AUTH LOGIN"));
        QVERIFY(QByteArray::fromBase64(server.commands.at(4)) == m_password.toUtf8()); // never printed
    }

    void untrustedCertificateIsASendFailure()
    {
        SmtpCatcher catcher;
        QVERIFY2(catcher.start({QStringLiteral("--auth-user"), MakerBox, QStringLiteral("--auth-password-file"),
                                m_passwordFile, QStringLiteral("--tls-cert"), m_otherCert, QStringLiteral("--tls-key"),
                                m_otherKey}),
                 qUtf8Printable(catcher.error()));
        // Trusts m_cert only: the server's certificate is not among them.
        writeAccount(catcher.port(), QStringLiteral("CaFile=%1\n").arg(m_cert));
        ScopedRecordingBoxes boxes;
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText));
        QCOMPARE(boxes->boxes.size(), 1);
        const QString prefix =
            sendFailureBox(QStringLiteral("Şifreli bağlantı kurulamadı: ")).section(QLatin1Char('\r'), 0, 4);
        QVERIFY2(boxes->boxes.first().text.startsWith(prefix), qUtf8Printable(boxes->boxes.first().text));
        QCOMPARE(boxes->boxes.first().flags, BoxFlags::IconError);
        checkNoSecret(boxes->boxes);
        QVERIFY(catcher.messages().isEmpty());
        const QStringList commands = catcher.commands();
        QVERIFY(commands.contains(QStringLiteral("STARTTLS")));
        QVERIFY(!commands.contains(QStringLiteral("AUTH LOGIN")));
        QVERIFY(!commands.join(QLatin1Char('|')).contains(QStringLiteral("MAIL FROM")));
    }

    void sendFailureShowsTheBox_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("recipient refused") << QByteArray("RCPT") << QByteArray("550 5.1.1 no such user\r\n")
                                           << QStringLiteral("5.1.1 no such user\r\n");
        QTest::newRow("login refused") << QByteArray("AUTH-PASSWORD")
                                       << QByteArray("535-5.7.8 bad\r\n535 5.7.8 credentials\r\n")
                                       << QStringLiteral("5.7.8 bad\r\n5.7.8 credentials\r\n");
        // A login the client cannot give: no mail goes without it.
        QTest::newRow("only CRAM-MD5 offered")
            << QByteArray("EHLO") << QByteArray("250-scripted.localhost\r\n250 AUTH CRAM-MD5\r\n")
            << QStringLiteral("Sunucu giriş istiyor ama bu programın bildiği bir giriş yöntemi sunmuyor (sunulan: "
                              "CRAM-MD5; bilinenler: LOGIN, PLAIN). Posta girişsiz gönderilmedi");
        // Lost before any of the content went: the mail is not sent.
        QTest::newRow("connection dropped awaiting DATA's reply")
            << QByteArray("DROP-DATA") << QByteArray() << QStringLiteral("The remote host closed the connection");
        // Lost after the whole mail went: it may have been taken.
        QTest::newRow("connection dropped after the final \".\"")
            << QByteArray("DROP-DATA-END") << QByteArray()
            << QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı gelmedi: sipariş ZEV'e "
                              "ulaşmış olabilir. Yeniden göndermeden önce ZEV'e sorunuz");
        // An account with a password at a server that offers no login (or
        // whose offer was stripped on the way): nothing is sent.
        QTest::newRow("no AUTH offered")
            << QByteArray("EHLO") << QByteArray("250-scripted.localhost\r\n250 8BITMIME\r\n")
            << QStringLiteral("Sunucu giriş (AUTH) sunmuyor ama hesap giriş yapılarak gönderilmesini istiyor. Sunucu "
                              "postayı girişsiz kabul ediyorsa hesap dosyasında [MailAccount] Authenticate=false "
                              "yazılabilir. Posta girişsiz gönderilmedi");
    }
    void sendFailureShowsTheBox()
    {
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        ScriptedSmtpServer server;
        server.scriptFailure(word, reply);
        writeAccount(server.port());
        ScopedRecordingBoxes boxes;
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text, sendFailureBox(message));
        QCOMPARE(boxes->boxes.first().flags, BoxFlags::IconError);
        checkNoSecret(boxes->boxes);
        QVERIFY(!frmZMailGonder2ZEV->SMTP.isConnected());
        if (!word.startsWith("DROP-")) {
            QTRY_VERIFY(server.clientClosed);
            QCOMPARE(server.commands.last(), QByteArray("QUIT"));
        }
        if (word == "EHLO")
            QVERIFY(!server.commands.join('|').contains("MAIL FROM"));
        // The message keeps its content after a failure.
        QCOMPARE(frmZMailGonder2ZEV->IdMsgSend.body, OrderText);
    }

    void connectFailureLeavesAsException()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        writeAccount(port);
        ScopedRecordingBoxes boxes;
        bool returned = false;
        // The order window's handler boundary: no result, the default report.
        RunHandler([&] {
            SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText);
            returned = true;
        });
        QVERIFY(!returned);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text, QStringLiteral("Connection refused."));
        QVERIFY(!MailSendInProgress());
    }

    void sendReportsItsSteps_data()
    {
        QTest::addColumn<QByteArray>("failAt"); // "" for none, "CONNECT" for a closed port
        QTest::addColumn<QList<int>>("steps");
        const int connecting = int(MailSendStep::Connecting), sending = int(MailSendStep::Sending),
                  finished = int(MailSendStep::Finished);
        QTest::newRow("sent") << QByteArray() << QList<int>{connecting, sending, finished};
        QTest::newRow("recipient refused") << QByteArray("RCPT") << QList<int>{connecting, sending, finished};
        QTest::newRow("no server") << QByteArray("CONNECT") << QList<int>{connecting, finished};
    }
    // What the order window shows while the customer waits comes from here:
    // every send ends with Finished, whatever its outcome.
    void sendReportsItsSteps()
    {
        QFETCH(QByteArray, failAt);
        QFETCH(QList<int>, steps);
        ScriptedSmtpServer server;
        if (failAt == "CONNECT") {
            QTcpServer probe; // a port that was free a moment ago: nobody answers
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            const quint16 port = probe.serverPort();
            probe.close();
            writeAccount(port);
        } else {
            if (!failAt.isEmpty())
                server.scriptFailure(failAt, "550 5.1.1 no such user\r\n");
            writeAccount(server.port());
        }
        QList<int> seen;
        const QMetaObject::Connection listening = connect(&MailSendSteps::instance(), &MailSendSteps::reached, this,
                                                          [&seen](MailSendStep step) { seen << int(step); });
        ScopedRecordingBoxes boxes;
        RunHandler([] { SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText); });
        disconnect(listening);
        QCOMPARE(seen, steps);
    }

    void greetingRefusedLeavesAsException()
    {
        ScriptedSmtpServer server;
        server.greeting = "554 5.3.2 not now\r\n";
        writeAccount(server.port());
        ScopedRecordingBoxes boxes;
        QVERIFY_THROWS_EXCEPTION(SmtpConnectError, SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QVERIFY(boxes->boxes.isEmpty());
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.commands, QList<QByteArray>{"QUIT"});
    }

    void accountErrorIsShownAndLoadedAgainLater()
    {
        useNewAccountFile(); // named, but not there
        ScriptedSmtpServer server;
        ScopedRecordingBoxes boxes;
        const int before = TfrmZMailGonder2ZEV::formCreateRuns();
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QCOMPARE(TfrmZMailGonder2ZEV::formCreateRuns(), before + 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QString accountError;
        try {
            ObtainMailAccount();
        } catch (const MailAccountError &e) {
            accountError = e.message();
        }
        QVERIFY(!accountError.isEmpty());
        QCOMPARE(boxes->boxes.first().text, sendFailureBox(accountError));
        QCOMPARE(server.connections, 0);

        // The account appears: the same window loads it at the next order.
        writeAccount(server.port(), QString(), false);
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("2"), OrderText));
        QCOMPARE(TfrmZMailGonder2ZEV::formCreateRuns(), before + 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(server.commands.contains("RCPT TO:<" + MakerBox.toUtf8() + ">"));
    }

    // One press reads the account at most once, however often the road
    // needs it; a read that failed is one error box.
    void accountReadOncePerPress()
    {
        ScriptedSmtpServer server;
        writeStoreAccount(server.port()); // no store reachable, or none with an entry for it
        ScopedRecordingBoxes boxes;
        const int before = MailKeychainReadRequests();
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QCOMPARE(MailKeychainReadRequests(), before + 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes.first().text.contains(QStringLiteral("Posta parolası okunamadı")));
        // The next press asks again, once.
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("2"), OrderText));
        QCOMPARE(MailKeychainReadRequests(), before + 2);
        QCOMPARE(boxes->boxes.size(), 2);
        QCOMPARE(server.connections, 0);
    }

    // A mail prepared while the account could not be read has no maker's
    // address; it never leaves, even once the account can be read.
    void unaddressedMailNeverLeaves()
    {
        ScriptedSmtpServer server;
        useNewAccountFile(); // named, but not there yet
        ScopedRecordingBoxes boxes;
        CreateFormIfNeeded(frmZMailGonder2ZEV);
        frmZMailGonder2ZEV->PrepareMakerMail();
        writeAccount(server.port(), QString(), false);
        QVERIFY(!frmZMailGonder2ZEV->SendPreparedMail());
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("Gönderilecek posta hazır değil: alıcı ya da gönderen adresi boş")));
        QCOMPARE(server.connections, 0);
    }

    // QUIT has left when SendOrderMail returns: the server has the whole
    // session before any box is built, with no turn of the event loop.
    void quitLeavesBeforeTheCallReturns()
    {
        SmtpCatcher catcher;
        QVERIFY2(catcher.start(loginRequired()), qUtf8Printable(catcher.error()));
        writeAccount(catcher.port());
        ScopedRecordingBoxes boxes;
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText));
        // From here on nothing runs the event loop.
        QDeadlineTimer deadline(5000);
        while (!catcher.commands().contains(QStringLiteral("QUIT")) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QVERIFY2(catcher.commands().contains(QStringLiteral("QUIT")), qUtf8Printable(catcher.commands().join(u'|')));
    }

    void implicitTls_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("server's certificate trusted through CaFile") << true;
        QTest::newRow("server's certificate not trusted") << false;
    }
    // TLS from the first byte (as on port 465): the greeting and the whole
    // exchange come inside TLS, with the same certificate check.
    void implicitTls()
    {
        QFETCH(bool, trusted);
        SmtpCatcher catcher;
        QVERIFY2(catcher.start({QStringLiteral("--tls-cert"), m_cert, QStringLiteral("--tls-key"), m_key,
                                QStringLiteral("--tls-on-connect"), QStringLiteral("--auth-user"), MakerBox,
                                QStringLiteral("--auth-password-file"), m_passwordFile}),
                 qUtf8Printable(catcher.error()));
        writeAccount(catcher.port(),
                     QStringLiteral("ImplicitTls=true\nCaFile=%1\n").arg(trusted ? m_cert : m_otherCert));
        ScopedRecordingBoxes boxes;
        if (!trusted) {
            const QString thrown =
                ThrownMessage<SmtpConnectError>([] { SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText); });
            QVERIFY2(thrown.startsWith(QStringLiteral("Şifreli bağlantı kurulamadı: ")), qUtf8Printable(thrown));
            QVERIFY(boxes->boxes.isEmpty()); // a connect failure: the default report shows it
            QVERIFY(catcher.messages().isEmpty());
            return;
        }
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText));
        QVERIFY(boxes->boxes.isEmpty());
        const QStringList commands = catcher.commands();
        QVERIFY2(!commands.isEmpty() && commands.first().startsWith(QStringLiteral("TLS-ON-CONNECT TLSv1")),
                 qUtf8Printable(commands.join(u'|')));
        QVERIFY(!commands.contains(QStringLiteral("STARTTLS")));
        QVERIFY(commands.contains(QStringLiteral("AUTH LOGIN")));
        QCOMPARE(catcher.messages().size(), 1);
        QCOMPARE(SmtpCatcher::parse(catcher.messages().first()).value(QStringLiteral("body")).toString(),
                 OrderText + QStringLiteral("\r\n"));
    }

    // A locked credential store shows its unlock prompt and waits; a cancel
    // ends that wait at once, as a failed send. Run by
    // tst_mailwindow_locked_store, which locks a private store first.
    void cancelEndsTheCredentialStoreWait()
    {
        if (qEnvironmentVariableIsEmpty("ORBEK_LOCKED_STORE"))
            QSKIP("needs a locked credential store: see tst_mailwindow_locked_store");
        ScriptedSmtpServer server;
        writeStoreAccount(server.port()); // the store's entry is for MakerBox at 127.0.0.1
        ScopedRecordingBoxes boxes;
        const int before = MailKeychainReadRequests();
        QTimer::singleShot(300, [] { CancelMailSend(); });
        // Fires inside the store's wait if the cancel left it running (the
        // store itself gives up only after MailKeychainReadTimeoutMs).
        bool stillWaiting = false;
        QTimer::singleShot(3000, [&] { stillWaiting = MailSendInProgress(); });
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QTest::qWait(3200);
        QVERIFY(!stillWaiting);
        QCOMPARE(MailKeychainReadRequests(), before + 1);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("Gönderim kullanıcı tarafından iptal edildi")));
        QCOMPARE(server.connections, 0);
        QVERIFY(!MailSendInProgress());
    }

    void cancelAndSecondOrderWhileSending()
    {
        ScriptedSmtpServer server;
        server.replies["RCPT"] = QByteArray(); // never answered
        writeAccount(server.port());
        ScopedRecordingBoxes boxes;
        bool inProgress = false;
        QString secondOrder;
        QTimer::singleShot(50, [&] {
            inProgress = MailSendInProgress();
            try {
                SendOrderMail(QStringLiteral("ikinci@ornek.test"), QStringLiteral("2"), QStringLiteral("ikinci"));
            } catch (const SmtpBusyError &e) {
                secondOrder = e.message();
            }
            CancelMailSend();
        });
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QVERIFY(inProgress);
        QCOMPARE(secondOrder, QStringLiteral("Bir e-posta gönderimi zaten sürüyor"));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("Gönderim kullanıcı tarafından iptal edildi")));
        QVERIFY(!MailSendInProgress());
        // The running order's message was not touched by the refused one.
        QCOMPARE(frmZMailGonder2ZEV->IdMsgSend.replyTo.address, CustomerBox);
        QCOMPARE(frmZMailGonder2ZEV->IdMsgSend.body, OrderText);
        QTRY_VERIFY(server.clientClosed);
    }
};

QTEST_MAIN(TestMailWindow)
#include "tst_mailwindow.moc"
