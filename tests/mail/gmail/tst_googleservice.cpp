// The Google-like peers of the Gmail road, proved with Qt's own HTTP client
// and JWTs signed by make-jwt.py before a road uses them: a good JWT is
// traded for a token and a message sent with it is kept byte for byte;
// each claim made wrong is refused with Google's error and words; the send
// refuses what Gmail refuses and its faults come as asked; the service is
// reached by name through the office's proxy alone; and the key files a
// test gives a client are Google's form.
#include "GoogleService.h"
#include "OnceOnlyBody.h"
#include "SquidProxy.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace orbek::test;

Q_DECLARE_METATYPE(orbek::test::TestKey)

namespace {

// An order as the SMTP road sends it: CRLF lines, a UTF-8 body (its size
// not a multiple of 3: its base64 is padded).
const QByteArray Order = "From: \"ZEV Otomatik Siparis Sistemi\" <siparis@zev.test>\r\n"
                         "To: siparis@zev.test\r\n"
                         "Reply-To: musteri@example.test\r\n"
                         "Subject: =?UTF-8?B?R8O8bmNlbGxlbWUgc2lwYXJpxZ9p?=\r\n"
                         "Message-ID: <20261216.1@orbek.test>\r\n"
                         "Date: Wed, 16 Dec 2026 10:00:00 +0300\r\n"
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n"
                         "\r\n"
                         "Ad Soyad: \xc5\x9e\xc3\xbckr\xc3\xbc \xc3\x96zt\xc3\xbcrk\r\n"
                         "Programlar: Muhasebe, Stok, Bordro\r\n";
const QString SendPath = QStringLiteral("/gmail/v1/users/me/messages/send");
const QString JwtBearer = QStringLiteral("urn:ietf:params:oauth:grant-type:jwt-bearer");
const QString GmailSend = QStringLiteral("https://www.googleapis.com/auth/gmail.send");
const QString Timeframe = QStringLiteral("Invalid JWT: Token must be a short-lived token (60 minutes) and in a "
                                         "reasonable timeframe. Check your iat and exp values in the JWT claim.");
const QString UnauthorizedClient = QStringLiteral("Client is unauthorized to retrieve access tokens using this "
                                                  "method, or client not authorized for any of the scopes "
                                                  "requested.");

QByteArray base64url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sendBody(const QByteArray &raw)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("raw"), QString::fromLatin1(raw)}}).toJson(QJsonDocument::Compact);
}

struct Answer
{
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray retryAfter;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Gmail's {"error": {"message": ...}}
    QString gmailMessage() const
    {
        return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }
};

QUrl at(QUrl base, const QString &path)
{
    base.setPath(path);
    return base;
}

// Qt's HTTP client as the roads use it: HTTP/1.1, no redirect followed,
// trusting only the service's certificate.
class Client
{
public:
    explicit Client(const QString &caFile, const QNetworkProxy &proxy = QNetworkProxy(QNetworkProxy::NoProxy))
        : m_ca(QSslCertificate::fromPath(caFile, QSsl::Pem))
    {
        m_nam.setProxy(proxy);
    }

    Answer post(const QUrl &url, const QByteArray &contentType, const QByteArray &body,
                const QByteArray &token = QByteArray())
    {
        return wait(m_nam.post(prepared(url, contentType, token, 30000), body));
    }

    // The same, never sent twice (Qt would send it again after "cut"), and
    // given up after timeoutMs without a byte (the client's bound).
    Answer postOnce(const QUrl &url, const QByteArray &contentType, const QByteArray &body, const QByteArray &token,
                    int timeoutMs)
    {
        QNetworkRequest request = prepared(url, contentType, token, timeoutMs);
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        orbek::OnceOnlyBody once(body);
        return wait(m_nam.post(request, &once));
    }

