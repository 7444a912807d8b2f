// The SMTP client against a scripted in-process server: the exchange, the
// reply reader's limits, every failure path, TLS refusals, cancel and
// re-entry.
#include "HostCommand.h"
#include "ScriptedSmtpServer.h"
#include "SmtpClient.h"
#include "ThrownMessage.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace orbek;
using orbek::test::ScriptedSmtpServer;
using orbek::test::ThrownMessage;
using orbek::test::UnderWine;

namespace {

const QString MakerBox = QStringLiteral("maker@zev.test");
const QString CustomerBox = QStringLiteral("musteri@ornek.test");

QString makePassword()
{
    return QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

MailMessage sampleMessage()
{
    MailMessage m;
    m.date = QDateTime(QDate::currentDate(), QTime(0, 0));
    m.priority = MailPriority::High;
    m.sender.address = MakerBox;
    m.recipients = {MailAddress{QString(), MakerBox}};
    m.from = MailAddress::parse(QStringLiteral("ZEV Otomatik Siparis Sistemi<") + CustomerBox + QLatin1Char('>'));
    m.subject = QStringLiteral("Referans No=42 icin Yillik Guncelleme Siparisi");
    m.body = QStringLiteral("İşlem = Yıllık Güncelleme Siparişi\r\n.\r\nson satır\r\n");
    m.setExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("ZEV Mail Sender"));
    return m;
}

QByteArray unstuff(const QByteArray &data)
{
    QByteArray out;
    bool lineStart = true;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (lineStart && data[i] == '.') {
            lineStart = false;
            continue;
        }
        out += data[i];
        lineStart = data[i] == '\n';
    }
    return out;
}

QByteArray repeatLines(const QByteArray &code, int count)
{
    QByteArray out;
    for (int i = 1; i < count; ++i)
        out += code + "-line " + QByteArray::number(i) + "\r\n";
    out += code + " last\r\n";
    return out;
}

} // namespace

class TestSmtpClient : public QObject
{
    Q_OBJECT

private:
    QString m_password = makePassword();

    void configure(SmtpClient &client, const ScriptedSmtpServer &server)
    {
        SmtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = server.port();
        s.username = MakerBox;
        s.password = m_password;
        client.setSettings(s);
    }

    // The same for an account that logs in with an OAuth token.
    void configureWithToken(SmtpClient &client, const ScriptedSmtpServer &server)
    {
        configure(client, server);
        SmtpSettings s = client.settings();
        s.secret = SaslSecret::BearerToken;
        s.password = QStringLiteral("ya29.test-token");
        client.setSettings(s);
    }

    // AUTH PLAIN's message: NUL, the user, NUL, the password.
    QByteArray plainLogin() const
    {
        return QByteArray(1, '\0') + MakerBox.toUtf8() + QByteArray(1, '\0') + m_password.toUtf8();
    }

private slots:
    void fullExchangeInOrder()
    {
        ScriptedSmtpServer server;
        SmtpClient client;
        configure(client, server);
        MailMessage message = sampleMessage();
        message.ccList = {MailAddress{QString(), QStringLiteral("cc@zev.test")}};
        message.bccList = {MailAddress{QString(), QStringLiteral("bcc@zev.test")}};

        client.connectToServer();
        client.send(message);
        QVERIFY(client.authenticated());
        client.disconnectFromServer();
        QVERIFY(!client.authenticated());
        QTRY_VERIFY(server.clientClosed);

        // The password's line is checked on its own and replaced, so that a
        // failing comparison never prints it.
        QVERIFY(server.commands.size() > 4);
        QVERIFY(server.commands.at(4) == m_password.toUtf8().toBase64());
        server.commands[4] = "<password>";
        // The greeting names the connection's own address, never the
        // computer's name.
        const QList<QByteArray> expected = {
            "EHLO [127.0.0.1]",
            "RSET",
            "AUTH LOGIN",
            MakerBox.toUtf8().toBase64(),
            "<password>",
            "MAIL FROM:<" + CustomerBox.toUtf8() + ">",
            "RCPT TO:<" + MakerBox.toUtf8() + ">",
            "RCPT TO:<cc@zev.test>",
            "RCPT TO:<bcc@zev.test>",
            "DATA",
            "QUIT",
        };
        QCOMPARE(server.commands, expected);
        // No 8BITMIME offered: quoted-printable, dot-stuffed on the wire.
        QCOMPARE(unstuff(server.data), message.toWire(BodyEncoding::QuotedPrintable));
        QVERIFY(server.data.contains("\r\n..\r\n"));
    }

    // LOGIN where offered, else PLAIN with its initial response; and no
    // mail at all where only mechanisms the client does not speak are
    // offered.
    void authMechanismChosen_data()
    {
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<QString>("mechanism"); // "-": refused before MAIL FROM
        QTest::newRow("AUTH= form only") << QByteArray("250-x\r\n250 AUTH=LOGIN\r\n") << QStringLiteral("LOGIN");
        QTest::newRow("lower case, = as blank")
            << QByteArray("250-x\r\n250 auth=plain=login\r\n") << QStringLiteral("LOGIN");
        QTest::newRow("PLAIN, no LOGIN") << QByteArray("250-x\r\n250 AUTH PLAIN CRAM-MD5\r\n")
                                         << QStringLiteral("PLAIN");
        QTest::newRow("only unknown mechanisms")
            << QByteArray("250-x\r\n250 AUTH CRAM-MD5 GSSAPI\r\n") << QStringLiteral("-");
    }
    void authMechanismChosen()
    {
        QFETCH(QByteArray, ehlo);
        QFETCH(QString, mechanism);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = ehlo;
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        if (mechanism == QLatin1String("-")) {
            const QString error = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
            QVERIFY2(error.contains(QLatin1String("sunulan: CRAM-MD5, GSSAPI")), qPrintable(error));
            QVERIFY2(error.contains(QLatin1String("bilinenler: LOGIN, PLAIN")), qPrintable(error));
            client.disconnectFromServer();
            QTRY_VERIFY(server.clientClosed);
            QCOMPARE(server.commands, QList<QByteArray>({"EHLO [127.0.0.1]", "QUIT"}));
            return;
        }
        client.send(sampleMessage());
        QVERIFY(client.authenticated());
        client.disconnectFromServer();
        const int rset = server.commands.indexOf("RSET");
        const int mail = server.commands.indexOf("MAIL FROM:<" + CustomerBox.toUtf8() + ">");
        QVERIFY(rset >= 0 && mail > rset);
        QList<QByteArray> auth;
        for (const QByteArray &command : server.commands.mid(rset + 1, mail - rset - 1))
            auth << command;
        if (mechanism == QLatin1String("LOGIN")) {
            QCOMPARE(auth.size(), 3);
            QCOMPARE(auth.at(0), QByteArray("AUTH LOGIN"));
            QCOMPARE(QByteArray::fromBase64(auth.at(1)), QByteArray("maker@zev.test"));
            QVERIFY(QByteArray::fromBase64(auth.at(2)) == m_password.toUtf8());
        } else {
            // RFC 4616: no authorization identity, NUL, user, NUL, password.
            QCOMPARE(auth.size(), 1);
            QVERIFY(auth.at(0).startsWith("AUTH PLAIN "));
            QVERIFY(QByteArray::fromBase64(auth.at(0).mid(11)) == plainLogin());
        }
    }

