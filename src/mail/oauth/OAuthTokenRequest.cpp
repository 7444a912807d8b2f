#include "OAuthTokenRequest.h"

#include "SecretForms.h"
#include "SecretWipe.h"
#include "SmtpClient.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimer>

namespace orbek {

namespace {

[[noreturn]] void failRequest(const QString &cause)
{
    throw OAuthTokenError(TokenErrorPrefix() + cause);
}

// Qt keeps at most this much of the reply unread; the rest waits in the
// network until it is taken, so a huge reply never fills memory.
constexpr qint64 ReadChunk = 8192;

QByteArray formField(const char *name, const QString &value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// application/x-www-form-urlencoded (RFC 6749 sections 4.4.2 and 2.3.1).
QByteArray formBody(const OAuthClientCredentials &c)
{
    QByteArray body = "grant_type=client_credentials&" + formField("client_id", c.clientId) + '&';
    QByteArray secret = formField("client_secret", c.clientSecret);
    body += secret;
    WipeSecret(secret);
    if (!c.scope.isEmpty())
        body += '&' + formField("scope", c.scope);
    return body;
}

QSslConfiguration tlsConfiguration(const QString &caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty())
            failRequest(QStringLiteral("CA dosyası okunamadı ya da sertifika içermiyor: ") + caFile);
        config.addCaCertificates(extra);
    }
    return config;
}

} // namespace

OAuthTokenRequest::OAuthTokenRequest(QObject *parent) : QObject(parent)
{
    // Nothing of the exchange is kept: no cookies, no cache, no proxy
    // credentials asked for.
    m_manager.setCookieJar(nullptr);
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

OAuthTokenRequest::~OAuthTokenRequest()
{
    if (m_reply)
        m_reply->abort();
}

void OAuthTokenRequest::abort()
{
    if (!isBusy())
        return;
    m_aborted = true;
    if (m_reply)
        m_reply->abort();
    m_loop->quit();
}

QNetworkReply *OAuthTokenRequest::post(const OAuthClientCredentials &credentials, QByteArray &body)
{
    QNetworkRequest request(credentials.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (credentials.tokenUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(tlsConfiguration(credentials.caFile));
    body = formBody(credentials);
    QNetworkReply *reply = m_manager.post(request, body);
    reply->setReadBufferSize(ReadChunk);
    return reply;
}

// Takes what has arrived; past the limit the reply is cut off unread.
void OAuthTokenRequest::take(QNetworkReply *reply)
{
    while (!m_tooLarge && reply->bytesAvailable() > 0) {
        m_body += reply->read(ReadChunk);
        if (m_body.size() > MaxTokenReplyBytes) {
            m_tooLarge = true;
            m_body.clear();
            reply->abort();
        }
    }
}

void OAuthTokenRequest::waitForReply(QNetworkReply *reply)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QIODevice::readyRead, &loop, [this, reply] { take(reply); });
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [this, reply] {
        // A length announced beyond the limit is refused before any of it.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > MaxTokenReplyBytes) {
            m_tooLarge = true;
            reply->abort();
        }
    });
    m_loop = &loop;
    auto restore = qScopeGuard([this] { m_loop = nullptr; });
    timer.start(m_timeoutMs);
    if (!reply->isFinished() && loop.exec() == -1)
        failRequest(QStringLiteral("program kapanıyor"));
    if (m_aborted)
        throw OAuthTokenError(SmtpClient::abortedText());
    if (!reply->isFinished()) {
        reply->abort();
        failRequest(QStringLiteral("anahtar hizmeti %1 saniye içinde yanıt vermedi").arg(m_timeoutMs / 1000.0));
    }
    take(reply);
}

OAuthToken OAuthTokenRequest::outcome(QNetworkReply *reply, const QUrl &url, const SecretForms &sent)
{
    const QString host = url.host();
    if (m_tooLarge)
        failRequest(
            QStringLiteral("anahtar hizmetinin (%1) yanıtı çok büyük (%2 KiB'den fazla); bu bir oturum anahtarı "
                           "yanıtı değil")
                .arg(host)
                .arg(MaxTokenReplyBytes / 1024));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        failRequest(QStringLiteral("anahtar hizmetine (%1) ulaşılamadı: %2").arg(host, reply->errorString()));
    const int code = status.toInt();
    if (code >= 300 && code < 400)
        failRequest(QStringLiteral("anahtar hizmeti (%1) başka bir adrese yönlendirdi (HTTP %2, %3); yönlendirme "
                                   "izlenmez: hesap dosyasındaki OAuthTokenUrl'i düzeltin")
                        .arg(host)
                        .arg(code)
                        .arg(QString::fromLatin1(reply->rawHeader("Location").left(200))));
    return ParseTokenReply(code, m_body, &sent);
}

OAuthToken OAuthTokenRequest::fetch(const OAuthClientCredentials &credentials)
{
    if (isBusy())
        throw OAuthTokenError(SmtpClient::busyText());
    const QString problem = TokenUrlProblem(credentials.tokenUrl);
    if (!problem.isEmpty())
        failRequest(QStringLiteral("OAuthTokenUrl ") + problem);
    m_aborted = false;
    m_tooLarge = false;
    m_body.clear();

    QByteArray body;
    QNetworkReply *reply = post(credentials, body);
    m_reply = reply;
    auto cleanUp = qScopeGuard([&] {
        reply->deleteLater();
        WipeSecret(m_body);
        // Qt's copy of the request has gone with the reply; ours is wiped.
        WipeSecret(body);
    });
    waitForReply(reply);
    // A service that echoes the form in its error must not make the client
    // secret appear in a box or on a terminal.
    SecretForms sent;
    sent.addSecret(credentials.clientSecret);
    return outcome(reply, credentials.tokenUrl, sent);
}

} // namespace orbek