    // The signed-JWT grant (RFC 7523 section 2.1).
    Answer grant(const QUrl &tokenUrl, const QByteArray &assertion, const QString &grantType = JwtBearer)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QString::fromLatin1(QUrl::toPercentEncoding(grantType)));
        form.addQueryItem(QStringLiteral("assertion"), QString::fromLatin1(assertion));
        return post(tokenUrl, "application/x-www-form-urlencoded", form.query(QUrl::FullyEncoded).toLatin1());
    }

    Answer send(const QUrl &apiUrl, const QByteArray &message, const QByteArray &token)
    {
        return post(at(apiUrl, SendPath), "application/json", sendBody(base64url(message)), token);
    }

private:
    QNetworkRequest prepared(const QUrl &url, const QByteArray &contentType, const QByteArray &token, int timeoutMs)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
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

    QNetworkAccessManager m_nam;
    QList<QSslCertificate> m_ca;
};

// What a service account's client signs: RS256, iat now and exp an hour on,
// the gmail.send scope for the mailbox. Changes replace a claim or the
// header's field; iat and exp given there are seconds from now; a null
// value removes it.
QByteArray makeJwt(const QString &audience, const QJsonObject &claimChanges = {}, const QJsonObject &headerChanges = {},
                   const QString &pemFile = GoogleService::keyPemFile())
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                       {QStringLiteral("typ"), QStringLiteral("JWT")},
                       {QStringLiteral("kid"), QStringLiteral("5e8a0c3f2b7d4e19a6c0f3b8d2e7a9c4b1f06d35")}};
    QJsonObject claims{{QStringLiteral("iss"), GoogleService::clientEmail()},
                       {QStringLiteral("sub"), GoogleService::mailbox()},
                       {QStringLiteral("scope"), GmailSend},
                       {QStringLiteral("aud"), audience},
                       {QStringLiteral("iat"), now},
                       {QStringLiteral("exp"), now + 3600}};
    for (auto [changes, target] : {std::pair{&claimChanges, &claims}, std::pair{&headerChanges, &header}}) {
        for (auto it = changes->begin(); it != changes->end(); ++it) {
            if (it.value().isNull())
                target->remove(it.key());
            else if (it.key() == QLatin1String("iat") || it.key() == QLatin1String("exp"))
                target->insert(it.key(), now + it.value().toInteger());
            else
                target->insert(it.key(), it.value());
        }
    }
    const HostResult made = RunHostCommand(
        QStringLiteral("python3"),
        {QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/gmail/make-jwt.py"), QStringLiteral("--key"), pemFile,
         QStringLiteral("--header"), QString::fromUtf8(QJsonDocument(header).toJson(QJsonDocument::Compact)),
         QStringLiteral("--claims"), QString::fromUtf8(QJsonDocument(claims).toJson(QJsonDocument::Compact))});
    if (!made.ok)
        qWarning("make-jwt.py: %s", made.err.constData());
    return made.out.trimmed();
}

} // namespace

class TestGoogleService : public QObject
{
    Q_OBJECT

    GoogleService m_google;
    SquidProxy m_proxy;