    // An account with a password logs in or sends nothing: a server that
    // offers no AUTH (or one whose offer was stripped on the way, with
    // STARTTLS's) gets no MAIL FROM. Only an account that says it needs no
    // login (Authenticate=false), or has no password, sends without one.
    void noLoginOffered_data()
    {
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<bool>("authenticate");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<bool>("sent");
        const QByteArray plain = "250-x\r\n250 8BITMIME\r\n";
        QTest::newRow("neither STARTTLS nor AUTH offered") << plain << true << true << false;
        QTest::newRow("LOGIN not in an AUTH line") << QByteArray("250-x\r\n250 XLOGIN\r\n") << true << true << false;
        QTest::newRow("EHLO refused, HELO taken")
            << QByteArray("502 5.5.2 EHLO not implemented\r\n") << true << true << false;
        QTest::newRow("Authenticate=false") << plain << false << false << true;
        QTest::newRow("no password") << plain << true << false << true;
    }
    void noLoginOffered()
    {
        QFETCH(QByteArray, ehlo);
        QFETCH(bool, authenticate);
        QFETCH(bool, withPassword);
        QFETCH(bool, sent);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = ehlo;
        SmtpClient client;
        configure(client, server);
        SmtpSettings s = client.settings();
        s.authenticate = authenticate;
        if (!withPassword)
            s.password.clear();
        client.setSettings(s);
        client.connectToServer();
        QString thrown;
        bool contentStarted = true;
        try {
            client.send(sampleMessage());
        } catch (const SmtpSendError &e) {
            thrown = e.message();
            contentStarted = e.contentStarted();
        }
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QVERIFY(!server.commands.join('\n').contains("AUTH"));
        QCOMPARE(server.commands.join('\n').contains("MAIL FROM:<"), sent);
        QCOMPARE(server.dataComplete, sent);
        if (sent) {
            QCOMPARE(thrown, QString());
            return;
        }
        QCOMPARE(thrown, QStringLiteral("Sunucu giriş (AUTH) sunmuyor ama hesap giriş yapılarak gönderilmesini "
                                        "istiyor. Sunucu postayı girişsiz kabul ediyorsa hesap dosyasında "
                                        "[MailAccount] Authenticate=false yazılabilir. Posta girişsiz gönderilmedi"));
        QVERIFY(!contentStarted);
        QCOMPARE(server.commands.last(), QByteArray("QUIT"));
    }

