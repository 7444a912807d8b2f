// "orbek --check-account" as a maker runs it, in a terminal without a
// display, against a real server (aiosmtpd, STARTTLS, AUTH): each step
// printed, the envelope tried, nothing delivered, no secret in the output.
// The Graph road against a Graph-like service, its token service and a
// real proxy (Squid); the Gmail road against a Google-like token service
// and Gmail API; "--send-test" through each road.
#include "GoogleService.h"
#include "GraphService.h"
#include "HostCommand.h"
#include "PrivateTestFile.h"
#include "ScriptedSmtpServer.h"
#include "SmtpCatcher.h"
#include "SquidProxy.h"
#include "TokenService.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using orbek::test::GoogleService;
using orbek::test::GraphService;
using orbek::test::HostPath;
using orbek::test::MakeHostCertificate;
using orbek::test::RunHostCommand;
using orbek::test::ScriptedSmtpServer;
using orbek::test::SmtpCatcher;
using orbek::test::SquidProxy;
using orbek::test::TokenService;
using orbek::test::UnderWine;
using orbek::test::WritePrivateFile;

namespace {

// The SMTP and Graph accounts use this mailbox as login name, sender and recipient; the Gmail ones
// use GoogleService::mailbox(). Expected lines spell it out with its dot escaped
// (maker@zev\.test), so a change here must be repeated in those patterns.
const QString MakerBox = QStringLiteral("maker@zev.test");

// The program as this test's own system names it (under Wine the build's
// path is the host's: Wine shows the host's root as drive Z:).
QString programPath()
{
    // ORBEK_PROGRAM must be a string literal set by the build, as QStringLiteral works on literals
    // alone.
    QString path = QStringLiteral(ORBEK_PROGRAM);
    // For example /build/orbek becomes Z:\build\orbek. The replace works on path itself, so the
    // slashes are turned before the drive is put in front.
    if (UnderWine())
        path = QStringLiteral("Z:") + path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// First line of stderr when a check fails. It ends without a newline: users add "\n" and then the
// cause. Inside a pattern it has to be escaped, since its full stop is a regular expression
// character. The double space before "Hata" is part of the expected text.
const QString BoxPrefix = QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :");

// What one run of the program left behind. A run that timed out or crashed keeps exitCode at -1
// and both texts empty, so a test that expects 0 or 1 fails instead of reading half an output.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

QByteArray fileBytes(const QString &path)
{
    // A file that cannot be opened reads as empty, the same as a file without content; a test then
    // fails on the text it misses.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each pattern matches a line of `text`, in this order; the first that
// does not is returned (empty when all do).
QString missingInOrder(const QString &text, const QStringList &patterns)
{
    // Blank lines are dropped, so a pattern never has to allow for the spacing between two steps.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The position is kept from one pattern to the next and never goes back. With lines A, B, C
    // the patterns A, C pass, while C, A returns A, because the search for A starts after C.
    qsizetype at = 0;
    for (const QString &pattern : patterns) {
        const QRegularExpression re(pattern);
        // Lines that match nothing are passed over: extra output between two steps is allowed.
        // That something was not printed therefore needs a check of its own. A pattern may match
        // anywhere in a line unless it carries ^ or $.
        while (at < lines.size() && !re.match(lines.at(at)).hasMatch())
            ++at;
        if (at == lines.size())
            return pattern;
        // The matched line is used up, so two equal patterns in a row need two lines of output.
        ++at;
    }
    // Empty means success, so an empty pattern must not be put in the list: its failure would look
    // the same.
    return QString();
}

// A header of a message as it was sent, unfolded, its RFC 2047 words
// (base64, as the program writes them) decoded.
QString headerOf(const QByteArray &mime, const QByteArray &name)
{
    // From a line start: the first header too.
    const QByteArray head = "\r\n" + mime.left(mime.indexOf("\r\n\r\n") + 2);
    // The line break before the name makes the match start at a header's first column: "To" finds
    // "\r\nTo: " and not the end of "Reply-To: ". The name is matched with its exact case and
    // needs ": " after it.
    const qsizetype at = head.indexOf("\r\n" + name + ": ");
    if (at < 0)
        return QString();
    QByteArray value;
    // The value starts after the line break, the name and ": "; for "To" that is at + 2 + 2 + 2.
    for (qsizetype i = at + 2 + name.size() + 2; i < head.size(); ++i) {
        // A line break followed by a space or tab is a fold: both its bytes are skipped (one here,
        // one by the loop) and the white space stays in the value. Any other line break ends the
        // header, as does the one that closes the header block, where the byte looked at is empty.
        if (head.mid(i, 2) == "\r\n") {
            if (head.mid(i + 2, 1) != " " && head.mid(i + 2, 1) != "\t")
                break;
            i += 1;
            continue;
        }
        value += head.at(i);
    }
    // The trailing \s* also takes the white space after an encoded word. RFC 2047 wants the gap
    // between two adjacent words left out, so a long subject split over folded lines joins up
    // again. The space between a word and plain text after it goes too.
    static const QRegularExpression word(QStringLiteral("=\\?utf-8\\?B\\?([^?]*)\\?=\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromLatin1(value);
    QRegularExpressionMatch m;
    // Each pass decodes the first word left and searches again from the start, until none is left.
    // Words are decoded one at a time, so each must hold whole UTF-8 characters.
    while ((m = word.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(),
                     QString::fromUtf8(QByteArray::fromBase64(m.captured(1).toLatin1())));
    return text.trimmed();
}

// A web proxy that takes a CONNECT and then never answers, or answers
// with a header that never ends.
class HostileProxy
{
public:
    // With endless false the proxy reads and stays silent, so only the program's time limit can
    // end the step; with true it floods, so the limit on the answer's size can. It lives in the
    // test's own process and acts only while an event loop runs, which the wait in runCheckAccount
    // provides.
    explicit HostileProxy(bool endless) : m_endless(endless)
    {
        // No port is given, so the system picks a free one; port() is valid as soon as the
        // constructor is done.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several waiting clients, hence the loop until
            // none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes of every connection go into one buffer, in order of arrival. A request
                    // may come in pieces, so the end of its header is looked for in the whole
                    // buffer and not in the last piece.
                    m_request += socket->readAll();
                    if (m_endless && !m_answering && m_request.contains("\r\n\r\n")) {
                        // Set before the first feed, which writes nothing without it; it also
                        // keeps later input from starting a second answer.
                        m_answering = true;
                        // One line break only: the header is left open, and each filler line that
                        // follows prolongs it.
                        socket->write("HTTP/1.1 200 Connection established\r\n");
                        feed(socket);
                    }
                });
                // Refills the queue whenever some of it has gone out. In the silent mode
                // m_answering stays false and feed returns at once.
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray request() const { return m_request; }

private:
    void feed(QTcpSocket *socket)
    {
        static const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        // write() only queues, so without the limit of 1 MiB this loop would never hand control
        // back. A filler line is 10 + 1000 + 2 = 1012 bytes, so an empty queue takes 1037 of them.
        // The state check ends the loop once the client has gone, when the queue would no longer
        // grow.
        while (m_answering && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < (1 << 20))
            socket->write(line);
    }

    QTcpServer m_server;
    bool m_endless;
    bool m_answering = false;
    QByteArray m_request;
};

} // namespace

// Runs the built program once or more per test and compares its exit code, stdout and stderr with
// what its peer recorded. A test starts or reuses a peer, writes an account file that points to
// it, calls runCheckAccount, then checks the steps in order, the absence of secrets and the peer's
// own record. The token, Graph, Google and Squid peers are shared by all tests, so their counts
// are compared before and after a run, never with a fixed total.
class TestAccountCheck : public QObject
{
    Q_OBJECT

private:
    // Holds the account files, keys, secrets and captured output; removed with everything in it
    // when the test object goes. Names inside must not repeat between tests, hence the serial
    // numbers and the distinct fixed names.
    QTemporaryDir m_dir;
    // Drawn anew in initTestCase for each run of the tests, and used by the tests that log in with
    // a password.
    QString m_password;
    // Certificate and key of the SMTP catcher. The certificate is also given to the program as
    // CaFile, which is how a certificate signed by itself can pass verification.
    QString m_cert, m_key;

    // The account for a server with STARTTLS and a password login. The password is a parameter,
    // apart from the one the server knows, so that a wrong one can be tried. A failed write only
    // warns here; the test then fails on the program's result.
    Run checkAccount(quint16 port, const QString &password)
    {
        static int serial = 0;
        // The number goes up here and is used again for the account file below, so the two files
        // of one call share it. Each function's static serial is a counter of its own.
        const QString passwordFile = m_dir.filePath(QStringLiteral("password-%1").arg(++serial));
        const QString written = WritePrivateFile(passwordFile, password.toUtf8() + "\n");
        if (!written.isEmpty())
            qWarning() << written;
        const QString account = m_dir.filePath(QStringLiteral("account-%1.ini").arg(serial));
        QFile f(account);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n"
                                   "RequireTls=true\nCaFile=%4\n")
                        .arg(MakerBox)
                        .arg(port)
                        .arg(passwordFile, m_cert)
                        .toUtf8());
        // Closed before the program starts, so that the buffered text is on disk when the program
        // reads it.
        f.close();
        return runCheckAccount(account);
    }

    // orbek --check-account with the account file, as a maker runs it:
    // without a display, with a settings folder of its own. The wait runs
    // this test's event loop: a scripted server here must answer meanwhile.
    Run runCheckAccount(const QString &account, const QStringList &more = {})
    {
        // Destroyed on return, which also kills a program that is still running after the time
        // limit.
        QProcess orbek;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        // A bus address that leads nowhere keeps the program off the session bus of whoever runs
        // the tests, so the result does not depend on their desktop.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orbek-test-bus"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // An inherited value such as "offscreen" would let a program that needs a display start
        // all the same, and hide that need from these tests.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        orbek.setProcessEnvironment(env);
        // Its output goes to files, read once it has ended: under Wine a
        // pipe's last lines can still be on their way when the process is
        // seen to end, and QProcess stops reading there.
        static int serial = 0;
        // Numbered by run and not by account, so checking the same account twice would not
        // overwrite the first output.
        const QString outFile = m_dir.filePath(QStringLiteral("check-%1.out").arg(++serial));
        const QString errFile = m_dir.filePath(QStringLiteral("check-%1.err").arg(serial));
        orbek.setStandardOutputFile(outFile);
        orbek.setStandardErrorFile(errFile);
        orbek.start(programPath(),
                    QStringList{QStringLiteral("--check-account"), QStringLiteral("--account"), account} + more);
        // A blocking waitForFinished would stop the servers and the proxy that live in this
        // process: the program would wait for their answer and the test for the program.
        QEventLoop loop;
        connect(&orbek, &QProcess::finished, &loop, &QEventLoop::quit);
        // Must stay above the longest wait a test expects: the proxy that never answers takes the
        // program 30 seconds. When the timer wins, the process is still running and the result
        // below is the empty Run.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // A process that is already over sends no further finished signal; entering the loop then
        // would cost the whole minute.
        if (orbek.state() != QProcess::NotRunning)
            loop.exec();
        Run run;
        if (orbek.state() != QProcess::NotRunning || orbek.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = orbek.exitCode();
        // Takes away the carriage returns of Windows line ends, so that exact comparisons and
        // patterns ending in $ hold on both systems.
        run.out = QString::fromUtf8(fileBytes(outFile)).remove(QLatin1Char('\r'));
        run.err = QString::fromUtf8(fileBytes(errFile)).remove(QLatin1Char('\r'));
        return run;
    }

    // Neither the password nor anything that carries it in base64.
    void checkNoSecret(const Run &run, const QString &password)
    {
        // stdout and stderr are searched together. A failed QVERIFY2 in a helper marks the test as
        // failed but returns from the helper only; the caller goes on. The password must not be
        // empty, since every text contains the empty string.
        const QString all = run.out + run.err;
        // The AUTH PLAIN answer: NUL, user, NUL, password. Its base64 needs a search of its own: 1
        // + 14 + 1 = 16 bytes precede the password, which is no multiple of 3, so the password's
        // own base64 does not appear inside it. AUTH LOGIN sends the password's base64 alone.
        const QByteArray plain = QByteArray(1, '\0') + MakerBox.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
        for (const QByteArray &secret : {password.toUtf8(), password.toUtf8().toBase64(), plain.toBase64()})
            QVERIFY2(!all.contains(QString::fromLatin1(secret)), "a secret was printed");
        // A JWT's header and payload both begin with the base64 of '{"': no
        // token, nor its decoded-but-raw payload, is printed.
        QVERIFY2(!all.contains(QLatin1String("eyJ")), "a token or its payload was printed");
    }

    // The Graph road's peers, started once: a token service, the Graph-like
    // service for MakerBox, and Squid, the only one that resolves their names.
    TokenService m_tokens;
    // Started with m_tokens as an argument, so the token service has to run first.
    GraphService m_graph;
    SquidProxy m_squid;
    // Written once in initTestCase. The Graph accounts name it as their PasswordFile: with OAuth
    // that key holds the client secret.
    QString m_clientSecretFile;

    // The choices of one Graph account. The defaults give Graph alone, reached directly, with a
    // token that may send. smtpPort reaches the file only when sendVia names smtp. tokenPath picks
    // the kind of token: "/nomailsend/token" yields one without the Mail.Send role.
    struct GraphAccount
    {
        QString sendVia = QStringLiteral("graph");
        bool throughSquid = false; // by name through Squid, else Proxy=none and by loopback address
        QString tokenPath = QStringLiteral("/token");
        quint16 smtpPort = 1;
    };

    // Returns the path of a new account file, or an empty string if it could not be opened;
    // callers check this before they run the program.
    QString writeGraphAccount(const GraphAccount &a)
    {
        static int serial = 0;
        const QString account = m_dir.filePath(QStringLiteral("graph-account-%1.ini").arg(++serial));
        QFile f(account);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        // Service, token service and proxy are chosen by the same flag and must agree: the names
        // resolve only inside Squid, so a named address with Proxy=none would fail before any step
        // under test.
        const QUrl graph = a.throughSquid ? m_graph.url() : m_graph.loopbackUrl();
        const QUrl token = a.throughSquid ? m_tokens.namedUrl(a.tokenPath) : m_tokens.url(a.tokenPath);
        const QString proxy = a.throughSquid ? m_squid.url() : QStringLiteral("none");
        // The server only where SMTP is a road: Graph alone needs none.
        const QString server = a.sendVia.contains(QLatin1String("smtp"))
                                   ? QStringLiteral("MailServerHost=127.0.0.1:%1\n").arg(a.smtpPort)
                                   : QString();
        // All nine values go in with one arg() call, which replaces the markers in a single pass:
        // a percent sign inside a path or address is not taken for a marker. The server's line
        // brings its own line break, so an empty one leaves no gap.
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\n%2PasswordFile=%3\n"
                               "CaFile=%4\nOAuthTokenUrl=%5\nOAuthClientId=%6\n"
                               "OAuthScope=https://outlook.office365.com/.default\nSendVia=%7\nGraphUrl=%8\n"
                               "GraphScope=https://graph.microsoft.com/.default\nProxy=%9\n")
                    .arg(MakerBox, server, m_clientSecretFile, m_graph.caFile(), token.toString(),
                         TokenService::clientId(), a.sendVia, graph.toString(), proxy)
                    .toUtf8());
        // The file is closed, and its text written out, as f goes out of scope here; the program
        // starts only after that.
        return account;
    }

    // The client secret is looked for in the same forms as a password, and the test for "eyJ"
    // covers the access token.
    void checkNoGraphSecret(const Run &run) { checkNoSecret(run, m_tokens.clientSecret()); }

    // The Gmail road's peer: Google's token service and Gmail API in one,
    // reached directly or by name through the same Squid.
    GoogleService m_google;

    // A Gmail account whose key is in a file of its own: private, or one
    // others may read.
    QString writeGmailAccount(bool throughSquid, bool readableKey = false)
    {
        static int serial = 0;
        ++serial;
        // The account refers to the key by path, so the key file is written first, with the same
        // number as the account.
        const QString key = m_dir.filePath(QStringLiteral("gmail-key-%1.json").arg(serial));
        const QUrl tokenUrl = throughSquid ? m_google.tokenUrl() : m_google.loopbackTokenUrl();
        // Both helpers write the key with this token address and return an empty string on
        // success. They differ in who may read the file, which is what the refusal test needs.
        const QString written = readableKey ? orbek::test::WriteReadableServiceAccountKeyFile(key, tokenUrl)
                                            : orbek::test::WriteServiceAccountKeyFile(key, tokenUrl);
        // The helper's error text is dropped here; the caller sees only an empty path.
        if (!written.isEmpty())
            return QString();
        const QString account = m_dir.filePath(QStringLiteral("gmail-account-%1.ini").arg(serial));
        QFile f(account);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        // No MailServerHost: the Gmail road alone never goes to one.
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nCaFile=%2\n"
                               "SendVia=gmail\nGmailApiUrl=%3\nServiceAccountKeyFile=%4\nProxy=%5\n")
                    .arg(GoogleService::mailbox(), m_google.caFile(),
                         (throughSquid ? m_google.apiUrl() : m_google.loopbackApiUrl()).toString(), key,
                         throughSquid ? m_squid.url() : QStringLiteral("none"))
                    .toUtf8());
        return account;
    }

    // No key material in what was printed: no line of the PEM's body.
    static void checkNoKeyMaterial(const Run &run)
    {
        const QString all = run.out + run.err;
        QVERIFY2(!all.contains(QLatin1String("PRIVATE KEY")), "key material was printed");
        // A DER structure with a two-byte length below 16384 starts with the bytes 30 82, which is
        // "MII" in base64. This catches a key's body printed without its PEM heading.
        QVERIFY2(!all.contains(QLatin1String("MII")), "key material was printed");
        // Google's access tokens start with this prefix.
        QVERIFY2(!all.contains(QLatin1String("ya29.")), "a token was printed");
    }

