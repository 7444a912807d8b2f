// SendOrderMail against a real mail server nobody here wrote: Debian's
// Postfix with Dovecot as its SASL service (RealMta), a private CA,
// STARTTLS, and AUTH offered only under TLS; with the server-side checks
// hosting companies switch on. The delivered mail is read back by Python's
// email package.
#include "RealMta.h"
#include "SmtpCatcher.h"
#include "TokenService.h"
#include "ZMailGonder2ZEV.h"

#include "OrderFixture.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace orbek;
using orbek::test::CustomerBox;
using orbek::test::OrderText;
using orbek::test::RealMta;
using orbek::test::ScopedRecordingBoxes;
using orbek::test::SmtpCatcher;
using orbek::test::TokenService;

namespace {

// The error box of a send failure begins with the heading and the usual
// failure text; the reason follows.
const QString FailureBoxStart =
    QStringLiteral("\rHATA  \r\r\rE-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :\r");

// The customer's name as typed in the order window, for Reply-To.
const QString CustomerName = QStringLiteral("Çağrı Şişman");

// The one order every case sends.
bool sendOrder()
{
    return SendOrderMail(CustomerBox, QStringLiteral("12345"), OrderText, CustomerName);
}

// What the server needs to take mail only from the maker's mailbox, and
// what each case adds. Kept as columns so that _data rows can set them.
RealMta::Options serverOptions(bool senderLoginCheck, const QString &authMechanisms, bool pipelining,
                               bool rejectNonFqdnHelo, bool refuseRecipient)
{
    RealMta::Options options;
    options.senderLoginCheck = senderLoginCheck;
    options.authMechanisms = authMechanisms;
    options.pipelining = pipelining;
    options.rejectNonFqdnHelo = rejectNonFqdnHelo;
    options.refuseRecipient = refuseRecipient;
    return options;
}

} // namespace