    // A token for the mailbox, straight from the service.
    QByteArray token()
    {
        const QUrl url = m_google.loopbackTokenUrl();
        const Answer a = Client(m_google.caFile()).grant(url, makeJwt(url.toString()));
        return a.json().value(QStringLiteral("access_token")).toString().toLatin1();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_google.start(), qPrintable(m_google.error()));
        SquidProxy::Options options;
        options.moreHosts = QStringList{GoogleService::hostName()};
        QVERIFY2(m_proxy.start({m_google.port()}, options), qPrintable(m_proxy.error()));
    }

    // The whole road at 127.0.0.1: a JWT for a token, the order sent with
    // it and kept as it left; the log names both without their secrets.
    void orderIsKeptByteForByte()
    {
        const qsizetype kept = m_google.messages().size();
        const int issued = m_google.tokensIssued();
        Client client(m_google.caFile());
        const QByteArray jwt = makeJwt(m_google.loopbackTokenUrl().toString());
        QCOMPARE(jwt.count('.'), 2);
        const Answer granted = client.grant(m_google.loopbackTokenUrl(), jwt);
        QCOMPARE(granted.status, 200);
        const QJsonObject reply = granted.json();
        QCOMPARE(reply.value(QStringLiteral("expires_in")).toInt(), 3599);
        QCOMPARE(reply.value(QStringLiteral("token_type")).toString(), QStringLiteral("Bearer"));
        const QByteArray token = reply.value(QStringLiteral("access_token")).toString().toLatin1();
        QVERIFY2(token.startsWith("ya29.") && token.size() > 20, token.constData());
        QCOMPARE(m_google.tokensIssued(), issued + 1);

        const Answer sent = client.send(m_google.loopbackApiUrl(), Order, token);
        QCOMPARE(sent.status, 200);
        QVERIFY(!sent.json().value(QStringLiteral("id")).toString().isEmpty());
        QCOMPARE(sent.json().value(QStringLiteral("labelIds")).toArray(), QJsonArray{QStringLiteral("SENT")});
        QCOMPARE(m_google.messages().mid(kept), QList<QByteArray>{Order});

        const QString log = m_google.log().join(QLatin1Char('\n'));
        QVERIFY(!log.contains(QString::fromLatin1(token)));
        QVERIFY(!log.contains(QString::fromLatin1(jwt.split('.').constLast())));
        QVERIFY2(log.contains(QStringLiteral(" token=") + QString::fromLatin1(token.left(9))
                              + QStringLiteral("... status=200 raw=base64url stored=")),
                 qPrintable(log));
    }

    // Each claim made wrong, refused with Google's status, error and
    // description, and no token issued.
    void refusedGrants_data()
    {
        QTest::addColumn<QJsonObject>("claims");
        QTest::addColumn<QJsonObject>("header");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<QString>("grantType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("description");
        const auto claim = [](const char *name, const QJsonValue &value) {
            return QJsonObject{{QLatin1String(name), value}};
        };
        const QString badGrant = QStringLiteral("invalid_grant");
        QTest::newRow("iss another account")
            << claim("iss", QStringLiteral("baska@zev-project.iam.gserviceaccount.com")) << QJsonObject() << false
            << JwtBearer << 400 << badGrant << QStringLiteral("Invalid grant: account not found");
        QTest::newRow("sub another user") << claim("sub", QStringLiteral("muhasebe@zev.test")) << QJsonObject() << false
                                          << JwtBearer << 400 << badGrant << QStringLiteral("Invalid email or User ID");
        QTest::newRow("scope not delegated")
            << claim("scope", QStringLiteral("https://mail.google.com/")) << QJsonObject() << false << JwtBearer << 401
            << QStringLiteral("unauthorized_client") << UnauthorizedClient;
        QTest::newRow("scope more than gmail.send")
            << claim("scope", GmailSend + QStringLiteral(" https://www.googleapis.com/auth/gmail.readonly"))
            << QJsonObject() << false << JwtBearer << 401 << QStringLiteral("unauthorized_client")
            << UnauthorizedClient;
        QTest::newRow("scope not Google's")
            << claim("scope", QStringLiteral("gmail.send")) << QJsonObject() << false << JwtBearer << 400
            << QStringLiteral("invalid_scope") << QStringLiteral("Invalid OAuth scope or ID token audience provided.");
        QTest::newRow("aud Google's own token URL")
            << claim("aud", QStringLiteral("https://oauth2.googleapis.com/token")) << QJsonObject() << false
            << JwtBearer << 400 << badGrant << QStringLiteral("Invalid JWT: Failed audience check.");
        QTest::newRow("iat and exp an hour ahead")
            << QJsonObject{{QStringLiteral("iat"), 3600}, {QStringLiteral("exp"), 7200}} << QJsonObject() << false
            << JwtBearer << 400 << badGrant << Timeframe;
        QTest::newRow("iat and exp an hour behind")
            << QJsonObject{{QStringLiteral("iat"), -7200}, {QStringLiteral("exp"), -3600}} << QJsonObject() << false
            << JwtBearer << 400 << badGrant << Timeframe;
        QTest::newRow("exp - iat over an hour")
            << claim("exp", 3601) << QJsonObject() << false << JwtBearer << 400 << badGrant << Timeframe;
        QTest::newRow("alg HS256") << QJsonObject() << claim("alg", QStringLiteral("HS256")) << false << JwtBearer
                                   << 400 << badGrant << QStringLiteral("Invalid JWT Signature.");
        QTest::newRow("signed by another key") << QJsonObject() << QJsonObject() << true << JwtBearer << 400 << badGrant
                                               << QStringLiteral("Invalid JWT Signature.");
        QTest::newRow("client-credentials grant")
            << QJsonObject() << QJsonObject() << false << QStringLiteral("client_credentials") << 400
            << QStringLiteral("unsupported_grant_type") << QStringLiteral("Invalid grant_type: client_credentials");
    }
    void refusedGrants()
    {
        QFETCH(QJsonObject, claims);
        QFETCH(QJsonObject, header);
        QFETCH(bool, otherKey);
        QFETCH(QString, grantType);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, description);
        const QUrl url = m_google.loopbackTokenUrl();
        const QByteArray jwt = makeJwt(url.toString(), claims, header,
                                       GoogleService::keyPemFile(otherKey ? TestKey::Other : TestKey::ServiceAccount));
        QCOMPARE(jwt.count('.'), 2);
        const int issued = m_google.tokensIssued();
        const Answer a = Client(m_google.caFile()).grant(url, jwt, grantType);
        QCOMPARE(a.status, status);
        QCOMPARE(a.json(),
                 (QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("error_description"), description}}));
        QCOMPARE(m_google.tokensIssued(), issued);
    }

    // The mode paths check the JWT and then answer nothing: no token.
    void tokenModesAnswerNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("cut") << QStringLiteral("/cut/token") << QNetworkReply::ContentReSendError;
        QTest::newRow("silent") << QStringLiteral("/silent/token") << QNetworkReply::OperationCanceledError;
    }
    void tokenModesAnswerNothing()
    {
        QFETCH(QString, path);
        QFETCH(QNetworkReply::NetworkError, error);
        const QUrl url = m_google.loopbackTokenUrl(path);
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("grant_type"), QString::fromLatin1(QUrl::toPercentEncoding(JwtBearer)));
        form.addQueryItem(QStringLiteral("assertion"), QString::fromLatin1(makeJwt(url.toString())));
        const int issued = m_google.tokensIssued();
        const Answer a = Client(m_google.caFile())
                             .postOnce(url, "application/x-www-form-urlencoded",
                                       form.query(QUrl::FullyEncoded).toLatin1(), QByteArray(), 2000);
        QCOMPARE(a.status, 0);
        QCOMPARE(a.error, error);
        QCOMPARE(m_google.tokensIssued(), issued);
        QVERIFY2(m_google.log().constLast().endsWith(QStringLiteral(" result=none mode=") + path.section('/', 1, 1)),
                 qPrintable(m_google.log().constLast()));
    }

    // What the send checks, each refusal with Gmail's status and message,
    // and nothing kept; beside them what it takes.
    void sendChecks_data()
    {
        QTest::addColumn<QString>("token"); // issued, none, unknown, own (no sub)
        QTest::addColumn<QString>("user");  // {userId} in the path
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // empty: taken
        const QByteArray json("application/json");
        const QByteArray url = base64url(Order);
        const QByteArray padded = Order.toBase64(QByteArray::Base64UrlEncoding);
        QVERIFY(padded.endsWith('=')); // else the row proves nothing
        const QByteArray plain = Order.toBase64();
        QVERIFY(plain.contains('+') || plain.contains('/'));
        const QString rawRequired = QStringLiteral("'raw' RFC822 payload message string or uploading message via "
                                                   "/upload/* URL required");
        const QString me = QStringLiteral("me");
        QTest::newRow("base64url") << QStringLiteral("issued") << me << json << sendBody(url) << 200 << QString();
        QTest::newRow("base64url, padded")
            << QStringLiteral("issued") << me << json << sendBody(padded) << 200 << QString();
        QTest::newRow("base64") << QStringLiteral("issued") << me << json << sendBody(plain) << 200 << QString();
        QTest::newRow("userId the mailbox") << QStringLiteral("issued") << QStringLiteral("Siparis@zev.test") << json
                                            << sendBody(url) << 200 << QString();
        QTest::newRow("userId another user")
            << QStringLiteral("issued") << QStringLiteral("muhasebe@zev.test") << json << sendBody(url) << 403
            << QStringLiteral("Delegation denied for siparis@zev.test");
        QTest::newRow("no token") << QStringLiteral("none") << me << json << sendBody(url) << 401
                                  << QStringLiteral("Request is missing required authentication credential. "
                                                    "Expected OAuth 2 access token, login cookie or other valid "
                                                    "authentication credential. See "
                                                    "https://developers.google.com/identity/sign-in/web/"
                                                    "devconsole-project.");
        QTest::newRow("a token it did not issue")
            << QStringLiteral("unknown") << me << json << sendBody(url) << 401
            << QStringLiteral("Request had invalid authentication credentials. Expected OAuth 2 access token, "
                              "login cookie or other valid authentication credential. See "
                              "https://developers.google.com/identity/sign-in/web/devconsole-project.");
        QTest::newRow("the service account's own token") << QStringLiteral("own") << me << json << sendBody(url) << 400
                                                         << QStringLiteral("Precondition check failed.");
        QTest::newRow("text/plain") << QStringLiteral("issued") << me << QByteArray("text/plain") << sendBody(url)
                                    << 400 << rawRequired;
        QTest::newRow("no raw") << QStringLiteral("issued") << me << json << QByteArray("{}") << 400 << rawRequired;
        QTest::newRow("not JSON") << QStringLiteral("issued") << me << json << url << 400
                                  << QStringLiteral("Invalid JSON payload received. Unexpected token.");
        QTest::newRow("raw not base64") << QStringLiteral("issued") << me << json << sendBody("T3Jk*XI") << 400
                                        << QStringLiteral(
                                               "Invalid value at 'message.raw' (TYPE_BYTES), Base64 decoding failed");
        QTest::newRow("no recipient") << QStringLiteral("issued") << me << json
                                      << sendBody(base64url("From: siparis@zev.test\r\nSubject: x\r\n\r\nbody\r\n"))
                                      << 400 << QStringLiteral("Recipient address required");
    }
    void sendChecks()
    {
        QFETCH(QString, token);
        QFETCH(QString, user);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        QByteArray bearer;
        if (token == QLatin1String("issued")) {
            bearer = this->token();
        } else if (token == QLatin1String("unknown")) {
            bearer = "ya29.a0AfB_byNotIssuedByThisService";
        } else if (token == QLatin1String("own")) {
            const QUrl url = m_google.loopbackTokenUrl();
            const QJsonObject noSub{{QStringLiteral("sub"), QJsonValue::Null}};
            bearer = Client(m_google.caFile())
                         .grant(url, makeJwt(url.toString(), noSub))
                         .json()
                         .value(QStringLiteral("access_token"))
                         .toString()
                         .toLatin1();
        }
        QVERIFY(token == QLatin1String("none") || !bearer.isEmpty());

        const qsizetype kept = m_google.messages().size();
        const QString path = QStringLiteral("/gmail/v1/users/%1/messages/send").arg(user);
        const Answer a = Client(m_google.caFile()).post(at(m_google.loopbackApiUrl(), path), contentType, body, bearer);
        QCOMPARE(a.status, status);
        QCOMPARE(a.gmailMessage(), message);
        QCOMPARE(m_google.messages().mid(kept), status == 200 ? QList<QByteArray>{Order} : QList<QByteArray>());
    }

    // Each fault is taken by one send, in order; the next one is served.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("state"); // the error's "status"
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<bool>("kept");
        QTest::newRow("delegation denied")
            << QStringLiteral("delegation-denied") << 403 << QStringLiteral("Delegation denied for siparis@zev.test")
            << QStringLiteral("PERMISSION_DENIED") << QByteArray() << QNetworkReply::ContentAccessDenied << false;
        QTest::newRow("429, Retry-After")
            << QStringLiteral("429:7") << 429 << QStringLiteral("User-rate limit exceeded.")
            << QStringLiteral("RESOURCE_EXHAUSTED") << QByteArray("7") << QNetworkReply::UnknownContentError << false;
        QTest::newRow("500") << QStringLiteral("500") << 500 << QStringLiteral("Backend Error") << QString()
                             << QByteArray() << QNetworkReply::InternalServerError << false;
        QTest::newRow("token no longer taken")
            << QStringLiteral("unauthenticated") << 401
            << QStringLiteral("Request had invalid authentication credentials. Expected OAuth 2 access token, "
                              "login cookie or other valid authentication credential. See "
                              "https://developers.google.com/identity/sign-in/web/devconsole-project.")
            << QStringLiteral("UNAUTHENTICATED") << QByteArray() << QNetworkReply::AuthenticationRequiredError << false;
        // Qt would send it again: here it cannot (OnceOnlyBody).
        QTest::newRow("cut after the body") << QStringLiteral("cut") << 0 << QString() << QString() << QByteArray()
                                            << QNetworkReply::ContentReSendError << true;
        QTest::newRow("no reply") << QStringLiteral("silent") << 0 << QString() << QString() << QByteArray()
                                  << QNetworkReply::OperationCanceledError << true;
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, state);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(bool, kept);
        const QByteArray token = this->token();
        QVERIFY(!token.isEmpty());
        QVERIFY2(m_google.setFaults({fault}), qPrintable(m_google.error()));
        const qsizetype before = m_google.messages().size();
        Client client(m_google.caFile());
        // A reply that never comes is given up by the client (its bound, not
        // a measure of the service).
        const int timeoutMs = fault == QLatin1String("silent") ? 2000 : 30000;
        const Answer a = client.postOnce(at(m_google.loopbackApiUrl(), SendPath), "application/json",
                                         sendBody(base64url(Order)), token, timeoutMs);
        QCOMPARE(a.status, status);
        QCOMPARE(a.gmailMessage(), message);
        QCOMPARE(a.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("status")).toString(), state);
        QCOMPARE(a.retryAfter, retryAfter);
        QCOMPARE(a.error, error);
        QCOMPARE(m_google.messages().size() - before, qsizetype(kept ? 1 : 0));
        QVERIFY2(m_google.log().constLast().contains(QStringLiteral(" fault=") + fault),
                 qPrintable(m_google.log().join(QLatin1Char('\n'))));

        const Answer next = client.send(m_google.loopbackApiUrl(), Order, token);
        QCOMPARE(next.status, 200);
        QCOMPARE(m_google.messages().size() - before, qsizetype(kept ? 2 : 1));
    }

    // The service started as a test plays a customer's trouble: a JWT
    // signed now is refused as Google refuses it then.
    void startedWithTrouble_data()
    {
        QTest::addColumn<int>("clockOffset");
        QTest::addColumn<bool>("delegationLacksScope");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("the computer's clock an hour fast")
            << -3600 << false << 400 << QStringLiteral("invalid_grant") << Timeframe;
        QTest::newRow("delegation without gmail.send")
            << 0 << true << 401 << QStringLiteral("unauthorized_client") << UnauthorizedClient;
    }
    void startedWithTrouble()
    {
        QFETCH(int, clockOffset);
        QFETCH(bool, delegationLacksScope);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, description);
        GoogleService google;
        GoogleService::Options options;
        options.clockOffsetSeconds = clockOffset;
        options.delegationLacksScope = delegationLacksScope;
        QVERIFY2(google.start(options), qPrintable(google.error()));
        const QUrl url = google.loopbackTokenUrl();
        const Answer a = Client(google.caFile()).grant(url, makeJwt(url.toString()));
        QCOMPARE(a.status, status);
        QCOMPARE(a.json(),
                 (QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("error_description"), description}}));
        QCOMPARE(google.tokensIssued(), 0);
    }

    // By name the service is reached through the proxy only; there the
    // token URL a key file names is the JWT's audience.
    void byNameThroughTheProxyOnly()
    {
        const qsizetype kept = m_google.messages().size();
        const QByteArray jwt = makeJwt(m_google.tokenUrl().toString());
        QCOMPARE(Client(m_google.caFile()).grant(m_google.tokenUrl(), jwt).error, QNetworkReply::HostNotFoundError);
        {
            Client client(m_google.caFile(), m_proxy.proxy());
            const Answer granted = client.grant(m_google.tokenUrl(), jwt);
            QCOMPARE(granted.status, 200);
            const QByteArray token = granted.json().value(QStringLiteral("access_token")).toString().toLatin1();
            QCOMPARE(client.send(m_google.apiUrl(), Order, token).status, 200);
        } // the client's tunnels close: Squid logs them
        QCOMPARE(m_google.messages().mid(kept), QList<QByteArray>{Order});
        const QString tunnel = QStringLiteral("TCP_TUNNEL/200 CONNECT googleapis.test:%1 -").arg(m_google.port());
        QVERIFY2(m_proxy.waitForAccessLine(tunnel), qPrintable(m_proxy.accessLog().join(QLatin1Char('\n'))));
    }

    // The key files a test gives a client: Google's fields, the token URL
    // given, and a private key the service trusts (or, the other key, does
    // not); readable by the user alone, or by others.
    void keyFiles_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<TestKey>("key");
        QTest::addColumn<int>("status");
        QTest::newRow("private, the account's key") << false << TestKey::ServiceAccount << 200;
        QTest::newRow("readable, another key") << true << TestKey::Other << 400;
    }
    void keyFiles()
    {
        QFETCH(bool, readable);
        QFETCH(TestKey, key);
        QFETCH(int, status);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("key.json"));
        const QUrl tokenUri = m_google.loopbackTokenUrl();
        QCOMPARE(readable ? WriteReadableServiceAccountKeyFile(file, tokenUri, key)
                          : WriteServiceAccountKeyFile(file, tokenUri, key),
                 QString());

        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(written.readAll()).object();
        QCOMPARE(json.value(QStringLiteral("type")).toString(), QStringLiteral("service_account"));
        QCOMPARE(json.value(QStringLiteral("client_email")).toString(),
                 QStringLiteral("orbek-sender@zev-project.iam.gserviceaccount.com"));
        QCOMPARE(json.value(QStringLiteral("token_uri")).toString(),
                 QStringLiteral("https://127.0.0.1:%1/token").arg(m_google.port()));
        for (const char *field : {"project_id", "private_key_id", "client_id"})
            QVERIFY2(!json.value(QLatin1String(field)).toString().isEmpty(), field);

        // Its private key signs as a client would sign with it.
        const QString pem = dir.filePath(QStringLiteral("key.pem"));
        QFile pemFile(pem);
        const QByteArray privateKey = json.value(QStringLiteral("private_key")).toString().toLatin1();
        QVERIFY(privateKey.startsWith("-----BEGIN PRIVATE KEY-----\n"));
        QVERIFY(pemFile.open(QIODevice::WriteOnly) && pemFile.write(privateKey) == privateKey.size());
        pemFile.close();
        const Answer a = Client(m_google.caFile()).grant(tokenUri, makeJwt(tokenUri.toString(), {}, {}, HostPath(pem)));
        QCOMPARE(a.status, status);

#ifdef Q_OS_WIN
        QSKIP("the files' access lists are PrivateTestFile's to prove on Windows");
#else
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        QCOMPARE(QFile::permissions(file), readable ? ownerOnly | QFile::ReadGroup | QFile::ReadOther : ownerOnly);
#endif
    }
};

QTEST_GUILESS_MAIN(TestGoogleService)
#include "tst_googleservice.moc"
