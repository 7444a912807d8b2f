// The peers of the HTTPS road, proved with Qt's own HTTP client before a
// road uses them: the Graph-like service keeps a message sent by name
// through the office's proxy with the token service's token, and refuses
// what Graph refuses; its faults come as asked; the proxy alone resolves
// the services' names, tunnels only to their ports, and asks for a login
// when told to.
#include "GraphService.h"
#include "OnceOnlyBody.h"
#include "SquidProxy.h"
#include "TokenService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace orbek::test;

namespace {

// An order as the SMTP road sends it: CRLF lines, a UTF-8 body.
const QByteArray Order = "From: \"ZEV Otomatik Siparis Sistemi\" <musteri@example.test>\r\n"
                         "To: siparis@zev.test\r\n"
                         "Subject: =?UTF-8?B?R8O8bmNlbGxlbWUgc2lwYXJpxZ9p?=\r\n"
                         "Message-ID: <20261216.1@orbek.test>\r\n"
                         "Date: Wed, 16 Dec 2026 10:00:00 +0300\r\n"
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n"
                         "\r\n"
                         "Ad Soyad: \xc5\x9e\xc3\xbckr\xc3\xbc \xc3\x96zt\xc3\xbcrk\r\n"
                         "Programlar: Muhasebe, Stok\r\n";
const QString SendMailPath = QStringLiteral("/v1.0/users/siparis@zev.test/sendMail");
const QString GraphScope = QStringLiteral("https://graph.microsoft.com/.default");
const QString SmtpScope = QStringLiteral("https://outlook.office365.com/.default");

struct Answer
{
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray retryAfter;
    QString errorCode() const
    {
        return QJsonDocument::fromJson(body)
            .object()
            .value(QStringLiteral("error"))
            .toObject()
            .value(QStringLiteral("code"))
            .toString();
    }
};

QUrl at(QUrl base, const QString &path)
{
    base.setPath(path);
    return base;
}

// Qt's HTTP client as the roads use it: HTTP/1.1, no redirect followed,
// trusting only the services' certificates.
class Client
{
public:
    explicit Client(const QString &caFile, const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy))
        : m_ca(QSslCertificate::fromPath(caFile, QSsl::Pem))
    {
        m_nam.setProxy(proxy);
    }

    Answer post(const QUrl &url, const QByteArray &contentType, const QByteArray &body,
                const QByteArray &token = QByteArray(), int timeoutMs = 30000, bool http2 = false)
    {
        QNetworkRequest request = prepared(url, contentType, token, timeoutMs, http2);
        return wait(m_nam.post(request, body));
    }

    // The same, never sent twice (Qt would send it again after "cut").
    Answer postOnce(const QUrl &url, const QByteArray &contentType, const QByteArray &body, const QByteArray &token,
                    int timeoutMs = 30000)
    {
        QNetworkRequest request = prepared(url, contentType, token, timeoutMs, false);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        orbek::OnceOnlyBody once(body);
        return wait(m_nam.post(request, &once));
    }

    QNetworkRequest prepared(const QUrl &url, const QByteArray &contentType, const QByteArray &token, int timeoutMs,
                             bool http2)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(timeoutMs);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_ca);
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        return request;
    }

    static Answer wait(QNetworkReply *started)
    {
        const std::unique_ptr<QNetworkReply> reply(started);
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
                reply->isOpen() ? reply->readAll() : QByteArray(), reply->rawHeader("Retry-After")};
    }

    // A client-credentials token (RFC 6749 section 4.4) for scope.
    QByteArray token(const QUrl &tokenUrl, const QString &clientSecret, const QString &scope)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("client_credentials"));
        form.addQueryItem(QStringLiteral("client_id"), TokenService::clientId());
        form.addQueryItem(QStringLiteral("client_secret"), QString::fromLatin1(QUrl::toPercentEncoding(clientSecret)));
        form.addQueryItem(QStringLiteral("scope"), QString::fromLatin1(QUrl::toPercentEncoding(scope)));
        const Answer a = post(tokenUrl, "application/x-www-form-urlencoded", form.query(QUrl::FullyEncoded).toLatin1());
        const QByteArray token =
            QJsonDocument::fromJson(a.body).object().value(QStringLiteral("access_token")).toString().toLatin1();
        // Why there is none, for the row that then fails.
        if (token.isEmpty())
            qWarning("no token from %s: HTTP %d, network error %d, body %s", qPrintable(tokenUrl.toString()), a.status,
                     int(a.error), a.body.left(300).constData());
        return token;
    }

