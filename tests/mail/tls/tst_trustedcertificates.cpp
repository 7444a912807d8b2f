// The one trust list of every TLS client in the program, the SMTP client's
// and every HTTPS request's: the system's store plus CaFile. Run through
// with-system-ca.sh, which puts a test CA in (a private copy of) the
// system's store, so that "a public certificate" can be had on loopback.
#include "HttpsRequest.h"
#include "SmtpClient.h"
#include "TestCertificates.h"
#include "ThrownMessage.h"

#include <QFile>
#include <QNetworkRequest>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace orbek;
using orbek::test::ThrownMessage;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A TLS server in the test's own process, on loopback, with the
// certificate in its folder (server.pem, server-key.pem). An HTTP client
// gets "200 ok" to its request; an SMTP client a greeting and 250 to every
// command.
class TlsServer : public QTcpServer
{
public:
    enum class Speaks { Http, Smtp };

    TlsServer(const QString &dir, Speaks speaks)
        : m_certificate(QSslCertificate::fromPath(dir + QStringLiteral("/server.pem")).value(0)),
          m_key(readFile(dir + QStringLiteral("/server-key.pem")), QSsl::Ec), m_speaks(speaks)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(socket, &QSslSocket::encrypted, socket, [this, socket] {
            if (m_speaks == Speaks::Smtp)
                socket->write("220 trust.test ESMTP\r\n");
        });
        connect(socket, &QIODevice::readyRead, socket, [this, socket] { answer(socket); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket)
    {
        if (m_speaks == Speaks::Smtp) {
            while (socket->canReadLine())
                socket->write(socket->readLine().startsWith("QUIT") ? "221 bye\r\n" : "250 trust.test\r\n");
            return;
        }
        // The request's head, then as much body as it announced.
        m_request += socket->readAll();
        const qsizetype headEnd = m_request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : m_request.left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (m_request.size() < headEnd + 4 + length)
            return;
        m_request.clear();
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    }

    QSslCertificate m_certificate;
    QSslKey m_key;
    Speaks m_speaks;
    QByteArray m_request;
};

} // namespace

class TestTrustedCertificates : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_caFile; // the private CA's certificate, as CaFile holds it

    QString serverDir(const QString &signer) const { return m_dir.filePath(signer); }

    // Who signed the server's certificate, whether CaFile names the private
    // CA, and whether the server is to be reached.
    void servers()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<bool>("withCaFile");
        QTest::addColumn<bool>("reached");
        QTest::newRow("system's CA, CaFile names another") << QStringLiteral("system") << true << true;
        QTest::newRow("system's CA, no CaFile") << QStringLiteral("system") << false << true;
        QTest::newRow("CaFile's CA") << QStringLiteral("private") << true << true;
        QTest::newRow("CaFile's CA, no CaFile") << QStringLiteral("private") << false << false;
        QTest::newRow("unknown CA, CaFile names another") << QStringLiteral("unknown") << true << false;
        QTest::newRow("unknown CA, no CaFile") << QStringLiteral("unknown") << false << false;
    }

