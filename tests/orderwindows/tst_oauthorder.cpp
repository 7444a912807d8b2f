// Orders from an account that logs in with an OAuth token: the token from
// the test's token service (HTTPS, private CA), the login at a scripted
// mail server that offers XOAUTH2; how long the token serves, and each
// failure's box.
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
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace orbek;
using orbek::test::CustomerBox;
using orbek::test::OrderText;
using orbek::test::ScopedRecordingBoxes;
using orbek::test::ScriptedSmtpServer;
using orbek::test::TokenService;
using orbek::test::UsePrivateConfigFolder;
using orbek::test::WritePrivateFile;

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

// The token that an AUTH XOAUTH2 line carries; empty when the line is not
// one for MakerBox.
QString tokenOf(const QByteArray &authLine)
{
    if (!authLine.startsWith("AUTH XOAUTH2 "))
        return QString();
    const QByteArray message = QByteArray::fromBase64(authLine.mid(13));
    const QByteArray head = "user=" + MakerBox.toUtf8()
                            + "\x01"
                              "auth=Bearer ";
    if (!message.startsWith(head) || !message.endsWith("\x01\x01"))
        return QString();
    return QString::fromLatin1(message.mid(head.size(), message.size() - head.size() - 2));
}

QList<QByteArray> authLines(const ScriptedSmtpServer &server)
{
    QList<QByteArray> lines;
    for (const QByteArray &c : server.commands) {
        if (c.startsWith("AUTH"))
            lines << c;
    }
    return lines;
}

} // namespace