private slots:
    // QtTest runs this before the tests, and a failure here keeps them from running. The order
    // counts: the token service before the Graph service that is given it, and all three services
    // before Squid, which needs their ports.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_tokens.start(MakerBox), qPrintable(m_tokens.error()));
        QVERIFY2(m_graph.start(m_tokens, MakerBox), qPrintable(m_graph.error()));
        QVERIFY2(m_google.start(), qPrintable(m_google.error()));
        SquidProxy::Options names;
        // Adds the Google service's host name to the proxy's names; the Gmail row that goes by
        // name relies on it.
        names.moreHosts = {GoogleService::hostName()};
        QVERIFY2(m_squid.start({m_tokens.port(), m_graph.port(), m_google.port()}, names), qPrintable(m_squid.error()));
        m_clientSecretFile = m_dir.filePath(QStringLiteral("graph-client-secret"));
        QVERIFY(WritePrivateFile(m_clientSecretFile, m_tokens.clientSecret().toUtf8() + "\n").isEmpty());
        // Up to 16 random hex digits after "pw-": too unusual to turn up by chance, so finding it
        // in the output means that it was printed.
        m_password = QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
        m_key = m_dir.filePath(QStringLiteral("key.pem"));
        // The check names the certificate by its subject: "localhost".
        QString error;
        QVERIFY2(MakeHostCertificate(m_cert, m_key, QStringLiteral("IP:127.0.0.1,DNS:localhost"), error,
                                     QStringLiteral("localhost")),
                 qPrintable(error));
    }

    // Every step on its own line, as an order would run them, up to RCPT
    // TO; then RSET and QUIT: nothing is delivered.
    void goodAccountWouldBeAccepted()
    {
        SmtpCatcher catcher;
        // The server reads its password from a file of its own, though it is the same one the
        // account gets; the next test makes the two differ.
        const QString serverPassword = m_dir.filePath(QStringLiteral("server-password"));
        QVERIFY(WritePrivateFile(serverPassword, m_password.toUtf8() + "\n").isEmpty());
        QVERIFY2(catcher.start({QStringLiteral("--auth-user"), MakerBox, QStringLiteral("--auth-password-file"),
                                HostPath(serverPassword), QStringLiteral("--tls-cert"), HostPath(m_cert),
                                QStringLiteral("--tls-key"), HostPath(m_key)}),
                 qUtf8Printable(catcher.error()));

        const Run run = checkAccount(catcher.port(), m_password);
        QVERIFY2(run.exitCode == 0, qUtf8Printable(run.out + run.err));
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The second "S: 250" pattern wants AUTH only after the certificate was verified: what the
        // server offers is asked again inside TLS, and the login is chosen from that answer. The
        // recipient is the maker's own mailbox.
        const QStringList expectedInOrder = {
            QStringLiteral("^S: 220[ -]"),
            QStringLiteral("^C: EHLO \\[127\\.0\\.0\\.1\\]$"),
            QStringLiteral("^S: 250[ -]STARTTLS$"),
            QStringLiteral("^C: STARTTLS$"),
            QStringLiteral("^TLS: TLS 1\\.[23], \\S+"),
            QStringLiteral("^Sertifika: localhost; veren: localhost; geçerlilik sonu: \\d{4}-\\d\\d-\\d\\dT"),
            QStringLiteral("^Doğrulama: başarılı \\(127\\.0\\.0\\.1 için"),
            QStringLiteral("^S: 250[ -]AUTH "),
            QStringLiteral("^Giriş yöntemi: LOGIN$"),
            QStringLiteral("^C: AUTH LOGIN$"),
            QStringLiteral("^C: \\(parola\\)$"),
            QStringLiteral("^S: 235 "),
            QStringLiteral("^C: MAIL FROM:<maker@zev\\.test>"),
            QStringLiteral("^S: 250 "),
            QStringLiteral("^C: RCPT TO:<maker@zev\\.test>$"),
            QStringLiteral("^S: 250 "),
            QStringLiteral("^C: RSET$"),
            QStringLiteral("^C: QUIT$"),
            QStringLiteral("^Sonuç: hesap çalışıyor"),
        };
        qsizetype at = 0;
        for (const QString &pattern : expectedInOrder) {
            const QRegularExpression re(pattern);
            // Here the search for a pattern starts on the line that matched the one before, unlike
            // in missingInOrder. Neighbouring patterns must therefore be ones that no single line
            // can satisfy together.
            while (at < lines.size() && !re.match(lines.at(at)).hasMatch())
                ++at;
            QVERIFY2(at < lines.size(),
                     qUtf8Printable(pattern + QStringLiteral(" not found in order in:\n") + run.out));
        }
        // The search above passes over lines it does not expect, so a DATA command needs this
        // check of its own.
        QVERIFY(!run.out.contains(QLatin1String("C: DATA")));
        checkNoSecret(run, m_password);

        // The catcher's record can lag behind the end of the program. Once QUIT is there, every
        // earlier command is too, and only then does the missing DATA prove anything.
        QTRY_VERIFY(catcher.commands().contains(QStringLiteral("QUIT")));
        QVERIFY(!catcher.commands().contains(QStringLiteral("DATA")));
        QVERIFY(catcher.messages().isEmpty());
    }

    // A refused login: exit code 1 and the error box's text with the
    // server's reply.
    void wrongPasswordIsTheBoxText()
    {
        SmtpCatcher catcher;
        const QString serverPassword = m_dir.filePath(QStringLiteral("server-password-2"));
        QVERIFY(WritePrivateFile(serverPassword, m_password.toUtf8() + "\n").isEmpty());
        QVERIFY2(catcher.start({QStringLiteral("--auth-user"), MakerBox, QStringLiteral("--auth-password-file"),
                                HostPath(serverPassword), QStringLiteral("--tls-cert"), HostPath(m_cert),
                                QStringLiteral("--tls-key"), HostPath(m_key)}),
                 qUtf8Printable(catcher.error()));

        // The catcher knows m_password, and the prefix makes the login fail. Since this wrong
        // password is the one the program handles, it is the one looked for in the output below.
        const QString wrong = QStringLiteral("yanlis-") + m_password;
        const Run run = checkAccount(catcher.port(), wrong);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith(
                     QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :\n")),
                 qUtf8Printable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("Authentication credentials invalid")), qUtf8Printable(run.err));
        // A single road's success line starts with a capital "Sonuç:"; the search minds the case,
        // so "Genel sonuç:" would not count as one.
        QVERIFY(!run.out.contains(QStringLiteral("Sonuç:")));
        // The check must end at the login, before the envelope is tried.
        QVERIFY(!run.out.contains(QLatin1String("C: MAIL FROM")));
        checkNoSecret(run, wrong);
        QVERIFY(catcher.messages().isEmpty());
    }

    // A hostile server: a greeting with terminal escapes, and a refusal
    // that quotes the login line and the password. Neither the escapes nor
    // the password in any form reach the terminal, on stdout or stderr.
    void quotedLoginAndEscapesAreNotPrinted()
    {
        ScriptedSmtpServer server;
        // ESC ]0; up to BEL sets a terminal's title and ESC [2J clears the screen; both would act
        // on the maker's terminal if printed as they came.
        server.greeting = "220 scripted \x1b]0;pwned\x07\x1b[2J ready\r\n";
        // AUTH without STARTTLS, in an account without RequireTls: the login arrives in the clear,
        // so the scripted server can record the exact line that the last check compares.
        server.replies["EHLO"] = "250-scripted\r\n250-PIPELINING\r\n250 AUTH PLAIN\r\n";
        const QByteArray plain = QByteArray(1, '\0') + MakerBox.toUtf8() + QByteArray(1, '\0') + m_password.toUtf8();
        // The refusal carries the secret twice: in the whole login line with its base64, and as
        // plain text. Hiding only one form would leave the other.
        server.authPasswordReply =
            "535 5.7.8 bad login AUTH PLAIN " + plain.toBase64() + " for " + m_password.toUtf8() + "\r\n";
        const QString passwordFile = m_dir.filePath(QStringLiteral("password-quoted"));
        QVERIFY(WritePrivateFile(passwordFile, m_password.toUtf8() + "\n").isEmpty());
        const QString account = m_dir.filePath(QStringLiteral("quoted-account.ini"));
        QFile f(account);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n")
                    .arg(MakerBox)
                    .arg(server.port())
                    .arg(passwordFile)
                    .toUtf8());
        f.close();

        const Run run = runCheckAccount(account);
        QCOMPARE(run.exitCode, 1);
        // "AUTH PLAIN" and its base64 become one "(gizli)", the plain password the second. The
        // reply code 535 is left out, while the status code 5.7.8 and the server's words stay.
        QVERIFY2(run.err.startsWith(QStringLiteral(
                     "E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :\n5.7.8 bad login (gizli) "
                     "for (gizli)")),
                 qUtf8Printable(run.err));
        // Control characters are shown as readable text, \x1B and \x07, so the maker still sees
        // what the server sent.
        QVERIFY2(run.out.contains(QStringLiteral("S: 220 scripted \\x1B]0;pwned\\x07\\x1B[2J ready\n")),
                 qUtf8Printable(run.out));
        const QString all = run.out + run.err;
        QVERIFY(!all.contains(QChar(0x1b)));
        QVERIFY(!all.contains(QChar(0x07)));
        checkNoSecret(run, m_password);
        // Shows that the login really was sent: the masked words above are then the program's own
        // secret and not just the script's.
        QVERIFY(server.commands.contains("AUTH PLAIN " + plain.toBase64()));
    }

    // A server that offers neither STARTTLS nor AUTH (or whose offers were
    // stripped on the way) is not tried with the envelope: the account
    // logs in or sends nothing, and the check says so.
    void serverWithoutLoginIsRefused()
    {
        ScriptedSmtpServer server;
        server.replies["EHLO"] = "250-scripted\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
        const QString passwordFile = m_dir.filePath(QStringLiteral("password-nologin"));
        QVERIFY(WritePrivateFile(passwordFile, m_password.toUtf8() + "\n").isEmpty());
        const QString account = m_dir.filePath(QStringLiteral("nologin-account.ini"));
        QFile f(account);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n")
                    .arg(MakerBox)
                    .arg(server.port())
                    .arg(passwordFile)
                    .toUtf8());
        f.close();

        const Run run = runCheckAccount(account);
        QCOMPARE(run.exitCode, 1);
        // The whole of stderr is compared, so the advice about Authenticate=false and the final
        // line break are fixed too; a changed wording has to be changed here.
        QCOMPARE(run.err,
                 QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :\n"
                                "Sunucu giriş (AUTH) sunmuyor ama hesap giriş yapılarak gönderilmesini "
                                "istiyor. Sunucu postayı girişsiz kabul ediyorsa hesap dosyasında "
                                "[MailAccount] Authenticate=false yazılabilir. Posta girişsiz gönderilmedi\n"));
        QVERIFY(!run.out.contains(QLatin1String("C: MAIL FROM")));
        QVERIFY(!run.out.contains(QStringLiteral("Sonuç:")));
        checkNoSecret(run, m_password);
        // The server may notice the closed connection only after the program has ended. Waiting
        // for it makes the command list below complete.
        QTRY_VERIFY(server.clientClosed);
        // The exact list: neither AUTH nor MAIL FROM lies between the greeting and QUIT.
        QCOMPARE(server.commands, QList<QByteArray>({"EHLO [127.0.0.1]", "QUIT"}));
    }

    // An OAuth account: the token step (the service's host, the scope and
    // the expiry), then XOAUTH2; neither the client secret nor the token,
    // nor the AUTH line that carries it, appears in the output. The
    // scripted server runs in this process, so the program is waited for
    // with the event loop running.
    void oauthAccountShowsTheTokenStep()
    {
        // A token service of its own instead of the shared m_tokens: its count starts at zero, so
        // "one token issued" can be checked directly.
        TokenService service;
        QVERIFY2(service.start(MakerBox), qPrintable(service.error()));
        ScriptedSmtpServer server;
        // PLAIN and LOGIN are offered as well, so XOAUTH2 is chosen because the account is an
        // OAuth one and not for lack of another method.
        server.replies["EHLO"] = "250-scripted\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n";
        const QString secretFile = m_dir.filePath(QStringLiteral("client-secret"));
        QVERIFY(WritePrivateFile(secretFile, service.clientSecret().toUtf8() + "\n").isEmpty());
        const QString account = m_dir.filePath(QStringLiteral("oauth-account.ini"));
        QFile f(account);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[MailAccount]\nMakerMailbox=%1\nMailServerHost=127.0.0.1:%2\nPasswordFile=%3\n"
                               "CaFile=%4\nOAuthTokenUrl=%5\nOAuthClientId=%6\n"
                               "OAuthScope=https://outlook.office365.com/.default\n")
                    .arg(MakerBox)
                    .arg(server.port())
                    .arg(secretFile, service.caFile(), service.url().toString(), TokenService::clientId())
                    .toUtf8());
        f.close();

        const Run run = runCheckAccount(account);
        const QString &out = run.out;
        const QString &err = run.err;
        QVERIFY2(run.exitCode == 0, qUtf8Printable(out + err));

        const QStringList expectedInOrder = {
            QStringLiteral("^Oturum anahtarı: 127\\.0\\.0\\.1 hizmetinden istenir \\(istemci kimliği: "
                           "0c1d5a3e-orbek-test; kapsam: https://outlook\\.office365\\.com/\\.default\\)$"),
            QStringLiteral("^Oturum anahtarı alındı; geçerlilik sonu: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"),
            QStringLiteral("^Giriş yöntemi: XOAUTH2$"),
            QStringLiteral("^C: AUTH XOAUTH2 \\(kullanıcı adı ve oturum anahtarı\\)$"),
            QStringLiteral("^S: 235 "),
            QStringLiteral("^C: RCPT TO:<maker@zev\\.test>$"),
            QStringLiteral("^Sonuç: hesap çalışıyor"),
        };
        const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        qsizetype at = 0;
        for (const QString &pattern : expectedInOrder) {
            const QRegularExpression re(pattern);
            while (at < lines.size() && !re.match(lines.at(at)).hasMatch())
                ++at;
            QVERIFY2(at < lines.size(), qUtf8Printable(pattern + QStringLiteral(" not found in:\n") + out
                                                       + QStringLiteral("\nstderr:\n") + err));
        }
        // One check asks for one token, which the login then uses.
        QCOMPARE(service.tokensIssued(), 1);
        // The token is taken from what the server received, since the service does not hand it to
        // the test in advance.
        QByteArray authLine;
        for (const QByteArray &c : server.commands) {
            if (c.startsWith("AUTH XOAUTH2 "))
                authLine = c;
        }
        // "AUTH XOAUTH2 " is 13 characters long; the rest of the line is the base64 of user, token
        // and separators.
        const QByteArray sasl = QByteArray::fromBase64(authLine.mid(13));
        // The decoded text ends in "auth=Bearer ", the token and two Ctrl-A bytes: 7 skips "Bearer
        // " and chopped(2) drops the two bytes.
        const QByteArray token = sasl.mid(sasl.indexOf("Bearer ") + 7).chopped(2);
        // A minimum length shows that a real token was cut out. A short or empty piece would make
        // the search below meaningless.
        QVERIFY(token.size() >= 40);
        const QString all = out + err;
        // The encoded login line is looked for as well as the token, because the token's
        // characters do not appear in it as they are.
        for (const QByteArray &secret : {token, authLine.mid(13), service.clientSecret().toUtf8()})
            QVERIFY2(!all.contains(QString::fromLatin1(secret)), "a secret was printed");
        // The envelope was accepted, yet no message followed.
        QVERIFY(!server.dataComplete);
    }

    // Each road of SendVia under its heading, in order: the Graph road's
    // token (scope, expiry, roles) and its TLS connection, through the
    // proxy the requests take; nothing is sent to sendMail.
    void graphRoadIsChecked_data()
    {
        QTest::addColumn<QString>("sendVia");
        QTest::addColumn<bool>("throughSquid");
        QTest::addColumn<QString>("tokenPath");
        QTest::addColumn<bool>("smtpRefuses");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("outInOrder"); // "%squid": Squid's port
        // "^$" asks for a stderr that is empty but for a line break at most. A pattern without $
        // leaves the rest of the text open.
        QTest::addColumn<QString>("err");            // a pattern for the whole of stderr

        // Used by rows that reach Graph directly. The line names the TLS version, the cipher and
        // the way taken, here without a proxy.
        const QString directTls = QStringLiteral("^TLS: TLS 1\\.[23], \\S+; doğrudan \\(vekil sunucusuz\\)$");
        // The fullest row: it holds the complete sequence of the Graph road, while later rows name
        // only the lines that set them apart.
        QTest::newRow("graph alone, direct")
            << "graph" << false << "/token" << false << 0
            << QStringList{
                   QStringLiteral("^== Yol 1/1: Microsoft Graph \\(127\\.0\\.0\\.1\\) ==$"),
                   QStringLiteral("^Oturum anahtarı: 127\\.0\\.0\\.1 hizmetinden istenir \\(istemci kimliği: "
                                  "0c1d5a3e-orbek-test; kapsam: https://graph\\.microsoft\\.com/\\.default; doğrudan "
                                  "\\(vekil sunucusuz\\)\\)$"),
                   QStringLiteral("^Oturum anahtarı alındı; geçerlilik sonu: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"),
                   QStringLiteral("^Oturum anahtarının izinleri \\(roles\\): Mail\\.Send$"),
                   QStringLiteral("^Mail\\.Send izni var: uygulama posta gönderebilir$"),
                   QStringLiteral("^Bağlantı: 127\\.0\\.0\\.1 port \\d+, doğrudan \\(vekil sunucusuz\\)$"),
                   directTls,
                   QStringLiteral("^Sertifika: \\S.*; veren: \\S.*; geçerlilik sonu: \\d{4}-\\d\\d-\\d\\dT"),
                   QStringLiteral("^Doğrulama: başarılı \\(127\\.0\\.0\\.1 için"),
                   QStringLiteral("^sendMail'e bir şey gönderilmedi"),
                   QStringLiteral("^Sonuç: Microsoft Graph yolu çalışıyor"),
               }
            << "^$";
        // Names replace the loopback address and Squid's address appears in the token, connection
        // and TLS lines, so each step shows that it took the proxy.
        QTest::newRow("graph through Squid, by name")
            << "graph" << true << "/token" << false << 0
            << QStringList{
                   QStringLiteral("^== Yol 1/1: Microsoft Graph \\(graph\\.test\\) ==$"),
                   QStringLiteral("^Oturum anahtarı: login\\.test hizmetinden istenir .*; vekil sunucu "
                                  "http://127\\.0\\.0\\.1:%squid\\)$"),
                   QStringLiteral("^Oturum anahtarının izinleri \\(roles\\): Mail\\.Send$"),
                   QStringLiteral("^Bağlantı: graph\\.test port \\d+, vekil sunucu http://127\\.0\\.0\\.1:%squid$"),
                   QStringLiteral("^TLS: TLS 1\\.[23], \\S+; vekil sunucu http://127\\.0\\.0\\.1:%squid$"),
                   QStringLiteral("^Doğrulama: başarılı \\(graph\\.test için"),
                   QStringLiteral("^Sonuç: Microsoft Graph yolu çalışıyor"),
               }
            << "^$";
        // The connection is still shown: the maker fixes both at once.
        QTest::newRow("a token without Mail.Send")
            << "graph" << false << "/nomailsend/token" << false << 1
            << QStringList{
                   QStringLiteral("^Oturum anahtarının izinleri \\(roles\\): Mail\\.ReadBasic\\.All$"),
                   directTls,
               }
            << QRegularExpression::escape(
                   BoxPrefix
                   + QStringLiteral("\nOturum anahtarında Mail.Send izni yok: uygulamanın Microsoft Graph'ta Mail.Send "
                                    "uygulama izni (application permission) yok ya da yönetici onayı (admin consent) "
                                    "verilmemiş. Microsoft Graph bu uygulamadan posta kabul etmez\n"))
                   .prepend(QLatin1Char('^'))
                   .append(QLatin1Char('$'));
        // Two roads in the order of SendVia, with a token for each scope: the SMTP road asks for
        // the Outlook scope, the Graph road for Graph's. The overall line comes last, after both
        // results.
        QTest::newRow("smtp, graph: both, in order")
            << "smtp, graph" << false << "/token" << false << 0
            << QStringList{
                   QStringLiteral("^== Yol 1/2: SMTP \\(127\\.0\\.0\\.1\\) ==$"),
                   QStringLiteral("^Oturum anahtarı: 127\\.0\\.0\\.1 hizmetinden istenir .*kapsam: "
                                  "https://outlook\\.office365\\.com/\\.default\\)$"),
                   QStringLiteral("^C: AUTH XOAUTH2 "),
                   QStringLiteral("^C: RCPT TO:<maker@zev\\.test>$"),
                   QStringLiteral("^Sonuç: hesap çalışıyor"),
                   QStringLiteral("^== Yol 2/2: Microsoft Graph \\(127\\.0\\.0\\.1\\) ==$"),
                   QStringLiteral("^Oturum anahtarının izinleri \\(roles\\): Mail\\.Send$"),
                   directTls,
                   QStringLiteral("^Sonuç: Microsoft Graph yolu çalışıyor"),
                   QStringLiteral("^Genel sonuç: bütün yollar çalışıyor\\.$"),
               }
            << "^$";
        // One road failing fails the check; its text follows its heading.
        QTest::newRow("graph, smtp: the SMTP login refused")
            << "graph, smtp" << false << "/token" << true << 1
            << QStringList{
                   QStringLiteral("^== Yol 1/2: Microsoft Graph \\(127\\.0\\.0\\.1\\) ==$"),
                   QStringLiteral("^Sonuç: Microsoft Graph yolu çalışıyor"),
                   QStringLiteral("^== Yol 2/2: SMTP \\(127\\.0\\.0\\.1\\) ==$"),
                   QStringLiteral("^Genel sonuç: çalışmayan yol: SMTP$"),
               }
            << QStringLiteral("^== Yol 2/2: SMTP \\(127\\.0\\.0\\.1\\) ==\n")
                   + QRegularExpression::escape(BoxPrefix + QStringLiteral("\n5.7.3 Authentication unsuccessful"));
    }
    void graphRoadIsChecked()
    {
        QFETCH(QString, sendVia);
        QFETCH(bool, throughSquid);
        QFETCH(QString, tokenPath);
        QFETCH(bool, smtpRefuses);
        QFETCH(int, exitCode);
        QFETCH(QStringList, outInOrder);
        QFETCH(QString, err);
        // Started for every row, though its port is written only where sendVia names smtp.
        ScriptedSmtpServer smtp;
        smtp.replies["EHLO"] = "250-scripted\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n";
        if (smtpRefuses)
            smtp.authPasswordReply = "535 5.7.3 Authentication unsuccessful\r\n";
        // The Graph service is shared with other tests and keeps their messages, so the count
        // before the run is what the count after it is held against.
        const qsizetype kept = m_graph.messages().size();
        GraphAccount a;
        a.sendVia = sendVia;
        a.throughSquid = throughSquid;
        a.tokenPath = tokenPath;
        a.smtpPort = smtp.port();
        const QString account = writeGraphAccount(a);
        QVERIFY(!account.isEmpty());

        const Run run = runCheckAccount(account);
        QVERIFY2(run.exitCode == exitCode, qUtf8Printable(run.out + run.err));
        // Squid's port differs from run to run, so the rows carry "%squid" and the number is put
        // in here. The list is this row's own copy, so changing it leaves the table as it was.
        for (QString &pattern : outInOrder)
            pattern.replace(QLatin1String("%squid"), QString::number(m_squid.port()));
        const QString missing = missingInOrder(run.out, outInOrder);
        QVERIFY2(missing.isEmpty(), qUtf8Printable(missing + QStringLiteral(" not found in order in:\n") + run.out));
        QVERIFY2(QRegularExpression(err).match(run.err).hasMatch(), qUtf8Printable(run.err));
        // A failing road must not be followed by the line that says all roads work. Single roads
        // print their own result and pass this too.
        if (exitCode != 0)
            QVERIFY(!run.out.contains(QStringLiteral("Genel sonuç: bütün")));
        checkNoGraphSecret(run);
        QCOMPARE(m_graph.messages().size(), kept);
        QVERIFY(!smtp.dataComplete);
        // Through the proxy, or not at all: only Squid knows the names.
        if (throughSquid)
            QVERIFY2(
                m_squid.waitForAccessLine(
                    QStringLiteral("TCP_TUNNEL/200 CONNECT %1:%2 -").arg(GraphService::hostName()).arg(m_graph.port())),
                qUtf8Printable(m_squid.accessLog().join(QLatin1Char('\n'))));
    }

    // The Gmail road's steps: the service account and the mailbox it acts
    // for, the one scope, the token's expiry, the API's host and the TLS
    // connection to it, through the proxy the requests take; no key
    // material, nothing sent without --send-test.
    void gmailRoadIsChecked_data()
    {
        // host is already escaped for a regular expression, as it goes straight into the patterns.
        QTest::addColumn<bool>("throughSquid");
        QTest::addColumn<QString>("host");
        QTest::newRow("direct") << false << QStringLiteral("127\\.0\\.0\\.1");
        QTest::newRow("through Squid, by name") << true << QStringLiteral("googleapis\\.test");
    }
    void gmailRoadIsChecked()
    {
        QFETCH(bool, throughSquid);
        QFETCH(QString, host);
        // Both counts are taken before the run because the Google service is shared with the other
        // Gmail tests.
        const qsizetype kept = m_google.messages().size();
        const int issued = m_google.tokensIssued();
        const QString account = writeGmailAccount(throughSquid);
        QVERIFY(!account.isEmpty());
        // Only the start of the wording for a direct connection; the patterns that end in it have
        // no $, so whatever follows on the line is accepted.
        const QString way = throughSquid ? QStringLiteral("vekil sunucu http://127\\.0\\.0\\.1:%1").arg(m_squid.port())
                                         : QStringLiteral("doğrudan");

        const Run run = runCheckAccount(account);
        QVERIFY2(run.exitCode == 0, qUtf8Printable(run.out + run.err));
        const QString missing = missingInOrder(
            run.out, {
                         QStringLiteral("^== Yol 1/1: Gmail API \\(%1\\) ==$").arg(host),
                         QStringLiteral("^Hizmet hesabı: orbek-sender@zev-project\\.iam\\.gserviceaccount\\.com "
                                        "\\(istemci kimliği: 104729035551806461893\\); siparis@zev\\.test adına "
                                        "gönderir$"),
                         QStringLiteral("^Oturum anahtarı: %1 hizmetinden imzalı istekle \\(JWT, RS256\\) istenir; "
                                        "kapsam: https://www\\.googleapis\\.com/auth/gmail\\.send; %2")
                             .arg(host, way),
                         QStringLiteral("^Oturum anahtarı alındı; geçerlilik sonu: \\d{4}-\\d\\d-\\d\\dT"),
                         QStringLiteral("^Gmail API: %1$").arg(host),
                         QStringLiteral("^Bağlantı: %1 port \\d+, %2").arg(host, way),
                         QStringLiteral("^Doğrulama: başarılı \\(%1 için").arg(host),
                         QStringLiteral("^Gmail API'ye bir şey gönderilmedi \\(deneme postası için: --send-test\\)$"),
                         QStringLiteral("^Sonuç: Gmail API yolu çalışıyor"),
                     });
        // The message names the first pattern not found, followed by the whole output, so a change
        // in order can be told from a missing line.
        QVERIFY2(missing.isEmpty(), qUtf8Printable(missing + QStringLiteral(" not found in order in:\n") + run.out));
        checkNoKeyMaterial(run);
        // Exactly one token for one check; a second request for the connection step would fail
        // here.
        QCOMPARE(m_google.tokensIssued(), issued + 1);
        QCOMPARE(m_google.messages().size(), kept);
        // The output only says which way was taken; Squid's log proves it. TCP_TUNNEL/200 means
        // that the tunnel was set up. Squid writes the line when the tunnel ends, which can be
        // after the program has finished, hence the wait.
        if (throughSquid)
            QVERIFY2(m_squid.waitForAccessLine(QStringLiteral("TCP_TUNNEL/200 CONNECT %1:%2 -")
                                                   .arg(GoogleService::hostName())
                                                   .arg(m_google.port())),
                     qUtf8Printable(m_squid.accessLog().join(QLatin1Char('\n'))));
    }

    // A key file others may read is refused before anything is asked of
    // Google; "--send-test" sends one test mail on the road.
    void gmailKeyFileReadableByOthersIsRefused()
    {
        if (UnderWine())
            QSKIP("the key file's access list is Windows' own, checked by the Windows secrets test; Wine keeps no "
                  "mode bits a test could open to others");
        // Counts the token requests logged so far by the shared service; an equal count after the
        // run shows that the refusal came before any request.
        const qsizetype asked = m_google.log().filter(QRegularExpression(QStringLiteral("^token "))).size();
        const QString account = writeGmailAccount(false, true);
        QVERIFY(!account.isEmpty());
        const Run run = runCheckAccount(account);
        QCOMPARE(run.exitCode, 1);
        // The text starts with a space because the path of the file comes before it. It must give
        // the mode found, 0644, and the command that mends it.
        QVERIFY2(run.err.contains(QStringLiteral(" grup ya da başkaları tarafından okunabilir veya yazılabilir "
                                                 "(izinler 0644); yalnızca size açık olmalı: chmod 600 ")),
                 qUtf8Printable(run.err));
        checkNoKeyMaterial(run);
        // Not even a JWT was offered.
        QCOMPARE(m_google.log().filter(QRegularExpression(QStringLiteral("^token "))).size(), asked);
    }

    void gmailSendTestDelivers()
    {
        const qsizetype kept = m_google.messages().size();
        const QString account = writeGmailAccount(false);
        QVERIFY(!account.isEmpty());
        const Run run = runCheckAccount(account, {QStringLiteral("--send-test")});
        QVERIFY2(run.exitCode == 0, qUtf8Printable(run.out + run.err));
        QVERIFY2(run.out.contains(QStringLiteral("Deneme postası gönderildi: \"orbek deneme postası (gmail)\", alıcı: "
                                                 "siparis@zev.test")),
                 qUtf8Printable(run.out));
        checkNoKeyMaterial(run);
        // Skips the messages earlier tests left, so what remains is this run's alone.
        const QList<QByteArray> taken = m_google.messages().mid(kept);
        QCOMPARE(taken.size(), 1);
        // The subject holds the letter ı, which a plain header cannot carry; it arrives encoded,
        // and headerOf turns it back before the comparison.
        QCOMPARE(headerOf(taken.first(), "Subject"), QStringLiteral("orbek deneme postası (gmail)"));
        QCOMPARE(headerOf(taken.first(), "To"), GoogleService::mailbox());
    }

    // "--send-test": one real mail through each road, with the order's
    // headers and the road in its Subject.
    void sendTestDeliversThroughEachRoad()
    {
        ScriptedSmtpServer smtp;
        smtp.replies["EHLO"] = "250-scripted\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN XOAUTH2\r\n";
        const qsizetype kept = m_graph.messages().size();
        GraphAccount a;
        // SMTP first, so the two headings and their test mails come in that order. The scripted
        // server takes the first mail, the shared Graph service the second.
        a.sendVia = QStringLiteral("smtp, graph");
        a.smtpPort = smtp.port();
        const QString account = writeGraphAccount(a);
        QVERIFY(!account.isEmpty());

        const Run run = runCheckAccount(account, {QStringLiteral("--send-test")});
        QVERIFY2(run.exitCode == 0, qUtf8Printable(run.out + run.err));
        const QString missing = missingInOrder(
            run.out, {
                         QStringLiteral("^== Yol 1/2: SMTP \\(127\\.0\\.0\\.1\\) ==$"),
                         QStringLiteral("^C: DATA$"),
                         QStringLiteral("^Deneme postası gönderildi: \"orbek deneme postası \\(smtp\\)\", alıcı: "
                                        "maker@zev\\.test$"),
                         QStringLiteral("^== Yol 2/2: Microsoft Graph \\(127\\.0\\.0\\.1\\) ==$"),
                         QStringLiteral("^Deneme postası gönderildi: \"orbek deneme postası \\(graph\\)\", alıcı: "
                                        "maker@zev\\.test$"),
                         QStringLiteral("^Genel sonuç: bütün yollar çalışıyor\\.$"),
                     });
        QVERIFY2(missing.isEmpty(), qUtf8Printable(missing + QStringLiteral(" not found in order in:\n") + run.out));
        checkNoGraphSecret(run);

        // Turns true once the message after DATA has come in whole, so smtp.data can be read as a
        // complete mail.
        QVERIFY(smtp.dataComplete);
        const QList<QByteArray> taken = m_graph.messages().mid(kept);
        QCOMPARE(taken.size(), 1);
        // Pairs each road's name with the message its peer received. The same checks then run on
        // both, and the name gives the expected Subject.
        const QList<QPair<QString, QByteArray>> sent{{QStringLiteral("smtp"), smtp.data},
                                                     {QStringLiteral("graph"), taken.first()}};
        for (const auto &[road, mime] : sent) {
            QCOMPARE(headerOf(mime, "Subject"), QStringLiteral("orbek deneme postası (%1)").arg(road));
            QCOMPARE(headerOf(mime, "To"), MakerBox);
            QCOMPARE(headerOf(mime, "Reply-To"), QStringLiteral("musteri@example.com"));
            // Only the address at the end is fixed; a display name may stand before it.
            QVERIFY2(headerOf(mime, "From").endsWith(QStringLiteral("<maker@zev.test>")), mime.constData());
            QVERIFY2(mime.contains("orbek --check-account --send-test"), mime.constData());
        }
    }

    // A proxy that holds the TLS step without end gives up within its
    // bound, by time or by the memory its answer takes. The token comes
    // directly (no_proxy), Graph's host only through the proxy.
    void hostileProxyEndsTheTlsStep_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<QString>("cause");
        // This row lasts the program's full 30 seconds.
        QTest::newRow("never answers") << false << QStringLiteral("30 saniye içinde bağlantı kurulamadı");
        QTest::newRow("answers without end")
            << true << QStringLiteral("yanıt bitmiyor; bu bir vekil sunucu ya da Microsoft Graph yanıtı değil");
    }
    void hostileProxyEndsTheTlsStep()
    {
        if (UnderWine())
            QSKIP("Qt on Windows takes the system proxy from the Windows settings, not from https_proxy");
        QFETCH(bool, endless);
        QFETCH(QString, cause);
        HostileProxy proxy(endless);
        // Starts from the default direct account and changes two lines in the file, because
        // writeGraphAccount offers only Squid or no proxy at all.
        GraphAccount a;
        const QString account = writeGraphAccount(a);
        QVERIFY(!account.isEmpty());
        QFile f(account);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray text = f.readAll();
        // With an empty Proxy the program takes the proxy from the environment, where this test
        // puts its own.
        text.replace("Proxy=none\n", "Proxy=\n");
        text.replace(m_graph.loopbackUrl().toString().toUtf8(), m_graph.url().toString().toUtf8());
        // Emptied before it is written again, so that no tail of the old text is left when the new
        // one is shorter.
        QVERIFY(f.resize(0));
        f.write(text);
        f.close();
        // Set in this process, because runCheckAccount hands a copy of its environment to the
        // program; it has to happen before that call.
        qputenv("https_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toLatin1());
        qputenv("no_proxy", "127.0.0.1");
        // Runs on every way out, including the early return of a failed QVERIFY2, so that the
        // programs of later tests do not inherit this proxy.
        auto unset = qScopeGuard([] {
            qunsetenv("https_proxy");
            qunsetenv("no_proxy");
        });

        const Run run = runCheckAccount(account);
        QVERIFY2(run.exitCode == 1, qUtf8Printable(run.out + run.err));
        // The token step has passed, so the failure below belongs to the TLS step and not to a
        // token that never came.
        QVERIFY2(run.out.contains(QStringLiteral("Oturum anahtarının izinleri (roles): Mail.Send")),
                 qUtf8Printable(run.out));
        QCOMPARE(run.err,
                 BoxPrefix
                     + QStringLiteral("\nMicrosoft Graph'a (graph.test) TLS bağlantısı kurulamadı: %1\n").arg(cause));
        // The first thing the proxy received is a CONNECT for Graph by name: the token request did
        // not come this way, and the name was left for the proxy to resolve.
        QVERIFY2(proxy.request().startsWith(QStringLiteral("CONNECT graph.test:%1 ").arg(m_graph.port()).toLatin1()),
                 proxy.request().constData());
    }
};

// Runs the tests under a QCoreApplication: the test needs no display either, yet has the event
// loop that its servers, timers and processes depend on.
QTEST_GUILESS_MAIN(TestAccountCheck)
#include "tst_accountcheck.moc"