private:
    QNetworkAccessManager m_nam;
    QList<QSslCertificate> m_ca;
};

} // namespace

class TestGraphPeers : public QObject
{
    Q_OBJECT

    TokenService m_tokens;
    GraphService m_graph;
    SquidProxy m_proxy;
    SquidProxy m_loginProxy;

    QByteArray directToken(const QString &path, const QString &scope)
    {
        return Client(m_graph.caFile()).token(m_tokens.url(path), m_tokens.clientSecret(), scope);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_tokens.start(), qPrintable(m_tokens.error()));
        QVERIFY2(m_graph.start(m_tokens), qPrintable(m_graph.error()));
        const QList<quint16> ports{m_tokens.port(), m_graph.port()};
        QVERIFY2(m_proxy.start(ports), qPrintable(m_proxy.error()));
        SquidProxy::Options login;
        login.requireLogin = true;
        QVERIFY2(m_loginProxy.start(ports, login), qPrintable(m_loginProxy.error()));
    }

    // The whole road: a token from login.test and the order to graph.test,
    // both by name through the proxy; the service keeps the very bytes.
    void orderThroughTheProxy()
    {
        const qsizetype kept = m_graph.messages().size();
        {
            Client client(m_graph.caFile(), m_proxy.proxy());
            const QByteArray token = client.token(m_tokens.namedUrl(), m_tokens.clientSecret(), GraphScope);
            QVERIFY2(!token.isEmpty(), qPrintable(m_tokens.log().join(QLatin1Char('\n'))));
            const Answer a = client.post(at(m_graph.url(), SendMailPath), "text/plain", Order.toBase64(), token);
            QCOMPARE(a.status, 202);
            QCOMPARE(a.body, QByteArray());
        } // the client's tunnels close: Squid logs them
        QCOMPARE(m_graph.messages().mid(kept), QList<QByteArray>{Order});
        // HTTP/1.1, whether the client named it in the TLS handshake or not.
        static const QRegularExpression served(QStringLiteral(
            R"(^POST /v1\.0/users/siparis@zev\.test/sendMail HTTP/1\.1 alpn=(none|http/1\.1) status=202 stored=\d+\.eml$)"));
        QVERIFY2(served.match(m_graph.log().constLast()).hasMatch(), qPrintable(m_graph.log().constLast()));
        for (const QString &line : {QStringLiteral("TCP_TUNNEL/200 CONNECT login.test:%1 -").arg(m_tokens.port()),
                                    QStringLiteral("TCP_TUNNEL/200 CONNECT graph.test:%1 -").arg(m_graph.port())})
            QVERIFY2(m_proxy.waitForAccessLine(line), qPrintable(m_proxy.accessLog().join(QLatin1Char('\n'))));
    }

    // Without the proxy the name is unknown; through it, only the
    // services' ports are open (as an office's proxy opens only 443).
    void onlyTheProxyReachesTheServices()
    {
        const QByteArray token = directToken(QStringLiteral("/token"), GraphScope);
        const Answer direct =
            Client(m_graph.caFile()).post(at(m_graph.url(), SendMailPath), "text/plain", Order.toBase64(), token);
        QCOMPARE(direct.error, QNetworkReply::HostNotFoundError);

        QUrl otherPort = at(m_graph.url(), SendMailPath);
        otherPort.setPort(443);
        const Answer refused =
            Client(m_graph.caFile(), m_proxy.proxy()).post(otherPort, "text/plain", Order.toBase64(), token);
        QCOMPARE(refused.status, 0);
        QVERIFY(refused.error != QNetworkReply::NoError);
        QVERIFY(m_proxy.waitForAccessLine(QStringLiteral("TCP_DENIED/403 CONNECT graph.test:443 -")));
    }

    void proxyLogin_data()
    {
        QTest::addColumn<QString>("password"); // empty: none given
        QTest::addColumn<int>("status");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QString>("logged"); // %1: Graph's port
        QTest::newRow("no login") << QString() << 0 << QNetworkReply::ProxyAuthenticationRequiredError
                                  << QStringLiteral("TCP_DENIED/407 CONNECT graph.test:%1 -");
        QTest::newRow("wrong password") << QStringLiteral("wrong") << 0
                                        << QNetworkReply::ProxyAuthenticationRequiredError
                                        << QStringLiteral("TCP_DENIED/407 CONNECT graph.test:%1 ofis");
        QTest::newRow("login") << QStringLiteral("(right)") << 202 << QNetworkReply::NoError
                               << QStringLiteral("TCP_TUNNEL/200 CONNECT graph.test:%1 ofis");
    }
    void proxyLogin()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QString, logged);
        QNetworkProxy proxy = m_loginProxy.proxy();
        if (!password.isEmpty()) {
            proxy.setUser(SquidProxy::user());
            proxy.setPassword(password == QLatin1String("(right)") ? m_loginProxy.password() : password);
        }
        const QByteArray token = directToken(QStringLiteral("/token"), GraphScope);
        {
            const Answer a = Client(m_graph.caFile(), proxy)
                                 .post(at(m_graph.url(), SendMailPath), "text/plain", Order.toBase64(), token);
            QCOMPARE(a.status, status);
            QCOMPARE(a.error, error);
        }
        const QString line = logged.arg(m_graph.port());
        QVERIFY2(m_loginProxy.waitForAccessLine(line), qPrintable(m_loginProxy.accessLog().join(QLatin1Char('\n'))));
    }

    // What the service checks, each refusal with Graph's status and code,
    // and nothing kept; beside them what it takes.
    void serviceChecks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token"); // graph, smtp, nomailsend, forged, or none
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code"); // Graph's error code; empty: none
        const QByteArray mime = Order.toBase64();
        QByteArray inLines; // as a MIME encoder writes base64: 76 a line
        for (qsizetype i = 0; i < mime.size(); i += 76)
            inLines += mime.mid(i, 76) + "\r\n";
        const QString other = QStringLiteral("/v1.0/users/baska@zev.test/sendMail");
        const QString me = QStringLiteral("/v1.0/me/sendMail");
        QTest::newRow("taken") << SendMailPath << "graph" << QByteArray("text/plain") << mime << 202 << QString();
        QTest::newRow("taken, base64 in lines")
            << SendMailPath << "graph" << QByteArray("text/plain") << inLines << 202 << QString();
        QTest::newRow("no token") << SendMailPath << "none" << QByteArray("text/plain") << mime << 401
                                  << "InvalidAuthenticationToken";
        QTest::newRow("token forged to hold Mail.Send")
            << SendMailPath << "forged" << QByteArray("text/plain") << mime << 401 << "InvalidAuthenticationToken";
        QTest::newRow("the SMTP road's token")
            << SendMailPath << "smtp" << QByteArray("text/plain") << mime << 401 << "InvalidAuthenticationToken";
        QTest::newRow("no Mail.Send") << SendMailPath << "nomailsend" << QByteArray("text/plain") << mime << 403
                                      << "ErrorAccessDenied";
        QTest::newRow("other mailbox") << other << "graph" << QByteArray("text/plain") << mime << 404
                                       << "ErrorInvalidUser";
        QTest::newRow("me") << me << "graph" << QByteArray("text/plain") << mime << 400 << "BadRequest";
        QTest::newRow("JSON form") << SendMailPath << "graph" << QByteArray("application/json") << mime << 400
                                   << "RequestBodyRead";
        QTest::newRow("other content type")
            << SendMailPath << "graph" << QByteArray("message/rfc822") << Order << 415 << "RequestBodyRead";
        QTest::newRow("not base64") << SendMailPath << "graph" << QByteArray("text/plain") << QByteArray("T3JkZXI*")
                                    << 400 << "ErrorMimeContentInvalidBase64String";
        QTest::newRow("not a message") << SendMailPath << "graph" << QByteArray("text/plain")
                                       << QByteArray("Merhaba,\r\nsiparis ekte.\r\n").toBase64() << 400
                                       << "ErrorMimeContentInvalid";
        QTest::newRow("no recipient") << SendMailPath << "graph" << QByteArray("text/plain")
                                      << QByteArray("From: a@example.test\r\nSubject: x\r\n\r\nbody\r\n").toBase64()
                                      << 400 << "ErrorInvalidRecipients";
    }
    void serviceChecks()
    {
        QFETCH(QString, path);
        QFETCH(QString, token);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QByteArray bearer;
        if (token == QLatin1String("graph") || token == QLatin1String("forged"))
            bearer = directToken(QStringLiteral("/token"), GraphScope);
        else if (token == QLatin1String("smtp"))
            bearer = directToken(QStringLiteral("/token"), SmtpScope);
        else if (token == QLatin1String("nomailsend"))
            bearer = directToken(QStringLiteral("/nomailsend/token"), GraphScope);
        if (token == QLatin1String("forged")) {
            // The payload of a Mail.Send token under the signature of one
            // without: only the signature check can tell.
            QList<QByteArray> parts = directToken(QStringLiteral("/nomailsend/token"), GraphScope).split('.');
            QCOMPARE(parts.size(), 3);
            parts[1] = bearer.split('.').value(1);
            bearer = parts.join('.');
        }
        QVERIFY(token == QLatin1String("none") || !bearer.isEmpty());

        const qsizetype kept = m_graph.messages().size();
        const Answer a = Client(m_graph.caFile()).post(at(m_graph.loopbackUrl(), path), contentType, body, bearer);
        QCOMPARE(a.status, status);
        QCOMPARE(a.errorCode(), code);
        QCOMPARE(m_graph.messages().mid(kept), status == 202 ? QList<QByteArray>{Order} : QList<QByteArray>());
    }

    // Each fault is taken by one request, in order; the next one is served.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<bool>("kept");
        QTest::newRow("429, Retry-After") << QStringLiteral("429:7") << 429 << QStringLiteral("ApplicationThrottled")
                                          << QByteArray("7") << QNetworkReply::UnknownContentError << false;
        QTest::newRow("429") << QStringLiteral("429") << 429 << QStringLiteral("ApplicationThrottled") << QByteArray()
                             << QNetworkReply::UnknownContentError << false;
        QTest::newRow("503, Retry-After") << QStringLiteral("503:2") << 503 << QStringLiteral("ServiceUnavailable")
                                          << QByteArray("2") << QNetworkReply::ServiceUnavailableError << false;
        QTest::newRow("403") << QStringLiteral("403") << 403 << QStringLiteral("ErrorAccessDenied") << QByteArray()
                             << QNetworkReply::ContentAccessDenied << false;
        // Qt would send it again: here it cannot (OnceOnlyBody).
        QTest::newRow("cut after the body")
            << QStringLiteral("cut") << 0 << QString() << QByteArray() << QNetworkReply::ContentReSendError << true;
        QTest::newRow("no reply") << QStringLiteral("silent") << 0 << QString() << QByteArray()
                                  << QNetworkReply::OperationCanceledError << true;
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(bool, kept);
        const QByteArray token = directToken(QStringLiteral("/token"), GraphScope);
        QVERIFY2(m_graph.setFaults({fault}), qPrintable(m_graph.error()));
        const qsizetype before = m_graph.messages().size();
        Client client(m_graph.caFile());
        // A reply that never comes is given up by the client (its bound, not
        // a measure of the service).
        const int timeoutMs = fault == QLatin1String("silent") ? 2000 : 30000;
        const Answer a =
            client.postOnce(at(m_graph.loopbackUrl(), SendMailPath), "text/plain", Order.toBase64(), token, timeoutMs);
        QCOMPARE(a.status, status);
        QCOMPARE(a.errorCode(), code);
        QCOMPARE(a.retryAfter, retryAfter);
        QCOMPARE(a.error, error);
        QCOMPARE(m_graph.messages().size() - before, qsizetype(kept ? 1 : 0));
        QVERIFY2(m_graph.log().constLast().contains(QStringLiteral(" fault=") + fault),
                 qPrintable(m_graph.log().join(QLatin1Char('\n'))));

        const Answer next = client.post(at(m_graph.loopbackUrl(), SendMailPath), "text/plain", Order.toBase64(), token);
        QCOMPARE(next.status, 202);
        QCOMPARE(m_graph.messages().size() - before, qsizetype(kept ? 2 : 1));
    }

    // Header lines without end after the status line, read here on a
    // socket of its own (Qt's HTTP reader would take them all): a megabyte
    // of them, none ending the header, and the service stops when the
    // client goes.
    void endlessHeaders()
    {
        const QByteArray token = directToken(QStringLiteral("/token"), GraphScope);
        QVERIFY2(m_graph.setFaults({QStringLiteral("endless-headers")}), qPrintable(m_graph.error()));
        const QByteArray body = Order.toBase64();
        QSslSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        QSslConfiguration tls = socket.sslConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(m_graph.caFile(), QSsl::Pem));
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_graph.port());
        QVERIFY2(socket.waitForEncrypted(20000), qPrintable(socket.errorString()));
        socket.write("POST " + SendMailPath.toUtf8() + " HTTP/1.1\r\nHost: graph.test\r\nAuthorization: Bearer " + token
                     + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                     + body);
        QByteArray received;
        while (received.size() < 1024 * 1024 && socket.waitForReadyRead(20000))
            received += socket.readAll();
        QVERIFY2(received.size() >= 1024 * 1024, qPrintable(socket.errorString()));
        QVERIFY(received.startsWith("HTTP/1.1 202 Accepted\r\nX-Orbek-Filler: "));
        QVERIFY(!received.contains("\r\n\r\n"));
        socket.abort();
        QTRY_VERIFY_WITH_TIMEOUT(m_graph.log().constLast().startsWith(QLatin1String("endless-headers sent=")), 60000);
    }

    // Graph offers HTTP/2; this service serves only HTTP/1.1 and says so in
    // its log when a client picked HTTP/2.
    void http2IsSeen()
    {
        if (UnderWine())
            QSKIP("Wine's Schannel negotiates no ALPN (the service logs alpn=none for every request): a client "
                  "under it cannot pick HTTP/2");
        const QByteArray token = directToken(QStringLiteral("/token"), GraphScope);
        const qsizetype kept = m_graph.messages().size();
        const Answer a =
            Client(m_graph.caFile())
                .post(at(m_graph.loopbackUrl(), SendMailPath), "text/plain", Order.toBase64(), token, 30000, true);
        QVERIFY(a.error != QNetworkReply::NoError);
        QCOMPARE(m_graph.messages().size(), kept);
        QVERIFY(m_graph.log().contains(QStringLiteral("connection alpn=h2 closed")));
    }
};

QTEST_GUILESS_MAIN(TestGraphPeers)
#include "tst_graphpeers.moc"