    // A bearer token logs in with XOAUTH2, else OAUTHBEARER, and never
    // otherwise: a server offering only password mechanisms, or no AUTH,
    // gets no mail. The AUTH ends its pipelined group (a refusal takes a
    // second round trip).
    void bearerLogin_data()
    {
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<QByteArray>("authLine"); // empty: refused before MAIL FROM
        QTest::addColumn<QString>("error");
        QTest::newRow("XOAUTH2 first")
            << QByteArray("250-x\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN OAUTHBEARER XOAUTH2\r\n")
            << QByteArray("AUTH XOAUTH2 dXNlcj1tYWtlckB6ZXYudGVzdAFhdXRoPUJlYXJlciB5YTI5LnRlc3QtdG9rZW4BAQ==")
            << QString();
        QTest::newRow("OAUTHBEARER where no XOAUTH2")
            << QByteArray("250-x\r\n250-PIPELINING\r\n250 AUTH PLAIN OAUTHBEARER\r\n")
            << QByteArray("AUTH OAUTHBEARER bixhPW1ha2VyQHpldi50ZXN0LAFhdXRoPUJlYXJlciB5YTI5LnRlc3QtdG9rZW4BAQ==")
            << QString();
        QTest::newRow("password mechanisms only") << QByteArray("250-x\r\n250 AUTH PLAIN LOGIN\r\n") << QByteArray()
                                                  << QStringLiteral("(sunulan: PLAIN, LOGIN)");
        QTest::newRow("no AUTH at all") << QByteArray("250 x\r\n") << QByteArray()
                                        << QStringLiteral("(sunulan: hiçbir giriş yöntemi)");
    }
    void bearerLogin()
    {
        QFETCH(QByteArray, ehlo);
        QFETCH(QByteArray, authLine);
        QFETCH(QString, error);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = ehlo;
        SmtpClient client;
        configureWithToken(client, server);
        SmtpSettings s = client.settings();
        s.authenticate = false; // does not count for a token
        client.setSettings(s);
        client.connectToServer();
        if (authLine.isEmpty()) {
            const QString message = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
            QVERIFY2(message.startsWith(QStringLiteral("Sunucu XOAUTH2 ile giriş sunmuyor")), qPrintable(message));
            QVERIFY2(message.contains(error), qPrintable(message));
            client.disconnectFromServer();
            QTRY_VERIFY(server.clientClosed);
            QCOMPARE(server.commands, QList<QByteArray>({"EHLO [127.0.0.1]", "QUIT"}));
            return;
        }
        client.send(sampleMessage());
        QVERIFY(client.authenticated());
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.arrivals.value(1), QList<QByteArray>({"RSET", authLine}));
        QCOMPARE(server.arrivals.value(2).value(0), "MAIL FROM:<" + CustomerBox.toUtf8() + ">");
    }

    // A refused token: the 334 error challenge is answered as the
    // mechanism says (XOAUTH2: an empty line; OAUTHBEARER: ^A), and the box
    // shows the server's final reply; with what the app must be given when
    // the token itself was refused (535), not when the server was only busy.
    void bearerRefused_data()
    {
        QTest::addColumn<QByteArray>("mechanism");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("finalReply");
        QTest::addColumn<bool>("permissionHint");
        const QByteArray refused = "535 5.7.3 Authentication unsuccessful [SN4PR0201CA0035]\r\n";
        QTest::newRow("XOAUTH2") << QByteArray("XOAUTH2") << QByteArray("") << refused << true;
        QTest::newRow("OAUTHBEARER") << QByteArray("OAUTHBEARER") << QByteArray("AQ==") << refused << true;
        QTest::newRow("XOAUTH2, server busy") << QByteArray("XOAUTH2") << QByteArray("")
                                              << QByteArray("454 4.7.0 Temporary authentication failure\r\n") << false;
    }
    void bearerRefused()
    {
        QFETCH(QByteArray, mechanism);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, finalReply);
        QFETCH(bool, permissionHint);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "250-x\r\n250-PIPELINING\r\n250 AUTH " + mechanism + "\r\n";
        server.authPasswordReply = "334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=\r\n";
        server.authChallengeFinalReply = finalReply;
        SmtpClient client;
        configureWithToken(client, server);
        client.connectToServer();
        const QString message = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        QVERIFY2(message.startsWith(QString::fromLatin1(finalReply.mid(4))), qPrintable(message));
        QCOMPARE(message.contains(QLatin1String("SMTP.SendAsApp")), permissionHint);
        QCOMPARE(message.contains(QStringLiteral("posta kutusuna erişim")), permissionHint);
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.commands.size(), 5);
        QVERIFY(server.commands.at(2).startsWith("AUTH " + mechanism + " "));
        QCOMPARE(server.commands.at(3), answer);
        QCOMPARE(server.commands.at(4), QByteArray("QUIT"));
    }

    // With PIPELINING, what RFC 2920 and RFC 4954 let go together leaves in
    // one write: RSET with an AUTH that ends the group (LOGIN) or joins it
    // (PLAIN's one round trip), MAIL FROM and RCPT TO with DATA last.
    void pipelinedGroups_data()
    {
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<QList<QByteArray>>("groups"); // commands per write after EHLO, "|" between them
        const QByteArray envelope = "MAIL FROM:<musteri@ornek.test>|RCPT TO:<maker@zev.test>|DATA";
        QTest::newRow("LOGIN") << QByteArray("250-x\r\n250-PIPELINING\r\n250 AUTH LOGIN PLAIN\r\n")
                               << QList<QByteArray>{"RSET|AUTH LOGIN", "<user>", "<password>", envelope, "QUIT"};
        QTest::newRow("PLAIN") << QByteArray("250-x\r\n250-PIPELINING\r\n250 AUTH PLAIN\r\n")
                               << QList<QByteArray>{"RSET|<plain>|" + envelope, "QUIT"};
        // Authenticate=false: the account needs no login.
        QTest::newRow("no AUTH") << QByteArray("250-x\r\n250 PIPELINING\r\n")
                                 << QList<QByteArray>{"RSET|" + envelope, "QUIT"};
        QTest::newRow("PLAIN without PIPELINING")
            << QByteArray("250-x\r\n250 AUTH PLAIN\r\n")
            << QList<QByteArray>{"RSET", "<plain>", "MAIL FROM:<musteri@ornek.test>", "RCPT TO:<maker@zev.test>",
                                 "DATA", "QUIT"};
    }
    void pipelinedGroups()
    {
        QFETCH(QByteArray, ehlo);
        QFETCH(QList<QByteArray>, groups);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = ehlo;
        SmtpClient client;
        configure(client, server);
        if (!ehlo.contains("AUTH")) {
            SmtpSettings s = client.settings();
            s.authenticate = false;
            client.setSettings(s);
        }
        client.connectToServer();
        QCOMPARE(client.pipelining(), ehlo.contains("PIPELINING"));
        client.send(sampleMessage());
        QVERIFY(client.authenticated() || !ehlo.contains("AUTH"));
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QVERIFY(server.dataComplete);

        // Secrets by name, so that a failing comparison never prints them.
        const QByteArray plain = "AUTH PLAIN " + plainLogin().toBase64();
        QList<QByteArray> seen;
        for (const QList<QByteArray> &arrival : server.arrivals.mid(1)) {
            QList<QByteArray> named;
            for (const QByteArray &line : arrival) {
                if (line == plain)
                    named << "<plain>";
                else if (line == MakerBox.toUtf8().toBase64())
                    named << "<user>";
                else if (line == m_password.toUtf8().toBase64())
                    named << "<password>";
                else
                    named << line;
            }
            seen << named.join('|');
        }
        QCOMPARE(server.arrivals.first(), QList<QByteArray>{"EHLO [127.0.0.1]"});
        QCOMPARE(seen, groups);
    }

    // Every reply of a group is read in order, and the first one refused is
    // the one the user sees. Content never follows a refusal: a DATA that
    // was taken all the same is left without its final ".".
    void pipelinedFailureShowsTheFirstRefusal_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("dataReply");
        QTest::newRow("recipient refused")
            << QByteArray("RCPT") << QByteArray("550 5.1.1 <maker@zev.test>: Recipient address rejected\r\n")
            << QByteArray("554 5.5.1 Error: no valid recipients\r\n");
        QTest::newRow("sender refused") << QByteArray("MAIL")
                                        << QByteArray("553 5.7.1 Sender address rejected: not owned by user\r\n")
                                        << QByteArray("503 5.5.1 Error: need RCPT command\r\n");
        // A server that lets unauthenticated mail through to a local
        // mailbox: the login failed, so nothing may be delivered.
        QTest::newRow("login refused, DATA taken")
            << QByteArray("AUTH-PASSWORD") << QByteArray("535 5.7.8 Error: authentication failed\r\n")
            << QByteArray("354 go ahead\r\n");
    }
    void pipelinedFailureShowsTheFirstRefusal()
    {
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, dataReply);
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "250-x\r\n250-PIPELINING\r\n250 AUTH PLAIN\r\n";
        server.scriptFailure(word, reply);
        server.replies["DATA"] = dataReply;
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        const QString error = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        QCOMPARE(error, QString::fromUtf8(reply.mid(4).chopped(2)) + QStringLiteral("\r\n"));
        QVERIFY(!client.authenticated());
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QVERIFY(!server.dataComplete);
        QVERIFY(server.data.isEmpty());
    }

    void addressLiteral_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("literal");
        QTest::newRow("IPv4") << QStringLiteral("192.0.2.7") << QStringLiteral("[192.0.2.7]");
        QTest::newRow("IPv4 mapped into IPv6") << QStringLiteral("::ffff:192.0.2.7") << QStringLiteral("[192.0.2.7]");
        QTest::newRow("IPv6") << QStringLiteral("2001:db8::7") << QStringLiteral("[IPv6:2001:db8::7]");
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("[IPv6:::1]");
        QTest::newRow("IPv6 with a zone") << QStringLiteral("fe80::1%eth0") << QStringLiteral("[IPv6:fe80::1]");
    }
    void addressLiteral()
    {
        QFETCH(QString, local);
        QFETCH(QString, literal);
        QCOMPARE(SmtpClient::addressLiteral(QHostAddress(local)), literal);
    }

    void heloFallback()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "502 5.5.2 EHLO not implemented\r\n";
        SmtpClient client;
        configure(client, server);
        // HELO's reply offers no login: an account that needs none.
        SmtpSettings s = client.settings();
        s.authenticate = false;
        client.setSettings(s);
        client.connectToServer();
        client.send(sampleMessage());
        client.disconnectFromServer();
        QVERIFY(server.commands.at(0).startsWith("EHLO "));
        QVERIFY(server.commands.at(1).startsWith("HELO "));
        QCOMPARE(server.commands.at(2), QByteArray("RSET"));
        QVERIFY(!server.commands.contains("AUTH LOGIN"));
        QVERIFY(server.data.contains("Content-Transfer-Encoding: quoted-printable\r\n"));
    }

    void replyLimitsAtTheirBounds()
    {
        // 100 lines and a line of exactly 16384 characters are still fine.
        ScriptedSmtpServer server;
        server.greeting = repeatLines("220", 100);
        server.replies["RSET"] = "250 " + QByteArray(16384 - 4, 'x') + "\r\n";
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        client.send(sampleMessage());
        client.disconnectFromServer();
        QVERIFY(server.commands.contains("DATA"));
    }

    void connectFailures_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<QByteArray>("helo");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("quitSent");

        const QByteArray ok = "220 ready\r\n";
        QTest::newRow("greeting not 220") << QByteArray("554 5.3.2 no service here\r\n") << QByteArray() << QByteArray()
                                          << QStringLiteral("5.3.2 no service here\r\n") << true;
        QTest::newRow("greeting multi-line 554") << QByteArray("554-first\r\n554 second\r\n") << QByteArray()
                                                 << QByteArray() << QStringLiteral("first\r\nsecond\r\n") << true;
        QTest::newRow("EHLO and HELO refused") << ok << QByteArray("500 what\r\n") << QByteArray("550 go away\r\n")
                                               << QStringLiteral("go away\r\n") << true;
        QTest::newRow("greeting 421") << QByteArray("421 4.3.2 shutting down\r\n") << QByteArray() << QByteArray()
                                      << QStringLiteral("4.3.2 shutting down\r\n") << false;
        QTest::newRow("EHLO 421: no HELO, no QUIT")
            << ok << QByteArray("421 busy\r\n") << QByteArray() << QStringLiteral("busy\r\n") << false;
        QTest::newRow("greeting line of 20000")
            << "220 " + QByteArray(20000, 'g') + "\r\n"
            << QByteArray() << QByteArray() << QStringLiteral("Sunucunun yanıt satırı 16384 karakteri aşıyor") << false;
        QTest::newRow("greeting of 101 lines") << repeatLines("220", 101) << QByteArray() << QByteArray()
                                               << QStringLiteral("Sunucunun yanıtı 100 satırı aşıyor") << false;
        QTest::newRow("malformed greeting") << QByteArray("22O ready\r\n") << QByteArray() << QByteArray()
                                            << QStringLiteral("Sunucudan geçersiz bir yanıt satırı geldi") << false;
        QTest::newRow("code glued to text") << QByteArray("220ready\r\n") << QByteArray() << QByteArray()
                                            << QStringLiteral("Sunucudan geçersiz bir yanıt satırı geldi") << false;
        QTest::newRow("malformed EHLO continuation")
            << ok << QByteArray("250-x\r\nAUTH LOGIN\r\n") << QByteArray()
            << QStringLiteral("Sunucudan geçersiz bir yanıt satırı geldi") << false;
    }
    void connectFailures()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, ehlo);
        QFETCH(QByteArray, helo);
        QFETCH(QString, message);
        QFETCH(bool, quitSent);

        ScriptedSmtpServer server;
        server.greeting = greeting;
        if (!ehlo.isEmpty())
            server.replies["EHLO"] = ehlo;
        if (!helo.isEmpty())
            server.replies["HELO"] = helo;
        SmtpClient client;
        configure(client, server);

        QCOMPARE(ThrownMessage<SmtpConnectError>([&] { client.connectToServer(); }), message);
        QVERIFY(!client.isConnected());
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.commands.contains("QUIT"), quitSent);
        if (ehlo.startsWith("421"))
            QVERIFY(!server.commands.last().startsWith("HELO"));
    }

    void refusedConnection()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        SmtpClient client;
        SmtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        client.setSettings(s);
        QCOMPARE(ThrownMessage<SmtpConnectError>([&] { client.connectToServer(); }),
                 QStringLiteral("Connection refused"));
        QVERIFY(!client.isBusy());
    }

    void connectTimesOut()
    {
        ScriptedSmtpServer server;
        SmtpClient client;
        configure(client, server);
        SmtpTimeouts t;
        t.connectMs = 150;
        client.setTimeouts(t);
        client.setStallConnectForTest(true);
        QCOMPARE(ThrownMessage<SmtpConnectError>([&] { client.connectToServer(); }),
                 QStringLiteral("Connect timed out."));
        QTRY_VERIFY(server.clientClosed);
        QVERIFY(server.commands.isEmpty());
    }

    void silentServerTimesOut_data()
    {
        QTest::addColumn<QByteArray>("silentAt");
        QTest::addColumn<bool>("connectPhase");
        QTest::addColumn<QString>("expected");
        const QString noReply = QStringLiteral("Sunucu 200 milisaniye içinde yanıt vermedi");
        QTest::newRow("greeting") << QByteArray("GREETING") << true << noReply;
        QTest::newRow("EHLO") << QByteArray("EHLO") << true << noReply;
        QTest::newRow("RCPT") << QByteArray("RCPT") << false << noReply;
        // The whole order has reached the server: it may have been taken.
        QTest::newRow("end of data") << QByteArray("DATA-END") << false
                                     << QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı "
                                                       "gelmedi: sipariş ZEV'e ulaşmış olabilir. Yeniden "
                                                       "göndermeden önce ZEV'e sorunuz");
    }
    void silentServerTimesOut()
    {
        QFETCH(QByteArray, silentAt);
        QFETCH(bool, connectPhase);
        QFETCH(QString, expected);
        ScriptedSmtpServer server;
        if (silentAt == "GREETING")
            server.greeting.clear();
        else
            server.replies[silentAt] = QByteArray(); // never answered
        SmtpClient client;
        configure(client, server);
        SmtpTimeouts t;
        t.greetingMs = t.otherMs = t.rcptMs = t.dataEndMs = 200;
        client.setTimeouts(t);
        if (connectPhase) {
            QCOMPARE(ThrownMessage<SmtpConnectError>([&] { client.connectToServer(); }), expected);
        } else {
            client.connectToServer();
            QCOMPARE(ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); }), expected);
            client.disconnectFromServer();
        }
        // A server that has gone quiet is not spoken to again.
        QTRY_VERIFY(server.clientClosed);
        QVERIFY(!server.commands.contains("QUIT"));
    }

    void sendFailures_data()
    {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("quitSent");

        QTest::newRow("recipient refused")
            << QByteArray("RCPT") << QByteArray("550 5.1.1 <maker@zev.test>: no such user\r\n")
            << QStringLiteral("5.1.1 <maker@zev.test>: no such user\r\n") << true;
        QTest::newRow("sender refused, two lines")
            << QByteArray("MAIL") << QByteArray("553-5.7.1 sender\r\n553 5.7.1 refused\r\n")
            << QStringLiteral("5.7.1 sender\r\n5.7.1 refused\r\n") << true;
        QTest::newRow("AUTH LOGIN refused") << QByteArray("AUTH") << QByteArray("504 5.5.4 not here\r\n")
                                            << QStringLiteral("5.5.4 not here\r\n") << true;
        QTest::newRow("password refused")
            << QByteArray("AUTH-PASSWORD") << QByteArray("535 5.7.8 Authentication failed\r\n")
            << QStringLiteral("5.7.8 Authentication failed\r\n") << true;
        QTest::newRow("DATA refused") << QByteArray("DATA") << QByteArray("554 5.5.1 no valid recipients\r\n")
                                      << QStringLiteral("5.5.1 no valid recipients\r\n") << true;
        QTest::newRow("content refused") << QByteArray("DATA-END") << QByteArray("552 5.3.4 too big\r\n")
                                         << QStringLiteral("5.3.4 too big\r\n") << true;
        QTest::newRow("421 at RCPT ends the session") << QByteArray("RCPT") << QByteArray("421 4.4.2 timeout\r\n")
                                                      << QStringLiteral("4.4.2 timeout\r\n") << false;
        QTest::newRow("421 at RSET") << QByteArray("RSET") << QByteArray("421 4.3.0 bye\r\n")
                                     << QStringLiteral("4.3.0 bye\r\n") << false;
        QTest::newRow("reply line of 20000")
            << QByteArray("RCPT") << "250 " + QByteArray(20000, 'r') + "\r\n"
            << QStringLiteral("Sunucunun yanıt satırı 16384 karakteri aşıyor") << false;
        QTest::newRow("reply of 101 lines") << QByteArray("MAIL") << repeatLines("250", 101)
                                            << QStringLiteral("Sunucunun yanıtı 100 satırı aşıyor") << false;
        QTest::newRow("reply without a code") << QByteArray("RCPT") << QByteArray("OK fine\r\n")
                                              << QStringLiteral("Sunucudan geçersiz bir yanıt satırı geldi") << false;
        QTest::newRow("mixed codes in one reply")
            << QByteArray("RCPT") << QByteArray("250-looks fine\r\n550 5.1.1 but is not\r\n")
            << QStringLiteral("Sunucunun yanıtında satırlar farklı kodlar taşıyor") << false;
        QTest::newRow("reply with a bad separator")
            << QByteArray("DATA") << QByteArray("354+go\r\n")
            << QStringLiteral("Sunucudan geçersiz bir yanıt satırı geldi") << false;
    }
    void sendFailures()
    {
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        QFETCH(bool, quitSent);

        ScriptedSmtpServer server;
        server.scriptFailure(word, reply);
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        const QString failure = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        QCOMPARE(failure, message);
        QVERIFY(!failure.contains(m_password));
        QVERIFY(!client.isBusy());
        client.disconnectFromServer();
        QVERIFY(!client.isConnected());
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.commands.contains("QUIT"), quitSent);
        if (quitSent)
            QCOMPARE(server.commands.last(), QByteArray("QUIT"));
    }

    // What a failure tells a caller about the mail: nothing of it went out;
    // content went out but not the final "." (the server cannot have taken
    // it, yet holds part of it); or the "." went out and no complete reply
    // came back, so the server may have taken it and the customer must not
    // simply send again.
    void whatTheServerMayHold_data()
    {
        QTest::addColumn<QByteArray>("word");       // scripted as ScriptedSmtpServer::scriptFailure
        QTest::addColumn<QByteArray>("reply");      // for `word`
        QTest::addColumn<QByteArray>("closeAfter"); // besides
        QTest::addColumn<QString>("message");       // empty: sent
        QTest::addColumn<bool>("contentStarted");
        QTest::addColumn<bool>("outcomeUnknown");
        const QString mayHaveReached = QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı "
                                                      "gelmedi: sipariş ZEV'e ulaşmış olabilir. Yeniden "
                                                      "göndermeden önce ZEV'e sorunuz");
        QTest::newRow("recipient refused")
            << QByteArray("RCPT") << QByteArray("550 5.1.1 no such user\r\n") << QByteArray()
            << QStringLiteral("5.1.1 no such user\r\n") << false << false;
        QTest::newRow("connection lost awaiting DATA's reply")
            << QByteArray("DROP-DATA") << QByteArray() << QByteArray()
            << QStringLiteral("The remote host closed the connection") << false << false;
        QTest::newRow("content not taken up: no final \".\"")
            << QByteArray("STALL") << QByteArray() << QByteArray()
            << QStringLiteral("Sunucu 300 milisaniye içinde veri kabul etmedi") << true << false;
        QTest::newRow("content refused after the \".\"")
            << QByteArray("DATA-END") << QByteArray("552 5.3.4 too big\r\n") << QByteArray()
            << QStringLiteral("5.3.4 too big\r\n") << true << false;
        QTest::newRow("connection lost after the \".\"")
            << QByteArray("DROP-DATA-END") << QByteArray() << QByteArray() << mayHaveReached << true << true;
        QTest::newRow("unreadable reply to the \".\"") << QByteArray("DATA-END") << QByteArray("25O 2.0.0 queued\r\n")
                                                       << QByteArray() << mayHaveReached << true << true;
        QTest::newRow("half a reply to the \".\", then closed")
            << QByteArray("DATA-END") << QByteArray("250-2.0.0 queued\r\n") << QByteArray("DATA-END") << mayHaveReached
            << true << true;
        QTest::newRow("250 to the \".\", then closed at once")
            << QByteArray("DATA-END") << QByteArray("250 2.0.0 queued\r\n") << QByteArray("DATA-END") << QString()
            << false << false;
    }
    void whatTheServerMayHold()
    {
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, closeAfter);
        QFETCH(QString, message);
        QFETCH(bool, contentStarted);
        QFETCH(bool, outcomeUnknown);
        ScriptedSmtpServer server;
        MailMessage mail = sampleMessage();
        SmtpClient client;
        configure(client, server);
        if (word == "STALL") {
            // Three times what the system's buffers take in (4 MB on
            // loopback here) while the server reads nothing: the "." never
            // leaves.
            server.stallInData = true;
            server.replies["EHLO"] = "250-x\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n";
            QString line = QString(76, QLatin1Char('a')) + QStringLiteral("\r\n");
            mail.body = line.repeated(12 * 1024 * 1024 / line.size());
            SmtpTimeouts t;
            t.dataBlockMs = 300;
            t.dataEndMs = 300; // where the buffers took it all after all: fail, not wait
            client.setTimeouts(t);
        } else {
            server.scriptFailure(word, reply);
        }
        if (!closeAfter.isEmpty())
            server.closeAfter = closeAfter;
        client.connectToServer();
        QString thrown;
        bool started = false;
        bool unknown = false;
        try {
            client.send(mail);
        } catch (const SmtpSendError &e) {
            thrown = e.message();
            started = e.contentStarted();
            unknown = dynamic_cast<const SmtpOutcomeUnknownError *>(&e) != nullptr;
        }
        QCOMPARE(thrown, message);
        QCOMPARE(started, contentStarted);
        QCOMPARE(unknown, outcomeUnknown);
        client.disconnectFromServer();
        QVERIFY(!client.isConnected());
        QCOMPARE(server.dataComplete, word.endsWith("DATA-END"));
    }

    void startTlsFailures_data()
    {
        QTest::addColumn<QByteArray>("ehlo");
        QTest::addColumn<QByteArray>("startTlsReply");
        QTest::addColumn<bool>("requireTls");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("quitSent");

        const QByteArray withTls = "250-x\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n";
        QTest::newRow("handshake meets garbage") << withTls << QByteArray("220 2.0.0 go ahead\r\n") << false
                                                 << QStringLiteral("Şifreli bağlantı kurulamadı: ") << false;
        QTest::newRow("STARTTLS refused: no plain fall-back")
            << withTls << QByteArray("454 4.7.0 TLS not available\r\n") << false
            << QStringLiteral("4.7.0 TLS not available\r\n") << true;
        QTest::newRow("plain text after the go-ahead")
            << withTls << QByteArray("220 go\r\n250 injected\r\n") << false
            << QStringLiteral("Şifreli bağlantı kurulamadı: sunucu STARTTLS yanıtından sonra şifresiz veri gönderdi")
            << false;
        QTest::newRow("TLS required, none offered")
            << QByteArray("250-x\r\n250 AUTH LOGIN\r\n") << QByteArray() << true
            << QStringLiteral(
                   "Sunucu şifreli bağlantı (STARTTLS) sunmuyor; hesap ayarları şifreli bağlantı istiyor (RequireTls)")
            << true;
    }
    void startTlsFailures()
    {
        QFETCH(QByteArray, ehlo);
        QFETCH(QByteArray, startTlsReply);
        QFETCH(bool, requireTls);
        QFETCH(QString, message);
        QFETCH(bool, quitSent);
        if (UnderWine() && qstrcmp(QTest::currentDataTag(), "handshake meets garbage") == 0)
            QSKIP("Wine's Schannel takes the first five bytes of the server's answer as a TLS record header without "
                  "checking its type and waits for the whole record they announce (29477 bytes for \"this \"), so "
                  "a plain-text answer to the client's hello never ends the handshake there");

        ScriptedSmtpServer server;
        server.replies["EHLO"] = ehlo;
        if (!startTlsReply.isEmpty())
            server.replies["STARTTLS"] = startTlsReply;
        SmtpClient client;
        configure(client, server);
        SmtpSettings s = client.settings();
        s.requireTls = requireTls;
        client.setSettings(s);
        client.connectToServer();
        const QString failure = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        if (message.endsWith(QLatin1String(": ")))
            QVERIFY2(failure.startsWith(message) && failure.size() > message.size(), qUtf8Printable(failure));
        else
            QCOMPARE(failure, message);
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        // Nothing of the mail, and no login, ever goes out in plain text.
        for (const QByteArray &c : server.commands) {
            QVERIFY(!c.startsWith("AUTH"));
            QVERIFY(!c.startsWith("MAIL"));
        }
        QCOMPARE(server.commands.contains("QUIT"), quitSent);
    }

    void eightBitWhenOffered()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "250-x\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n";
        SmtpClient client;
        configure(client, server);
        const MailMessage message = sampleMessage();
        client.connectToServer();
        client.send(message);
        client.disconnectFromServer();
        QVERIFY(server.commands.contains("MAIL FROM:<" + CustomerBox.toUtf8() + "> BODY=8BITMIME"));
        QCOMPARE(unstuff(server.data), message.toWire(BodyEncoding::EightBit));
        QVERIFY(server.data.contains("İşlem = Yıllık Güncelleme Siparişi\r\n..\r\nson satır\r\n"));
    }

    void softBreakDotIsStuffed()
    {
        ScriptedSmtpServer server;
        SmtpClient client;
        configure(client, server);
        MailMessage message = sampleMessage();
        // 75 characters, then the soft break puts "." at a line start.
        message.body = QString(75, QLatin1Char('a')) + QStringLiteral(".b\r\n.\r\n");
        client.connectToServer();
        client.send(message);
        client.disconnectFromServer();
        QVERIFY(server.data.contains("=\r\n..b\r\n"));
        QCOMPARE(unstuff(server.data), message.toWire(BodyEncoding::QuotedPrintable));
    }

    void noBareLineBreakReachesTheServer()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "250-x\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n";
        SmtpClient client;
        configure(client, server);
        MailMessage message = sampleMessage();
        message.body = QStringLiteral("a\rb\nc\r\n.\r\n\n.\rQUIT\n");
        message.subject = QStringLiteral("konu\r\nBcc: x@y\r\n");
        client.connectToServer();
        client.send(message);
        client.disconnectFromServer();
        const QByteArray &d = server.data;
        for (qsizetype i = 0; i < d.size(); ++i) {
            if (d[i] == '\r')
                QVERIFY(i + 1 < d.size() && d[i + 1] == '\n');
            if (d[i] == '\n')
                QVERIFY(i > 0 && d[i - 1] == '\r');
        }
        QVERIFY(d.contains("\r\na\r\nb\r\nc\r\n..\r\n\r\n..\r\nQUIT\r\n\r\n"));
        QVERIFY(d.contains("Subject: konu Bcc: x@y \r\n"));
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.commands.count("QUIT"), 1);
    }

    void lineBreakInAddressIsRefused()
    {
        ScriptedSmtpServer server;
        SmtpClient client;
        configure(client, server);
        MailMessage message = sampleMessage();
        message.from.address = QStringLiteral("a@b.test>\r\nRCPT TO:<evil@x.test");
        client.connectToServer();
        QCOMPARE(ThrownMessage<SmtpSendError>([&] { client.send(message); }),
                 QStringLiteral("Adreste ya da komutta geçersiz karakter var (satır sonu ya da denetim karakteri)"));
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        for (const QByteArray &c : server.commands)
            QVERIFY(!c.contains("evil") && !c.startsWith("MAIL"));
    }

    void abortEndsTheWaitAtOnce()
    {
        ScriptedSmtpServer server;
        server.replies["RCPT"] = QByteArray(); // never answered
        SmtpClient client;
        configure(client, server);
        QVERIFY(!client.isBusy());
        client.connectToServer();
        bool busyDuringSend = false;
        QTimer::singleShot(50, &client, [&] {
            busyDuringSend = client.isBusy();
            client.abort();
        });
        QCOMPARE(ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); }), SmtpClient::abortedText());
        QVERIFY(busyDuringSend);
        QVERIFY(!client.isConnected());
        QTRY_VERIFY(server.clientClosed);
        QVERIFY(!server.commands.contains("QUIT"));
        client.abort(); // nothing runs: no effect
        QVERIFY(!client.isBusy());
    }

    void abortInEachPhase_data()
    {
        QTest::addColumn<QByteArray>("silentAt");
        QTest::newRow("connect") << QByteArray("CONNECT");
        QTest::newRow("greeting") << QByteArray("GREETING");
        QTest::newRow("TLS handshake") << QByteArray("TLS");
        QTest::newRow("exchange") << QByteArray("MAIL");
    }
    // A cancel ends the wait at once, wherever the exchange stands before
    // the final "." has left.
    void abortInEachPhase()
    {
        QFETCH(QByteArray, silentAt);
        ScriptedSmtpServer server;
        if (silentAt == "GREETING")
            server.greeting.clear();
        else if (silentAt == "TLS")
            server.afterStartTls.clear(); // the handshake never gets an answer
        else if (silentAt != "CONNECT")
            server.replies[silentAt] = QByteArray();
        SmtpClient client;
        configure(client, server);
        if (silentAt == "TLS") {
            QByteArray ehlo = ScriptedSmtpServer::defaultEhlo();
            server.replies["EHLO"] = ehlo.replace("250 ", "250-STARTTLS\r\n250 ");
            server.replies["STARTTLS"] = "220 2.0.0 go ahead\r\n";
        }
        client.setStallConnectForTest(silentAt == "CONNECT");
        QElapsedTimer clock;
        QTimer::singleShot(100, &client, [&] {
            clock.start();
            client.abort();
        });
        const QString message = ThrownMessage<SmtpError>([&] {
            client.connectToServer();
            client.send(sampleMessage());
        });
        QCOMPARE(message, SmtpClient::abortedText());
        QVERIFY2(clock.elapsed() < 1000, qUtf8Printable(QString::number(clock.elapsed())));
        QVERIFY(!client.isConnected());
        QVERIFY(!server.commands.contains("DATA"));
    }

    void abortAfterTheFinalDot_data()
    {
        QTest::addColumn<int>("replyAfterMs"); // -1: never
        QTest::addColumn<QString>("failure");  // empty: the mail counts as sent
        QTest::newRow("the 250 comes in the grace time") << 300 << QString();
        QTest::newRow("no reply at all")
            << -1
            << QStringLiteral("Siparişin tamamı sunucuya gönderildi ama sunucunun yanıtı gelmedi: sipariş ZEV'e "
                              "ulaşmış olabilir. Yeniden göndermeden önce ZEV'e sorunuz");
    }
    // Once the final "." has left, the server may have the order: a cancel
    // waits briefly for the reply and never reports a taken mail as failed.
    void abortAfterTheFinalDot()
    {
        QFETCH(int, replyAfterMs);
        QFETCH(QString, failure);
        ScriptedSmtpServer server;
        server.replies["DATA-END"] = QByteArray(); // answered by hand below, or never
        SmtpClient client;
        configure(client, server);
        SmtpTimeouts t;
        t.cancelGraceMs = 1500;
        client.setTimeouts(t);
        client.connectToServer();
        QTimer poll;
        bool cancelled = false;
        QObject::connect(&poll, &QTimer::timeout, &client, [&] {
            if (cancelled || !server.dataComplete)
                return;
            // The whole order is at the server; the client awaits its word.
            cancelled = true;
            QTimer::singleShot(50, &client, [&] {
                client.abort();
                if (replyAfterMs >= 0)
                    QTimer::singleShot(replyAfterMs, &server, [&] { server.sendRaw("250 2.0.0 queued as 42\r\n"); });
            });
        });
        poll.start(10);
        const QString thrown = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        QVERIFY(cancelled);
        QCOMPARE(thrown, failure);
        client.disconnectFromServer();
    }

    // A server that takes its time over the final "." is waited for: the
    // mail counts as sent when its 250 comes.
    void slowReplyToTheFinalDot()
    {
        ScriptedSmtpServer server;
        server.replies["DATA-END"] = QByteArray(); // answered by hand
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &client, [&] {
            if (!server.dataComplete)
                return;
            poll.stop();
            QTimer::singleShot(700, &server, [&] { server.sendRaw("250 2.0.0 queued after a while\r\n"); });
        });
        poll.start(10);
        QCOMPARE(ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); }), QString());
        client.disconnectFromServer();
        QTRY_VERIFY(server.commands.contains("QUIT"));
    }

    // Authenticate=false: a server that offers AUTH gets none.
    void noLoginWhenNotAuthenticating()
    {
        ScriptedSmtpServer server;
        SmtpClient client;
        configure(client, server);
        SmtpSettings settings = client.settings();
        settings.authenticate = false;
        settings.password.clear();
        client.setSettings(settings);
        client.connectToServer();
        client.send(sampleMessage());
        client.disconnectFromServer();
        QTRY_VERIFY(server.commands.contains("QUIT"));
        QVERIFY(!server.commands.contains("AUTH LOGIN"));
        QVERIFY(server.commands.contains("MAIL FROM:<musteri@ornek.test>"));
        QVERIFY(server.dataComplete);
    }

    void passwordOnlyInsideTls_data()
    {
        QTest::addColumn<bool>("loopbackIsRemote");
        QTest::addColumn<bool>("allowPlainText");
        QTest::addColumn<bool>("authSent");
        // A server without STARTTLS, or one whose offer was stripped on the
        // way: the same EHLO reply reaches the client.
        QTest::newRow("remote server without TLS: refused") << true << false << false;
        QTest::newRow("remote, AllowPlainTextPassword=true") << true << true << true;
        QTest::newRow("this computer (loopback)") << false << false << true;
    }
    void passwordOnlyInsideTls()
    {
        QFETCH(bool, loopbackIsRemote);
        QFETCH(bool, allowPlainText);
        QFETCH(bool, authSent);
        ScriptedSmtpServer server;
        SmtpClient client;
        configure(client, server);
        SmtpSettings settings = client.settings();
        settings.allowPlainTextPassword = allowPlainText;
        client.setSettings(settings);
        client.setLoopbackIsRemoteForTest(loopbackIsRemote);
        client.connectToServer();
        const QString thrown = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(server.commands.contains("AUTH LOGIN"), authSent);
        const QByteArray password = settings.password.toUtf8().toBase64();
        QCOMPARE(server.commands.contains(password), authSent);
        if (authSent) {
            QCOMPARE(thrown, QString());
        } else {
            QCOMPARE(thrown, QStringLiteral("Parola gönderilmedi: sunucuyla bağlantı şifreli değil (sunucu TLS "
                                            "sunmuyor) ve parola açık metin olarak gönderilmez. Sunucunun TLS "
                                            "desteği yoksa hesap dosyasında [MailAccount] "
                                            "AllowPlainTextPassword=true ile buna izin verilebilir"));
            QVERIFY(!server.commands.contains("MAIL FROM:<musteri@ornek.test>"));
            QVERIFY(server.commands.contains("QUIT"));
        }
    }

    // A token is a password for as long as it lives: it too stays out of a
    // remote connection without TLS, and the box names it.
    void tokenOnlyInsideTls()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "250-x\r\n250 AUTH XOAUTH2\r\n";
        SmtpClient client;
        configureWithToken(client, server);
        client.setLoopbackIsRemoteForTest(true);
        client.connectToServer();
        const QString thrown = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        client.disconnectFromServer();
        QTRY_VERIFY(server.clientClosed);
        QCOMPARE(thrown, QStringLiteral("Oturum anahtarı gönderilmedi: sunucuyla bağlantı şifreli değil (sunucu TLS "
                                        "sunmuyor) ve oturum anahtarı açık metin olarak gönderilmez. Sunucunun TLS "
                                        "desteği yoksa hesap dosyasında [MailAccount] AllowPlainTextPassword=true ile "
                                        "buna izin verilebilir"));
        QVERIFY(!server.commands.join('\n').contains("AUTH"));
        QVERIFY(!server.commands.join('\n').contains("MAIL FROM"));
    }

    // The mail server is reached directly, whatever proxy the system or the
    // application names: an HTTP proxy seldom passes SMTP, and it would see
    // what goes before STARTTLS. "0.0.0.0" stands for a remote server: Qt
    // asks for no proxy to a loopback address or "localhost", and Linux
    // takes 0.0.0.0 for this computer.
    void noProxyToTheMailServer_data()
    {
        QTest::addColumn<bool>("applicationProxy"); // else the system's, from http_proxy and the like
        QTest::newRow("system's proxy from the environment") << false;
        QTest::newRow("application's proxy") << true;
    }
    void noProxyToTheMailServer()
    {
        QFETCH(bool, applicationProxy);
        if (!applicationProxy && UnderWine())
            QSKIP("Windows takes its proxy from its own settings, not from the environment");
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
        int proxied = 0;
        connect(&proxy, &QTcpServer::newConnection, &proxy, [&] {
            while (QTcpSocket *c = proxy.nextPendingConnection()) {
                ++proxied;
                c->abort();
                c->deleteLater();
            }
        });
        const QList<QByteArray> variables{"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                          "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
        QHash<QByteArray, QByteArray> saved;
        for (const QByteArray &v : variables) {
            if (qEnvironmentVariableIsSet(v.constData()))
                saved.insert(v, qgetenv(v.constData()));
        }
        const bool systemConfiguration = QNetworkProxyFactory::usesSystemConfiguration();
        auto restore = qScopeGuard([&] {
            for (const QByteArray &v : variables) {
                if (saved.contains(v))
                    qputenv(v.constData(), saved.value(v));
                else
                    qunsetenv(v.constData());
            }
            QNetworkProxy::setApplicationProxy(QNetworkProxy());
            QNetworkProxyFactory::setUseSystemConfiguration(systemConfiguration);
        });
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(proxy.serverPort());
        if (applicationProxy) {
            QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
        } else {
            for (const QByteArray &v : variables) {
                if (v.toLower() == "no_proxy")
                    qunsetenv(v.constData());
                else
                    qputenv(v.constData(), url);
            }
            QNetworkProxyFactory::setUseSystemConfiguration(true);
        }

        ScriptedSmtpServer server;
        QTcpSocket direct;
        direct.setProxy(QNetworkProxy::NoProxy);
        direct.connectToHost(QStringLiteral("0.0.0.0"), server.port());
        if (!direct.waitForConnected(10000))
            QSKIP("this system does not take 0.0.0.0 for itself");
        direct.abort();
        // A socket left to Qt's choice goes to the proxy: the proxy set
        // here is the one Qt would use.
        QTcpSocket chosen;
        chosen.connectToHost(QStringLiteral("0.0.0.0"), server.port());
        QTRY_COMPARE(proxied, 1);
        chosen.abort();

        SmtpClient client;
        configure(client, server);
        SmtpSettings s = client.settings();
        s.host = QStringLiteral("0.0.0.0");
        client.setSettings(s);
        QCOMPARE(ThrownMessage<SmtpError>([&] {
                     client.connectToServer();
                     client.send(sampleMessage());
                 }),
                 QString());
        client.disconnectFromServer();
        QVERIFY(server.dataComplete);
        QCOMPARE(proxied, 1);
    }

    void applicationQuitEndsTheWait()
    {
        // Closing the program during a send: the nested loop may not run any
        // more, so the wait must end instead of spinning to its time limit.
        ScriptedSmtpServer server;
        server.replies["RCPT"] = QByteArray();
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        QTimer::singleShot(50, &client, [] { QCoreApplication::exit(0); });
        const QString failure = ThrownMessage<SmtpSendError>([&] { client.send(sampleMessage()); });
        // Running the application loop once clears the quit for the tests after.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        QCOMPARE(failure, QStringLiteral("Gönderim yarıda kaldı: program kapanıyor"));
        QVERIFY(!client.isConnected());
    }

    void reentryIsRefusedAndHarmsNothing()
    {
        ScriptedSmtpServer server;
        server.replies["RCPT"] = QByteArray();
        SmtpClient client;
        configure(client, server);
        client.connectToServer();
        const MailMessage first = sampleMessage();
        QStringList refusals;
        // Once the client waits on its RCPT (however slow the machine),
        // other handlers try to use it; then the RCPT is answered, late.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, &client, [&] {
            if (!server.commands.contains("RCPT TO:<" + MakerBox.toUtf8() + ">"))
                return;
            poll.stop();
            MailMessage other = sampleMessage();
            other.subject = QStringLiteral("ikinci");
            refusals << ThrownMessage<SmtpBusyError>([&] { client.send(other); });
            refusals << ThrownMessage<SmtpBusyError>([&] { client.connectToServer(); });
            refusals << ThrownMessage<SmtpBusyError>([&] { client.disconnectFromServer(); });
            server.sendRaw("250 2.1.5 late but fine\r\n");
        });
        poll.start();
        client.send(first);
        client.disconnectFromServer();
        QCOMPARE(refusals, QStringList(3, QStringLiteral("Bir e-posta gönderimi zaten sürüyor")));
        QCOMPARE(unstuff(server.data), first.toWire(BodyEncoding::QuotedPrintable));
        QCOMPARE(server.connections, 1);
    }
};

QTEST_MAIN(TestSmtpClient)
#include "tst_smtpclient.moc"
