// The client-credentials token: the service's reply read, the URL rules,
// the request against the test's token service (HTTPS, private CA), how
// long a token is held, and the wait's cancel and time limit.
#include "MailDispatch.h"
#include "OAuthTokenSource.h"
#include "PeakMemory.h"
#include "PrivateTestFile.h"
#include "SecretForms.h"
#include "SmtpClient.h"
#include "ThrownMessage.h"
#include "TokenService.h"

#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace orbek;
using orbek::test::ReadResidentMemory;
using orbek::test::ResetPeakResident;
using orbek::test::ThrownMessage;
using orbek::test::TokenService;
using orbek::test::WritePrivateFile;

namespace {

const QString Scope = QStringLiteral("https://outlook.office365.com/.default");

OAuthClientCredentials credentialsFor(const TokenService &service, const QString &path)
{
    OAuthClientCredentials c;
    c.tokenUrl = service.url(path);
    c.clientId = TokenService::clientId();
    c.clientSecret = service.clientSecret();
    c.scope = Scope;
    c.caFile = service.caFile();
    QFile ca(service.caFile());
    if (ca.open(QIODevice::ReadOnly))
        c.caCertificates = ca.readAll();
    return c;
}

} // namespace

class TestOAuthToken : public QObject
{
    Q_OBJECT

private slots:
    void parseTokenReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token"); // empty: an error is expected
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<QString>("error");
        QTest::newRow("token") << 200
                               << QByteArray(R"({"token_type":"Bearer","expires_in":3599,"ext_expires_in":3599,)"
                                             R"("access_token":"eyJ0eXAi.OiJKV1Qi-_~+/="})")
                               << QStringLiteral("eyJ0eXAi.OiJKV1Qi-_~+/=") << qint64(3599) << QString();
        QTest::newRow("type in lower case, lifetime as text")
            << 200 << QByteArray(R"({"access_token":"abc","token_type":"bearer","expires_in":"3600"})")
            << QStringLiteral("abc") << qint64(3600) << QString();
        QTest::newRow("no lifetime") << 200 << QByteArray(R"({"access_token":"abc","token_type":"Bearer"})")
                                     << QStringLiteral("abc") << qint64(0) << QString();
        QTest::newRow("service's error")
            << 401
            << QByteArray(R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client )"
                          R"(secret provided.\r\nTrace ID: 5f1c"})")
            << QString() << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: invalid_client "
                              "(AADSTS7000215: Invalid client secret provided.  Trace ID: 5f1c)");
        QTest::newRow("error without description")
            << 400 << QByteArray(R"({"error":"invalid_scope"})") << QString() << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: invalid_scope");
        // C1 controls too: U+009B starts an escape sequence on some terminals.
        QTest::newRow("control characters in the service's words")
            << 400 << QByteArray("{\"error\":\"bad\\u009b2J\\u001b[2J\\u007f\",\"error_description\":\"a\\u0085b\"}")
            << QString() << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: bad 2J [2J (a b)");
        QTest::newRow("format characters in the service's words")
            << 400 << QByteArray("{\"error\":\"bad\\u200b\",\"error_description\":\"\\u202eexe.txt \\u2066a\\u2069b\"}")
            << QString() << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: bad (exe.txt  a b)");
        QTest::newRow("HTML page") << 200 << QByteArray("<html><body>Sign in</body></html>") << QString() << qint64(0)
                                   << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin yanıtı bir "
                                                     "oturum anahtarı değil (JSON nesnesi değil)");
        QTest::newRow("server error") << 503 << QByteArray("Service Unavailable") << QString() << qint64(0)
                                      << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin yanıtı bir "
                                                        "oturum anahtarı değil (HTTP 503)");
        QTest::newRow("no access_token")
            << 200 << QByteArray(R"({"token_type":"Bearer","expires_in":3600})") << QString() << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin yanıtı bir oturum anahtarı değil "
                              "(access_token yok ya da geçersiz)");
        QTest::newRow("token that would end the SMTP line")
            << 200 << QByteArray(R"({"access_token":"abc\r\nMAIL FROM:<x@y>","token_type":"Bearer"})") << QString()
            << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin yanıtı bir oturum anahtarı değil "
                              "(access_token yok ya da geçersiz)");
        QTest::newRow("not a bearer token")
            << 200 << QByteArray(R"({"access_token":"abc","token_type":"mac"})") << QString() << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin yanıtı bir oturum anahtarı değil "
                              "(token_type Bearer değil: mac)");
        QTest::newRow("negative lifetime")
            << 200 << QByteArray(R"({"access_token":"abc","token_type":"Bearer","expires_in":-5})") << QString()
            << qint64(0)
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin yanıtı bir oturum anahtarı değil "
                              "(expires_in bir süre değil)");
    }
    void parseTokenReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        QFETCH(qint64, expiresIn);
        QFETCH(QString, error);
        if (token.isEmpty()) {
            QCOMPARE(ThrownMessage<OAuthTokenError>([&] { ParseTokenReply(status, body); }), error);
            return;
        }
        const OAuthToken parsed = ParseTokenReply(status, body);
        QCOMPARE(parsed.accessToken, token);
        QCOMPARE(parsed.expiresInSeconds, expiresIn);
    }

    // The client secret crosses no network in clear: plain http only to
    // this computer.
    void tokenUrlRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QStringLiteral("https://login.microsoftonline.com/t/oauth2/v2.0/token") << true;
        QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080/token") << true;
        QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:8080/token") << true;
        QTest::newRow("http to localhost") << QStringLiteral("http://localhost/token") << true;
        QTest::newRow("http to a remote host") << QStringLiteral("http://login.example.com/token") << false;
        QTest::newRow("http to a private address") << QStringLiteral("http://192.168.1.5/token") << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://login.example.com/token") << false;
        QTest::newRow("no scheme") << QStringLiteral("login.microsoftonline.com/t/oauth2/v2.0/token") << false;
    }
    void tokenUrlRules()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        const QString problem = TokenUrlProblem(QUrl(url, QUrl::StrictMode));
        QVERIFY2(problem.isEmpty() == allowed, qPrintable(problem));
    }

    // A service that quotes what it was sent: the client secret leaves the
    // box in every form, and a quote long enough to be shortened keeps no
    // part of it at the cut.
    void quotedSecretIsNotShown()
    {
        SecretForms sent;
        sent.addSecret(QStringLiteral("Gizli/Şifre+1="));
        const QByteArray body = "{\"error\":\"invalid_client\",\"error_description\":\"" + QByteArray(480, 'x')
                                + QStringLiteral("Gizli/Şifre+1=, Gizli%2F%C5%9Eifre%2B1%3D\"}").toUtf8();
        QCOMPARE(ThrownMessage<OAuthTokenError>([&] { ParseTokenReply(401, body, &sent); }),
                 QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: invalid_client (")
                     + QString(480, QLatin1Char('x')) + QStringLiteral("(gizli), (gizli))"));

        TokenService service;
        QVERIFY2(service.start(), qPrintable(service.error()));
        OAuthTokenRequest request;
        const QString message = ThrownMessage<OAuthTokenError>(
            [&] { request.fetch(credentialsFor(service, QStringLiteral("/echo/token"))); });
        QVERIFY2(message.startsWith(QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: "
                                                   "invalid_client (Request was: grant_type=client_credentials&"
                                                   "client_id=0c1d5a3e-orbek-test&client_secret=(gizli)")),
                 qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("; secret: (gizli)")), qPrintable(message));
        QVERIFY(!message.contains(service.clientSecret()));
    }

    // One POST each, as RFC 6749 section 4.4 has it, and what comes back.
    void fromService_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("rightSecret");
        QTest::addColumn<bool>("trustCa");
        QTest::addColumn<QString>("error");  // empty: a token
        QTest::addColumn<QString>("logged"); // the service's log line; empty: none expected
        const QString id = TokenService::clientId();
        QTest::newRow("token")
            << QStringLiteral("/token") << true << true << QString()
            << QStringLiteral("token /token HTTP/1.1 client_id=%1 scope=%2 result=ok").arg(id, Scope);
        QTest::newRow("wrong secret")
            << QStringLiteral("/token") << false << true
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti isteği reddetti: invalid_client "
                              "(AADSTS7000215: Invalid client secret provided.)")
            << QStringLiteral("token /token HTTP/1.1 client_id=%1 scope=%2 result=invalid_client").arg(id, Scope);
        QTest::newRow("redirect not followed")
            << QStringLiteral("/redirect/token") << true << true
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti (127.0.0.1) başka bir adrese yönlendirdi "
                              "(HTTP 302, /token); yönlendirme izlenmez: hesap dosyasındaki OAuthTokenUrl'i düzeltin")
            << QStringLiteral("token /redirect/token HTTP/1.1 redirected");
        // Cut out of the whole Location before it is shortened to 200
        // characters: the secret begins 10 characters before that cut.
        QTest::newRow("redirect quoting the secret across the cut")
            << QStringLiteral("/redirect-quote/token") << true << true
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti (127.0.0.1) başka bir adrese yönlendirdi "
                              "(HTTP 302, /token?p=%1&client_secret=(gizli)); yönlendirme izlenmez: hesap dosyasındaki "
                              "OAuthTokenUrl'i düzeltin")
                   .arg(QString(166, QLatin1Char('a')))
            << QStringLiteral("token /redirect-quote/token HTTP/1.1 redirected");
        QTest::newRow("10 MB reply")
            << QStringLiteral("/huge/token") << true << true
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin (127.0.0.1) yanıtı çok büyük (64 KiB'den "
                              "fazla); bu bir oturum anahtarı yanıtı değil")
            << QString();
        QTest::newRow("certificate not trusted")
            << QStringLiteral("/token") << true << false
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetine (127.0.0.1) ulaşılamadı: ") << QString();
    }
    void fromService()
    {
        QFETCH(QString, path);
        QFETCH(bool, rightSecret);
        QFETCH(bool, trustCa);
        QFETCH(QString, error);
        QFETCH(QString, logged);
        TokenService service;
        QVERIFY2(service.start(), qPrintable(service.error()));
        OAuthClientCredentials credentials = credentialsFor(service, path);
        if (!rightSecret)
            credentials.clientSecret += QLatin1Char('x');
        if (!trustCa)
            credentials.caCertificates.clear();

        const bool huge = path == QLatin1String("/huge/token");
        if (huge)
            ResetPeakResident();
        const auto before = ReadResidentMemory();
        OAuthTokenRequest request;
        if (error.isEmpty()) {
            const OAuthToken token = request.fetch(credentials);
            QVERIFY(token.accessToken.size() >= 40);
            QCOMPARE(token.expiresInSeconds, qint64(3600));
        } else {
            const QString message = ThrownMessage<OAuthTokenError>([&] { request.fetch(credentials); });
            QVERIFY2(message.startsWith(error), qPrintable(message));
        }
        if (!logged.isEmpty())
            QCOMPARE(service.log().value(0), logged);
        if (huge) {
            // Read within its bound: taken whole, the 10 MB would have
            // raised the process's peak at least that far above what it had
            // in use before. (Where the peak cannot be reset, an earlier
            // peak above that line fails the test too: never a false pass.)
            // Not in the sanitizer build, whose allocator moves the figure
            // by more than the bound; the service's count below still
            // tells there whether the whole reply was taken.
            const qint64 peakAfter = ReadResidentMemory().peak;
            qInfo("resident memory before the 10 MB reply %lld KiB (peak %lld KiB); peak after it %lld KiB",
                  before.now / 1024, before.peak / 1024, peakAfter / 1024);
            QVERIFY(before.now > 0 && peakAfter > 0);
            if (!orbek::test::ResidentMemoryIsCoarse)
                QVERIFY2(peakAfter - before.now < 4 * 1024 * 1024, qPrintable(QString::number(peakAfter - before.now)));
            QTRY_VERIFY_WITH_TIMEOUT(service.log().value(0).startsWith(QLatin1String("huge sent=")), 15000);
            // Here the client also hangs up before the service is done
            // writing. Under Wine the service gets all 10 MB written: the
            // connection's buffers take them, not the program's memory
            // (measured above).
            const qint64 sent = service.log().value(0).mid(10).toLongLong();
            if (!orbek::test::UnderWine())
                QVERIFY2(sent < 10 * 1024 * 1024, qPrintable(service.log().value(0)));
        }
        if (!trustCa)
            QVERIFY(service.log().isEmpty());
    }

    // Qt 6.4 sets no limit on a reply's headers. Header lines without end
    // are given up before they take the program's memory (the goal: under
    // 100 MB, within 20 s; the row's deadline is that 20 s, so that only the
    // memory bound can end it where the lines come slowly, as under Wine),
    // and lines that only trickle in at the headers' deadline.
    // Every reply is bounded to its end, over https and plain http alike,
    // and a bound ends the connection: the service's writes then fail and
    // it logs how much went out.
    void headersBounded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<int>("headersDeadlineMs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logged"); // how the service's line about it starts
        const QString headersTooLong =
            QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin (127.0.0.1) yanıt başlıkları çok uzun; "
                           "bu bir oturum anahtarı yanıtı değil");
        const QString bodyTooLarge =
            QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmetinin (127.0.0.1) yanıtı çok büyük (64 KiB'den "
                           "fazla); bu bir oturum anahtarı yanıtı değil");
        QTest::newRow("endless header lines") << QStringLiteral("/endless-headers/token") << false << 20000
                                              << headersTooLong << QStringLiteral("endless-headers sent=");
        QTest::newRow("header lines trickling in")
            << QStringLiteral("/slow-headers/token") << false << 2000
            << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti 2 saniye içinde yanıt vermedi")
            << QStringLiteral("slow-headers sent=");
        QTest::newRow("endless chunk-size line") << QStringLiteral("/endless-chunk/token") << false << 20000
                                                 << bodyTooLarge << QStringLiteral("endless-chunk sent=");
        QTest::newRow("endless header lines, plain http") << QStringLiteral("/endless-headers/token") << true << 20000
                                                          << headersTooLong << QStringLiteral("endless-headers sent=");
        QTest::newRow("endless chunk-size line, plain http") << QStringLiteral("/endless-chunk/token") << true << 20000
                                                             << bodyTooLarge << QStringLiteral("endless-chunk sent=");
        QTest::newRow("100 Continue without end, plain http")
            << QStringLiteral("/endless-interim/token") << true << 20000 << headersTooLong
            << QStringLiteral("endless-interim sent=");
    }
    void headersBounded()
    {
        QFETCH(QString, path);
        QFETCH(bool, plain);
        QFETCH(int, headersDeadlineMs);
        QFETCH(QString, error);
        QFETCH(QString, logged);
        TokenService service;
        QVERIFY2(service.start(QStringLiteral("siparis@zev.test"), 3600,
                               plain ? TokenService::Scheme::Http : TokenService::Scheme::Https),
                 qPrintable(service.error()));
        OAuthTokenRequest request;
        HttpsLimits limits;
        limits.maxBodyBytes = MaxTokenReplyBytes;
        limits.headersDeadlineMs = headersDeadlineMs;
        request.setLimits(limits);

        ResetPeakResident();
        const auto before = ReadResidentMemory();
        QCOMPARE(ThrownMessage<OAuthTokenError>([&] { request.fetch(credentialsFor(service, path)); }), error);
        if (orbek::test::UnderWine()) {
            // Given up with the right words, as on Linux; but the memory
            // Wine reports is not what the process holds (a peak 2 GB above
            // the start was read here while the request was given up at its
            // bound), and the service on the host did not log its end in
            // time. The bound's memory is proved on Linux.
            QSKIP("Wine's memory counters do not show what the process holds; the bound's memory is measured on "
                  "Linux");
        }
        const qint64 grown = ReadResidentMemory().peak - before.now;
        // Given up, the service's write fails and it says how much went out.
        QTRY_VERIFY_WITH_TIMEOUT(service.log().value(0).startsWith(logged), 15000);
        const qint64 sent = service.log().value(0).mid(logged.size()).toLongLong();
        qInfo("%s %lld; resident memory before %lld KiB, peak grown by %lld KiB", qPrintable(logged), sent,
              before.now / 1024, grown / 1024);
        QVERIFY(sent > 0);
        QVERIFY2(grown < 100 * 1024 * 1024, qPrintable(QString::number(grown)));
    }

    // An interim answer (103 Early Hints) is passed over to the final one.
    void interimAnswerPassedOver()
    {
        TokenService service;
        QVERIFY2(service.start(), qPrintable(service.error()));
        OAuthTokenRequest request;
        OAuthToken token;
        QCOMPARE(ThrownMessage<OAuthTokenError>(
                     [&] { token = request.fetch(credentialsFor(service, QStringLiteral("/early-hints/token"))); }),
                 QString());
        QVERIFY(token.accessToken.size() >= 40);
        QCOMPARE(service.tokensIssued(), 1);
    }

    // The token request trusts the certificates read with the account
    // (once, through the account's checks and bound), not whatever the
    // CaFile path holds when the request is made.
    void caFileReadWithTheAccount()
    {
        TokenService service;
        QVERIFY2(service.start(), qPrintable(service.error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString ca = dir.filePath(QStringLiteral("ca.pem"));
        QVERIFY(QFile::copy(service.caFile(), ca));
        const QString secretFile = dir.filePath(QStringLiteral("client-secret"));
        QVERIFY(WritePrivateFile(secretFile, service.clientSecret().toUtf8() + '\n').isEmpty());
        const QString accountFile = dir.filePath(QStringLiteral("mail-account.ini"));
        QVERIFY(
            WritePrivateFile(accountFile, QStringLiteral("[MailAccount]\nMakerMailbox=siparis@zev.test\n"
                                                         "MailServerHost=127.0.0.1\nPasswordFile=%1\n"
                                                         "OAuthTokenUrl=%2\nOAuthClientId=%3\nCaFile=%4\n")
                                              .arg(secretFile, service.url().toString(), TokenService::clientId(), ca)
                                              .toUtf8())
                .isEmpty());
        MailAccount account = ReadMailAccountSettings(accountFile);
        account.password = service.clientSecret();
        // Afterwards the file is no longer the CA the account was read with.
        QVERIFY(WritePrivateFile(ca, "not a certificate\n").isEmpty());

        OAuthTokenRequest request;
        OAuthToken token;
        QCOMPARE(ThrownMessage<OAuthTokenError>([&] { token = request.fetch(OAuthCredentialsOf(account)); }),
                 QString());
        QVERIFY(token.accessToken.size() >= 40);
        QCOMPARE(service.tokensIssued(), 1);
    }

    // Held until a minute before it expires: two sends, one request; a
    // token good for 60 s only serves the send at hand.
    void tokenHeldForItsLife_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests");
        QTest::newRow("an hour") << QStringLiteral("/token") << 1;
        QTest::newRow("60 seconds") << QStringLiteral("/short/token") << 2;
    }
    void tokenHeldForItsLife()
    {
        QFETCH(QString, path);
        QFETCH(int, requests);
        TokenService service;
        QVERIFY2(service.start(), qPrintable(service.error()));
        OAuthTokenSource source;
        source.setCredentials(credentialsFor(service, path));
        // What is held, and for how long, is asked here, not how quickly
        // the service answers: on a loaded machine under Wine one answer
        // took longer than the headers' usual 10 s.
        HttpsLimits generous;
        generous.maxBodyBytes = MaxTokenReplyBytes;
        generous.headersDeadlineMs = 60 * 1000;
        generous.timeoutMs = 120 * 1000;
        source.request().setLimits(generous);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QString first, second;
        try {
            first = source.token();
            second = source.token();
        } catch (const OAuthTokenError &e) {
            QFAIL(qPrintable(e.message()));
        }
        QCOMPARE(service.tokensIssued(), requests);
        QCOMPARE(first == second, requests == 1);
        const qint64 life = before.secsTo(source.expiry());
        QVERIFY2(life >= (requests == 1 ? 3598 : 58) && life <= (requests == 1 ? 3601 : 61),
                 qPrintable(QString::number(life)));
        source.forget();
        QVERIFY(source.needsRequest());
        QVERIFY(!source.expiry().isValid());
    }

    // A service that never answers: the send's cancel ends the wait at
    // once, and without it the time limit does; the event loop runs
    // meanwhile (the cancel itself comes from a timer).
    void waitEnds_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancel") << true << QStringLiteral("Gönderim kullanıcı tarafından iptal edildi");
        QTest::newRow("time limit") << false
                                    << QStringLiteral("Oturum anahtarı alınamadı: anahtar hizmeti 0.5 saniye içinde "
                                                      "yanıt vermedi");
    }
    void waitEnds()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, error);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        OAuthClientCredentials credentials;
        credentials.tokenUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(silent.serverPort()));
        credentials.clientId = QStringLiteral("id");
        credentials.clientSecret = QStringLiteral("secret");
        OAuthTokenRequest request;
        request.setTimeoutMs(cancel ? 20000 : 500);
        if (cancel)
            QTimer::singleShot(200, &request, [&request] { request.abort(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(ThrownMessage<OAuthTokenError>([&] { request.fetch(credentials); }), error);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!request.isBusy());
    }
};

QTEST_GUILESS_MAIN(TestOAuthToken)
#include "tst_oauthtoken.moc"