class TestOAuthOrder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_serial = 0;

    // A new account file (QSettings keeps what it read of one) and a new
    // window, as a new run of the program would have.
    void writeAccount(quint16 smtpPort, const QUrl &tokenUrl, const QString &secret, const QString &caFile)
    {
        delete frmZMailGonder2ZEV;
        const QString secretFile = m_dir.filePath(QStringLiteral("secret-%1").arg(++m_serial));
        QVERIFY(WritePrivateFile(secretFile, secret.toUtf8() + "\n").isEmpty());
        const QString file = m_dir.filePath(QStringLiteral("mail-account-%1.ini").arg(m_serial));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n"
                               "OAuthTokenUrl=%4\nOAuthClientId=%5\nOAuthScope=https://outlook.office365.com/"
                               ".default\n%6")
                    .arg(MakerBox)
                    .arg(smtpPort)
                    .arg(secretFile, tokenUrl.toString(), TokenService::clientId(),
                         caFile.isEmpty() ? QString() : QStringLiteral("CaFile=") + caFile + QLatin1Char('\n'))
                    .toUtf8());
        ProgramOptions options;
        options.accountFile = file;
        ProgramOptions::setCurrent(options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        UsePrivateConfigFolder(m_dir.filePath(QStringLiteral("config")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orbek-test-bus");
    }
    void cleanup() { delete frmZMailGonder2ZEV; }

    // Two orders in one run: a token good for an hour is asked for once
    // and serves both; one good for 60 s is asked for again. The step line
    // says when a token is being asked for.
    void tokenServesTheRun_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests");
        QTest::newRow("an hour") << QStringLiteral("/token") << 1;
        QTest::newRow("60 seconds") << QStringLiteral("/short/token") << 2;
    }
    void tokenServesTheRun()
    {
        QFETCH(QString, path);
        QFETCH(int, requests);
        TokenService service;
        QVERIFY2(service.start(MakerBox), qPrintable(service.error()));
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        writeAccount(server.port(), service.url(path), service.clientSecret(), service.caFile());
        int tokenSteps = 0;
        const auto counter =
            QObject::connect(&MailSendSteps::instance(), &MailSendSteps::reached,
                             [&](MailSendStep step) { tokenSteps += step == MailSendStep::FetchingToken; });
        ScopedRecordingBoxes boxes;
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QVERIFY(SendOrderMail(CustomerBox, QStringLiteral("2"), OrderText));
        QObject::disconnect(counter);
        QVERIFY(boxes->boxes.isEmpty());
        QCOMPARE(service.tokensIssued(), requests);
        QCOMPARE(tokenSteps, requests);
        const QList<QByteArray> auth = authLines(server);
        QCOMPARE(auth.size(), 2);
        const QString first = tokenOf(auth.at(0)), second = tokenOf(auth.at(1));
        QVERIFY(first.size() >= 40 && second.size() >= 40);
        QCOMPARE(first == second, requests == 1);
        QVERIFY(!server.commands.contains("AUTH LOGIN"));
    }

    // The token service's failures end the send before the mail server is
    // even connected to: it sees no AUTH.
    void tokenFailureShowsTheBox_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("rightSecret");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong client secret")
            << QStringLiteral("/token") << false
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: invalid_client "
                              "(AADSTS7000215: Invalid client secret provided.)");
        QTest::newRow("redirect") << QStringLiteral("/redirect/token") << true
                                  << QStringLiteral(
                                         "Oturum anahtarı alınamadı: anahtar hizmeti (127.0.0.1) başka bir "
                                         "adrese yönlendirdi (HTTP 302, /token); yönlendirme izlenmez: hesap "
                                         "dosyasındaki OAuthTokenUrl'i düzeltin");
        QTest::newRow("10 MB") << QStringLiteral("/huge/token") << true
                               << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin (127.0.0.1) yanıtı çok "
                                                 "büyük (64 KiB'den fazla); bu bir oturum anahtarı yanıtı değil");
    }
    void tokenFailureShowsTheBox()
    {
        QFETCH(QString, path);
        QFETCH(bool, rightSecret);
        QFETCH(QString, message);
        TokenService service;
        QVERIFY2(service.start(MakerBox), qPrintable(service.error()));
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        writeAccount(server.port(), service.url(path), service.clientSecret() + (rightSecret ? "" : "x"),
                     service.caFile());
        ScopedRecordingBoxes boxes;
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text, sendFailureBox(message));
        QVERIFY(!boxes->boxes.first().text.contains(service.clientSecret()));
        QCOMPARE(server.connections, 0);
        QVERIFY(authLines(server).isEmpty());
        QVERIFY(!MailSendInProgress());
    }

    // The mail server refuses the token: its final reply after the error
    // challenge, with what the app must be given; the next order asks for
    // a new token rather than offer the refused one again.
    void refusedTokenShowsTheServersReply()
    {
        TokenService service;
        QVERIFY2(service.start(MakerBox), qPrintable(service.error()));
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        server.authPasswordReply = "334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=\r\n";
        server.authChallengeFinalReply = "535 5.7.3 Authentication unsuccessful\r\n";
        writeAccount(server.port(), service.url(), service.clientSecret(), service.caFile());
        ScopedRecordingBoxes boxes;
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("5.7.3 Authentication unsuccessful\r\nSunucu oturum anahtarını kabul "
                                               "etmedi. Uygulama kaydının SMTP.SendAsApp iznine (yönetici onayıyla) "
                                               "sahip olduğunu ve posta kutusuna erişim verildiğini denetleyin")));
        QVERIFY(!server.commands.join('\n').contains("MAIL FROM"));
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("2"), OrderText));
        QCOMPARE(service.tokensIssued(), 2);
    }

    // İptal (or Escape, or the close box) while the token service keeps
    // silent ends the wait as it ends every other phase.
    void cancelEndsTheTokenWait()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ScriptedSmtpServer server;
        server.replies["EHLO"] = OAuthEhlo;
        writeAccount(server.port(), QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(silent.serverPort())),
                     QStringLiteral("secret"), QString());
        bool fetching = false;
        const auto watcher =
            QObject::connect(&MailSendSteps::instance(), &MailSendSteps::reached, [&](MailSendStep step) {
                if (step == MailSendStep::FetchingToken)
                    QTimer::singleShot(100, [&] {
                        fetching = frmZMailGonder2ZEV && frmZMailGonder2ZEV->Tokens.request().isBusy();
                        CancelMailSend();
                    });
            });
        ScopedRecordingBoxes boxes;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!SendOrderMail(CustomerBox, QStringLiteral("1"), OrderText));
        QObject::disconnect(watcher);
        QVERIFY(fetching);
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes.first().text,
                 sendFailureBox(QStringLiteral("Gönderim kullanıcı tarafından iptal edildi")));
        QCOMPARE(server.connections, 0);
    }
};

QTEST_MAIN(TestOAuthOrder)
#include "tst_oauthorder.moc"