class TestRealMta : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A new account file name every time (QSettings keeps what it read of
    // a file until its time stamp changes).
    void writeAccount(const RealMta &mta, const QString &password, const QString &extra, quint16 port = 0)
    {
        static int serial = 0;
        ++serial;
        const QString passwordFile = m_dir.filePath(QStringLiteral("password-%1").arg(serial));
        QFile pw(passwordFile);
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write(password.toUtf8() + "\n");
        pw.close();
        QVERIFY(pw.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        ProgramOptions options;
        options.accountFile = m_dir.filePath(QStringLiteral("mail-account-%1.ini").arg(serial));
        ProgramOptions::setCurrent(options);
        QFile f(options.accountFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n%4")
                    .arg(mta.mailbox())
                    .arg(port ? port : mta.port())
                    .arg(passwordFile, extra)
                    .toUtf8());
    }

    // The usual account: STARTTLS required, the fixture's CA trusted.
    void writeStartTlsAccount(const RealMta &mta, const QString &extra = QString())
    {
        writeAccount(mta, mta.password(), QStringLiteral("RequireTls=true\nCaFile=%1\n").arg(mta.caFile()) + extra);
    }

    // Sends the order and expects it in the maildir, taken after a login
    // as the maker's mailbox with the given SASL mechanism, with the
    // maker's mailbox as the envelope sender.
    void expectDelivered(const RealMta &mta, const QString &saslMethod)
    {
        ScopedRecordingBoxes boxes;
        const bool sent = sendOrder();
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes.first().text));
        QVERIFY(sent);
        // Postfix logs through its postlog service: the log may trail the
        // client's reply, so the delivery line is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(mta.postfixLogLines(QStringLiteral("status=sent (delivered to maildir)")).size(), 1,
                                  10000);
        QCOMPARE(mta.deliveredMessages().size(), 1);
        const QStringList logins = mta.saslLoginLines();
        QVERIFY2(logins.size() == 1, qPrintable(mta.serverLog()));
        QVERIFY2(logins.first().endsWith(QStringLiteral(": client=unknown[127.0.0.1], sasl_method=%1, "
                                                        "sasl_username=siparis@zev.test")
                                             .arg(saslMethod)),
                 qPrintable(logins.first()));
        const QStringList queued = mta.postfixLogLines(QStringLiteral("postfix/qmgr"));
        QVERIFY2(!queued.isEmpty() && queued.first().contains(QLatin1String(": from=<siparis@zev.test>, ")),
                 qPrintable(mta.serverLog()));
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("Postfix's master runs only as root; scripts/test.sh runs the tests as root");
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    // Each test reads its account anew, as a new run of the program would.
    void cleanup() { delete frmZMailGonder2ZEV; }

    // The server's defaults offer PIPELINING and AUTH PLAIN LOGIN.
    void orderArrivesOverTlsAuthenticated_data()
    {
        QTest::addColumn<bool>("implicitTls");
        QTest::newRow("STARTTLS") << false;
        QTest::newRow("TLS from the first byte") << true;
    }
    void orderArrivesOverTlsAuthenticated()
    {
        QFETCH(bool, implicitTls);
        RealMta mta;
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        writeAccount(mta, mta.password(),
                     QStringLiteral("RequireTls=true\nImplicitTls=%1\nCaFile=%2\n")
                         .arg(implicitTls ? QStringLiteral("true") : QStringLiteral("false"), mta.caFile()),
                     implicitTls ? mta.implicitTlsPort() : mta.port());

        ScopedRecordingBoxes boxes;
        QVERIFY(sendOrder());
        QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes.first().text));
        // Postfix logs through its postlog service: the log may trail the
        // client's reply, so the delivery line is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(mta.postfixLogLines(QStringLiteral("status=sent (delivered to maildir)")).size(), 1,
                                  10000);
        QCOMPARE(mta.deliveredMessages().size(), 1);

        // Over TLS, logged in with LOGIN (offered, so preferred) as the
        // maker's mailbox, delivered to it.
        const QStringList tls = mta.postfixLogLines(QStringLiteral("TLS connection established from"));
        QVERIFY2(tls.size() == 1, qPrintable(mta.serverLog()));
        QVERIFY2(tls.first().contains(QRegularExpression(QStringLiteral(": TLSv1\\.[23] with cipher "))),
                 qPrintable(tls.first()));
        const QStringList logins = mta.saslLoginLines();
        QVERIFY2(logins.size() == 1, qPrintable(mta.serverLog()));
        QVERIFY2(logins.first().endsWith(QLatin1String("sasl_method=LOGIN, sasl_username=siparis@zev.test")),
                 qPrintable(logins.first()));
        const QStringList delivered = mta.postfixLogLines(QStringLiteral("postfix/virtual"));
        QVERIFY2(delivered.size() == 1, qPrintable(mta.serverLog()));
        QVERIFY2(delivered.first().contains(QLatin1String(": to=<siparis@zev.test>, relay=virtual, ")),
                 qPrintable(delivered.first()));

        const QJsonObject mail = SmtpCatcher::parse(mta.deliveredMessages().first());
        QVERIFY2(!mail.contains(QStringLiteral("error")), qPrintable(mail.value(QStringLiteral("error")).toString()));
        QCOMPARE(mail.value(QStringLiteral("defects")).toArray().size(), 0);
        const QJsonObject headers = mail.value(QStringLiteral("headers")).toObject();
        // ESMTPSA: ESMTP, TLS, authenticated.
        QVERIFY2(headers.value(QStringLiteral("Received")).toString().contains(QLatin1String(" with ESMTPSA id ")),
                 qPrintable(headers.value(QStringLiteral("Received")).toString()));
        QCOMPARE(headers.value(QStringLiteral("To")).toString(), QStringLiteral("siparis@zev.test"));
        QCOMPARE(headers.value(QStringLiteral("Subject")).toString(),
                 QStringLiteral("Referans No=12345 icin Yillik Guncelleme Siparisi"));
        // The dot lines came through Postfix's unstuffing; the maildir
        // keeps lines ending in LF alone, then the LF that closes the content.
        QCOMPARE(mail.value(QStringLiteral("body")).toString(),
                 QString(OrderText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + QStringLiteral("\n"));

        // The maker's mailbox sends, in the envelope and in From; the
        // customer is who a reply goes to.
        const QStringList queued = mta.postfixLogLines(QStringLiteral("postfix/qmgr"));
        QVERIFY2(!queued.isEmpty() && queued.first().contains(QLatin1String(": from=<siparis@zev.test>, ")),
                 qPrintable(mta.serverLog()));
        QCOMPARE(headers.value(QStringLiteral("Return-Path")).toString(), QStringLiteral("<siparis@zev.test>"));
        QCOMPARE(mail.value(QStringLiteral("from_name")).toString(), QStringLiteral("ZEV Otomatik Siparis Sistemi"));
        QCOMPARE(mail.value(QStringLiteral("from_addr")).toString(), QStringLiteral("siparis@zev.test"));
        QCOMPARE(mail.value(QStringLiteral("reply_to_addr")).toString(), CustomerBox);
    }

    void refusedSendDeliversNothing_data()
    {
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("loginTried");
        QTest::newRow("wrong password") << false << true << QStringLiteral("5.7.8 Error: authentication failed")
                                        << true;
        // Without CaFile the private CA is unknown: the certificate must be
        // refused before any password is sent.
        QTest::newRow("server's CA not trusted")
            << true << false << QStringLiteral("Şifreli bağlantı kurulamadı: ") << false;
    }
    void refusedSendDeliversNothing()
    {
        QFETCH(bool, rightPassword);
        QFETCH(bool, trustCa);
        QFETCH(QString, reason);
        QFETCH(bool, loginTried);
        RealMta mta;
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        const QString password = rightPassword ? mta.password() : QStringLiteral("wrong-%1").arg(mta.password());
        writeAccount(mta, password,
                     QStringLiteral("RequireTls=true\n")
                         + (trustCa ? QStringLiteral("CaFile=%1\n").arg(mta.caFile()) : QString()));

        ScopedRecordingBoxes boxes;
        QVERIFY(!sendOrder());
        QCOMPARE(boxes->boxes.size(), 1);
        const QString text = boxes->boxes.first().text;
        QVERIFY2(text.startsWith(FailureBoxStart), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY(!text.contains(password));

        QTRY_COMPARE(mta.postfixLogLines(QStringLiteral("SASL LOGIN authentication failed")).size(),
                     loginTried ? 1 : 0);
        QVERIFY2(mta.saslLoginLines().isEmpty(), qPrintable(mta.serverLog()));
        QVERIFY2(mta.postfixLogLines(QStringLiteral("postfix/qmgr")).isEmpty(), qPrintable(mta.serverLog()));
        QVERIFY(mta.deliveredMessages().isEmpty());
    }

    // Checks hosting companies switch on, and a server that offers less
    // than the defaults; each must still take the order. (PIPELINING
    // offered is the default, delivered in orderArrivesOverTlsAuthenticated;
    // the server cuts off a client that sends on where RFC 2920 says wait.)
    void deliveredDespiteServerChecks_data()
    {
        QTest::addColumn<bool>("senderLoginCheck");
        QTest::addColumn<QString>("authMechanisms");
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<bool>("rejectNonFqdnHelo");
        QTest::addColumn<QString>("saslMethod");
        const QString both = QStringLiteral("plain login");
        QTest::newRow("sender must be owned by the login") << true << both << true << false << QStringLiteral("LOGIN");
        QTest::newRow("Dovecot's default: AUTH PLAIN only")
            << false << QStringLiteral("plain") << true << false << QStringLiteral("PLAIN");
        QTest::newRow("no PIPELINING") << false << both << false << false << QStringLiteral("LOGIN");
        QTest::newRow("EHLO name must be a full name") << false << both << true << true << QStringLiteral("LOGIN");
    }
    void deliveredDespiteServerChecks()
    {
        QFETCH(bool, senderLoginCheck);
        QFETCH(QString, authMechanisms);
        QFETCH(bool, pipelining);
        QFETCH(bool, rejectNonFqdnHelo);
        QFETCH(QString, saslMethod);
        RealMta mta(serverOptions(senderLoginCheck, authMechanisms, pipelining, rejectNonFqdnHelo, false));
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        writeStartTlsAccount(mta);
        expectDelivered(mta, saslMethod);
    }

    // Refused at RCPT (in a pipelined group when the client pipelines):
    // the box shows RCPT's reply, not DATA's "no valid recipients" after it.
    void rcptRefusalShowsServerText_data()
    {
        QTest::addColumn<bool>("refuseRecipient");
        QTest::addColumn<bool>("senderLoginCheck");
        QTest::addColumn<QString>("accountExtra");
        QTest::addColumn<QString>("reply"); // the box shows the text after the reply's code (550, 553)
        QTest::newRow("recipient refused") << true << false << QString()
                                           << QStringLiteral("5.7.1 <siparis@zev.test>: Recipient address rejected: "
                                                             "No orders are taken for this mailbox today");
        // The customer's address as sender, where the login may not use it.
        QTest::newRow("FromCustomerAddress, sender checked")
            << false << true << QStringLiteral("FromCustomerAddress=true\n")
            << QStringLiteral("5.7.1 <musteri@ornek.test>: Sender address rejected: "
                              "not owned by user siparis@zev.test");
    }
    void rcptRefusalShowsServerText()
    {
        QFETCH(bool, refuseRecipient);
        QFETCH(bool, senderLoginCheck);
        QFETCH(QString, accountExtra);
        QFETCH(QString, reply);
        RealMta mta(serverOptions(senderLoginCheck, QStringLiteral("plain login"), true, false, refuseRecipient));
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        writeStartTlsAccount(mta, accountExtra);

        ScopedRecordingBoxes boxes;
        QVERIFY(!sendOrder());
        QCOMPARE(boxes->boxes.size(), 1);
        const QString text = boxes->boxes.first().text;
        QVERIFY2(text.startsWith(FailureBoxStart), qPrintable(text));
        QVERIFY2(text.contains(reply), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("no valid recipients")), qPrintable(text));
        QTRY_COMPARE(mta.postfixLogLines(QStringLiteral("NOQUEUE: reject: RCPT")).size(), 1);
        QVERIFY(mta.deliveredMessages().isEmpty());
    }

    // Two orders read back: the maker's mailbox sends, a reply goes to the
    // customer by name, and each mail has its own Message-ID in the
    // maker's domain.
    void deliveredMailNamesSenderAndCustomer()
    {
        RealMta mta;
        QVERIFY2(mta.start(), qPrintable(mta.error()));
        writeStartTlsAccount(mta);
        {
            ScopedRecordingBoxes boxes;
            for (int order = 0; order < 2; ++order) {
                delete frmZMailGonder2ZEV;
                const bool sent = sendOrder();
                QVERIFY2(boxes->boxes.isEmpty(), boxes->boxes.isEmpty() ? "" : qPrintable(boxes->boxes.first().text));
                QVERIFY(sent);
            }
        }
        // Postfix logs through its postlog service: the log may trail the
        // client's reply, so the delivery line is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(mta.postfixLogLines(QStringLiteral("status=sent (delivered to maildir)")).size(), 2,
                                  10000);
        QCOMPARE(mta.deliveredMessages().size(), 2);

        QStringList leftParts;
        for (const QString &file : mta.deliveredMessages()) {
            const QJsonObject mail = SmtpCatcher::parse(file);
            QVERIFY2(!mail.contains(QStringLiteral("error")),
                     qPrintable(mail.value(QStringLiteral("error")).toString()));
            QCOMPARE(mail.value(QStringLiteral("defects")).toArray().size(), 0);
            // The envelope sender, as delivered: not the customer's address.
            const QJsonObject headers = mail.value(QStringLiteral("headers")).toObject();
            QCOMPARE(headers.value(QStringLiteral("Return-Path")).toString(), QStringLiteral("<siparis@zev.test>"));
            QCOMPARE(mail.value(QStringLiteral("from_name")).toString(),
                     QStringLiteral("ZEV Otomatik Siparis Sistemi"));
            QCOMPARE(mail.value(QStringLiteral("from_addr")).toString(), QStringLiteral("siparis@zev.test"));
            QCOMPARE(mail.value(QStringLiteral("reply_to_name")).toString(), CustomerName);
            QCOMPARE(mail.value(QStringLiteral("reply_to_addr")).toString(), CustomerBox);

            // <left@zev.test>, the left side random: at least 128 bits is
            // 22 characters even in base64.
            static const QRegularExpression messageId(QStringLiteral("^<([^@<>\\s]+)@([^@<>\\s]+)>$"));
            const QString id = mail.value(QStringLiteral("message_id")).toString();
            const QRegularExpressionMatch m = messageId.match(id);
            QVERIFY2(m.hasMatch(), qPrintable(id));
            QCOMPARE(m.captured(2), QStringLiteral("zev.test"));
            QVERIFY2(m.captured(1).size() >= 22, qPrintable(id));
            leftParts.append(m.captured(1));
        }
        QVERIFY2(leftParts.at(0) != leftParts.at(1), qPrintable(leftParts.join(QLatin1Char(' '))));
    }

    // "orbek --check-account" against the same server: a good account ends
    // with 0, a wrong password with 1 and the server's 535 text; the
    // password and its base64 are printed nowhere, nothing is delivered.
    void checkAccount_data()
    {
        QTest::addColumn<bool>("rightPassword");
        QTest::newRow("good account") << true;
        QTest::newRow("wrong password") << false;
    }
    void checkAccount()
    {
        QFETCH(bool, rightPassword);
        RealMta mta;
        QVERIFY2(mta.start(serverOptions(true, QStringLiteral("plain"), true, true, false)), qPrintable(mta.error()));
        const QString password = rightPassword ? mta.password() : QStringLiteral("yanlis-") + mta.password();
        writeAccount(mta, password, QStringLiteral("RequireTls=true\nCaFile=%1\n").arg(mta.caFile()));

        QProcess orbek;
        orbek.start(QStringLiteral(ORBEK_PROGRAM), {QStringLiteral("--check-account"), QStringLiteral("--account"),
                                                    ProgramOptions::current().accountFile});
        QVERIFY(orbek.waitForFinished(60000));
        const QString out = QString::fromUtf8(orbek.readAllStandardOutput());
        const QString err = QString::fromUtf8(orbek.readAllStandardError());
        const QByteArray plain = QByteArray(1, '\0') + mta.mailbox().toUtf8() + QByteArray(1, '\0') + password.toUtf8();
        for (const QByteArray &secret : {password.toUtf8(), password.toUtf8().toBase64(), plain.toBase64()})
            QVERIFY2(!(out + err).contains(QString::fromLatin1(secret)), "a secret was printed");
        if (rightPassword) {
            QVERIFY2(orbek.exitCode() == 0, qPrintable(out + err));
            QVERIFY2(out.contains(QStringLiteral("\nGiriş yöntemi: PLAIN\n")), qPrintable(out));
            QVERIFY2(out.contains(QLatin1String("\nC: RCPT TO:<siparis@zev.test>\nS: 250 ")), qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("\nSonuç: hesap çalışıyor")), qPrintable(out));
        } else {
            QCOMPARE(orbek.exitCode(), 1);
            QVERIFY2(err.contains(QLatin1String("5.7.8 Error: authentication failed")), qPrintable(err));
        }
        // The check's session has ended (the fixture's own start-up probe
        // makes a session too, without QUIT).
        QTRY_VERIFY2_WITH_TIMEOUT(mta.postfixLogLines(QStringLiteral(" quit=1 ")).size() == 1,
                                  qPrintable(mta.serverLog()), 10000);
        QVERIFY(mta.deliveredMessages().isEmpty());
        QVERIFY(mta.postfixLogLines(QStringLiteral("postfix/qmgr")).isEmpty());
    }

    // Dovecot's oauth2 passdb checks each token at the test's token service
    // by introspection: a token it calls active delivers the order, logged
    // as sasl_method=XOAUTH2; one it calls inactive is refused with
    // Postfix's 535 and the hint, and nothing is delivered.
    void xoauth2Login_data()
    {
        QTest::addColumn<QString>("tokenPath");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("token accepted") << QStringLiteral("/token") << true;
        QTest::newRow("token refused") << QStringLiteral("/refused/token") << false;
    }
    void xoauth2Login()
    {
        QFETCH(QString, tokenPath);
        QFETCH(bool, delivered);
        TokenService service;
        QVERIFY2(service.start(RealMta::mailbox()), qPrintable(service.error()));
        RealMta::Options options = serverOptions(true, QStringLiteral("xoauth2 oauthbearer"), true, false, false);
        options.oauth2IntrospectionUrl = service.url(QStringLiteral("/introspect")).toString();
        options.oauth2CaFile = service.caFile();
        RealMta mta(options);
        QVERIFY2(mta.start(), qPrintable(mta.error()));

        // One CaFile for both: the mail server's CA and the token service's.
        const QString bundle = m_dir.filePath(QStringLiteral("oauth-cas-%1.pem").arg(tokenPath.size()));
        QFile out(bundle);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString &ca : {mta.caFile(), service.caFile()}) {
            QFile in(ca);
            QVERIFY(in.open(QIODevice::ReadOnly));
            out.write(in.readAll());
        }
        out.close();
        delete frmZMailGonder2ZEV;
        writeAccount(mta, service.clientSecret(),
                     QStringLiteral("RequireTls=true\nCaFile=%1\nOAuthTokenUrl=%2\nOAuthClientId=%3\n"
                                    "OAuthScope=https://outlook.office365.com/.default\n")
                         .arg(bundle, service.url(tokenPath).toString(), TokenService::clientId()));
        if (delivered) {
            expectDelivered(mta, QStringLiteral("XOAUTH2"));
        } else {
            ScopedRecordingBoxes boxes;
            QVERIFY(!sendOrder());
            QCOMPARE(boxes->boxes.size(), 1);
            const QString text = boxes->boxes.first().text;
            QVERIFY2(text.contains(QStringLiteral("5.7.8 Error: authentication failed")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("SMTP.SendAsApp")), qPrintable(text));
            QVERIFY(mta.deliveredMessages().isEmpty());
        }
        QCOMPARE(service.tokensIssued(), 1);
    }
};

QTEST_MAIN(TestRealMta)
#include "tst_realmta.moc"