private slots:
    void initTestCase()
    {
        const QString systemCa = qEnvironmentVariable("ORBEK_SYSTEM_CA_CERT");
        const QString systemCaKey = qEnvironmentVariable("ORBEK_SYSTEM_CA_KEY");
        if (systemCa.isEmpty() || systemCaKey.isEmpty())
            QFAIL("run through with-system-ca.sh: it puts the test's CA in the system's store");
        // The store really holds it, as Qt reads the store.
        const QList<QSslCertificate> placed = QSslCertificate::fromPath(systemCa);
        QVERIFY(!placed.isEmpty());
        QVERIFY(QSslConfiguration::systemCaCertificates().contains(placed.first()));

        QVERIFY(m_dir.isValid());
        QString error;
        for (const char *signer : {"system", "private", "unknown"})
            QVERIFY(QDir(m_dir.path()).mkdir(QLatin1String(signer)));
        QVERIFY2(orbek::test::MakeServerCertificate(serverDir(QStringLiteral("system")), systemCa, systemCaKey, error),
                 qPrintable(error));
        QVERIFY2(orbek::test::MakeTestCertificates(serverDir(QStringLiteral("private")), error), qPrintable(error));
        QVERIFY2(orbek::test::MakeTestCertificates(serverDir(QStringLiteral("unknown")), error), qPrintable(error));
        m_caFile = readFile(serverDir(QStringLiteral("private")) + QStringLiteral("/ca.pem"));
        QVERIFY(!m_caFile.isEmpty());
    }

    void httpsRequest_data() { servers(); }
    void httpsRequest()
    {
        QFETCH(QString, signer);
        QFETCH(bool, withCaFile);
        QFETCH(bool, reached);
        TlsServer server(serverDir(signer), TlsServer::Speaks::Http);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        HttpsRequest request;
        request.setCaCertificates(withCaFile ? m_caFile : QByteArray());
        QNetworkRequest post(QUrl(QStringLiteral("https://127.0.0.1:%1/trust").arg(server.serverPort())));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));

        const HttpsReply reply = request.post(post, "hello");
        if (reached) {
            QVERIFY2(reply.outcome == HttpsOutcome::Replied, qPrintable(reply.errorString));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray("ok"));
        } else {
            QVERIFY(reply.outcome == HttpsOutcome::Unreachable);
            QVERIFY(!reply.errorString.isEmpty());
            QCOMPARE(reply.status, 0);
        }
    }

    void smtpClient_data() { servers(); }
    void smtpClient()
    {
        QFETCH(QString, signer);
        QFETCH(bool, withCaFile);
        QFETCH(bool, reached);
        TlsServer server(serverDir(signer), TlsServer::Speaks::Smtp);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        SmtpSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.serverPort();
        settings.implicitTls = true;
        if (withCaFile) {
            settings.caFile = QStringLiteral("private-ca.pem");
            settings.caCertificates = m_caFile;
        }
        SmtpClient client;
        client.setSettings(settings);

        const QString error = ThrownMessage<SmtpConnectError>([&] { client.connectToServer(); });
        if (reached) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(client.isEncrypted());
            client.disconnectFromServer();
        } else {
            QVERIFY2(error.startsWith(QStringLiteral("Şifreli bağlantı kurulamadı: ")), qPrintable(error));
        }
    }

    // A CaFile that holds no certificate is refused before anything is
    // sent, on both roads, naming the file.
    void caFileWithoutCertificate()
    {
        const QByteArray notACertificate = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                                           "-----END CERTIFICATE-----\n";
        TlsServer httpServer(serverDir(QStringLiteral("private")), TlsServer::Speaks::Http);
        QVERIFY(httpServer.listen(QHostAddress::LocalHost));
        HttpsRequest request;
        request.setCaCertificates(notACertificate);
        const HttpsReply reply = request.post(
            QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:%1/trust").arg(httpServer.serverPort()))), "x");
        QVERIFY(reply.outcome == HttpsOutcome::NoCaCertificate);

        TlsServer smtpServer(serverDir(QStringLiteral("private")), TlsServer::Speaks::Smtp);
        QVERIFY(smtpServer.listen(QHostAddress::LocalHost));
        SmtpSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = smtpServer.serverPort();
        settings.implicitTls = true;
        settings.caFile = QStringLiteral("/etc/orbek/private-ca.pem");
        settings.caCertificates = notACertificate;
        SmtpClient client;
        client.setSettings(settings);
        QCOMPARE(ThrownMessage<SmtpConnectError>([&] { client.connectToServer(); }),
                 QStringLiteral("Şifreli bağlantı kurulamadı: CA dosyası okunamadı ya da sertifika içermiyor: "
                                "/etc/orbek/private-ca.pem"));
    }
};

QTEST_GUILESS_MAIN(TestTrustedCertificates)
#include "tst_trustedcertificates.moc"
