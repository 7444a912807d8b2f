#include "HttpsRequest.h"

#include "HttpReplyReader.h"
#include "ProcessMemory.h"
#include "ProxySetting.h"
#include "SecretWipe.h"
#include "TrustedCertificates.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTimer>

namespace orbek {

namespace {

// How much is taken from the socket at a time; the socket itself keeps no
// more than twice this unread.
constexpr qint64 ReadChunk = 8192;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The headers this class writes itself: the caller's would contradict them.
bool isOwnHeader(const QByteArray &name)
{
    for (const char *own : {"Host", "Content-Length", "Connection", "Transfer-Encoding", "Expect"}) {
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool breaksTheLine(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// "POST /path?query HTTP/1.1" (or GET), Host, the caller's headers, the
// body's length (a GET has none), and the connection's close. Empty when a
// header would break its line. May hold a secret (Authorization): the
// caller wipes it.
QByteArray requestHead(const QByteArray &method, const QNetworkRequest &request, qsizetype bodySize)
{
    const QUrl url = request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isHttps(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray head;
    head.reserve(1024);
    head += method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const QByteArray &name : request.rawHeaderList()) {
        if (isOwnHeader(name))
            continue;
        const QByteArray value = request.rawHeader(name);
        if (breaksTheLine(name) || breaksTheLine(value)) {
            WipeSecret(head);
            return QByteArray();
        }
        head += name + ": " + value + "\r\n";
    }
    if (method == "POST")
        head += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

} // namespace

QByteArray HttpsReply::header(const QByteArray &name) const
{
    for (const QPair<QByteArray, QByteArray> &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

HttpsRequest::HttpsRequest(QObject *parent) : QObject(parent) {}

HttpsRequest::~HttpsRequest()
{
    if (m_socket)
        m_socket->abort();
}

void HttpsRequest::abort()
{
    if (!isBusy())
        return;
    // The service may have the request: its answer is still worth a short
    // wait (the timer in post() ends it).
    if (m_bodySent && m_limits.cancelGraceMs > 0 && m_cancelGrace) {
        if (!m_cancelGrace->isActive())
            m_cancelGrace->start(m_limits.cancelGraceMs);
    } else
        end(HttpsOutcome::Cancelled);
}

HttpsReply HttpsRequest::post(const QNetworkRequest &request, const QByteArray &body)
{
    return exchange("POST", request, body);
}

HttpsReply HttpsRequest::get(const QNetworkRequest &request)
{
    return exchange("GET", request, QByteArray());
}

HttpsReply HttpsRequest::exchange(const QByteArray &method, const QNetworkRequest &request, const QByteArray &body)
{
    Q_ASSERT(!isBusy());
    HttpsReply result;
    const QUrl url = request.url();
    QSslSocket socket;
    const bool tls = isHttps(url);
    if (tls) {
        const std::optional<QSslConfiguration> configuration = VerifyingTlsConfiguration(m_caCertificates);
        if (!configuration) {
            result.outcome = HttpsOutcome::NoCaCertificate;
            return result;
        }
        socket.setSslConfiguration(*configuration);
    }
    QByteArray head = requestHead(method, request, body.size());
    auto wipeHead = qScopeGuard([&] { WipeSecret(head); });
    if (head.isEmpty()) {
        result.outcome = HttpsOutcome::Unreachable;
        result.errorString = QStringLiteral("a request header holds a line break; the request was not sent");
        return result;
    }
    socket.setProxy(m_proxy);
    socket.setReadBufferSize(2 * ReadChunk);

    m_outcome = HttpsOutcome::Replied;
    m_errorString.clear();
    m_bodySent = false;
    HttpReplyReader reader(m_limits.maxBodyBytes);
    const qint64 requestSize = head.size() + body.size();
    qint64 written = 0;

    QEventLoop loop;
    QTimer whole;
    QTimer headers;
    QTimer memoryWatch;
    QTimer cancelGrace;
    whole.setSingleShot(true);
    headers.setSingleShot(true);
    cancelGrace.setSingleShot(true);
    connect(&whole, &QTimer::timeout, this, [this] { end(HttpsOutcome::TimedOut); });
    connect(&headers, &QTimer::timeout, this, [this] { end(HttpsOutcome::HeadersTooSlow); });
    connect(&cancelGrace, &QTimer::timeout, this, [this] { end(HttpsOutcome::Cancelled); });
    const qint64 memoryAtStart = ProcessMemoryInUse();
    connect(&memoryWatch, &QTimer::timeout, this, [&] {
        if (memoryAtStart > 0 && ProcessMemoryInUse() - memoryAtStart > MaxHeaderGrowthBytes)
            end(reader.headersComplete() ? HttpsOutcome::BodyTooLarge : HttpsOutcome::HeadersTooLarge);
    });

    const auto send = [&] {
        socket.write(head);
        socket.write(body);
    };
    connect(&socket, tls ? &QSslSocket::encrypted : &QAbstractSocket::connected, this, send);
    // Emitted as the socket hands bytes on to the network, before whatever
    // ends the exchange: an end after the last byte finds bodySent true.
    connect(&socket, &QIODevice::bytesWritten, this, [&](qint64 bytes) {
        written += bytes;
        if (written >= requestSize)
            m_bodySent = true;
    });
    connect(&socket, &QIODevice::readyRead, this, [&] {
        readReply(reader);
        if (reader.headersComplete())
            headers.stop();
    });
    connect(&socket, &QAbstractSocket::disconnected, this, [&] { settleAtEnd(reader); });
    connect(&socket, &QAbstractSocket::errorOccurred, this, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            settleAtEnd(reader);
        else
            failOnSocketError(url.host());
    });
    // No login of this program's own is given to a proxy that asks: left
    // unanswered, the socket fails with ProxyAuthenticationRequiredError.
    connect(&socket, &QAbstractSocket::proxyAuthenticationRequired, this, [] {});

    m_loop = &loop;
    m_socket = &socket;
    m_cancelGrace = &cancelGrace;
    auto restore = qScopeGuard([this] {
        m_loop = nullptr;
        m_socket = nullptr;
        m_cancelGrace = nullptr;
    });
    whole.start(m_limits.timeoutMs);
    headers.start(m_limits.headersDeadlineMs);
    memoryWatch.start(MemoryWatchIntervalMs);
    if (tls)
        socket.connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        socket.connectToHost(url.host(), quint16(url.port(80)));
    // The loop ends only by end() or a whole reply; anything else is the
    // program closing (exec() refuses to run then).
    loop.exec();
    if (m_outcome == HttpsOutcome::Replied && reader.state() != HttpReplyReader::State::Done)
        end(HttpsOutcome::Quitting);
    // The socket's last signals find nothing of this exchange.
    QObject::disconnect(&socket, nullptr, this, nullptr);
    socket.abort();

    result.outcome = m_outcome;
    result.bodySent = m_bodySent;
    result.errorString = m_errorString;
    if (m_outcome == HttpsOutcome::Replied) {
        // A body the server cut short is given as it came: the caller
        // judges whether it says anything.
        result.status = reader.status();
        result.headers = reader.headers();
        result.body = reader.takeBody();
    }
    return result;
}

// Takes what has arrived, a chunk at a time; each chunk is zeroed once
// read (it may hold a token).
void HttpsRequest::readReply(HttpReplyReader &reader)
{
    char chunk[ReadChunk];
    while (m_outcome == HttpsOutcome::Replied && reader.state() == HttpReplyReader::State::Reading
           && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(chunk, ReadChunk);
        if (got <= 0)
            break;
        reader.feed(chunk, got);
        WipeSecret(chunk, got);
    }
    switch (reader.state()) {
    case HttpReplyReader::State::Reading: break;
    case HttpReplyReader::State::Done:
        if (m_loop)
            m_loop->quit();
        break;
    case HttpReplyReader::State::HeadersTooLarge: end(HttpsOutcome::HeadersTooLarge); break;
    case HttpReplyReader::State::BodyTooLarge: end(HttpsOutcome::BodyTooLarge); break;
    case HttpReplyReader::State::Malformed:
        end(HttpsOutcome::Unreachable, QStringLiteral("the reply is not HTTP/1.1 (%1)").arg(reader.problem()));
        break;
    }
}

// The server closed the connection: what it sent before is the reply.
void HttpsRequest::settleAtEnd(HttpReplyReader &reader)
{
    if (m_outcome != HttpsOutcome::Replied || !m_socket)
        return;
    readReply(reader);
    if (reader.state() != HttpReplyReader::State::Reading)
        return;
    if (reader.finish() == HttpReplyReader::State::Done) {
        if (m_loop)
            m_loop->quit();
        return;
    }
    end(HttpsOutcome::Unreachable, QStringLiteral("The remote host closed the connection"));
}

void HttpsRequest::failOnSocketError(const QString &host)
{
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::ProxyAuthenticationRequiredError)
        end(HttpsOutcome::ProxyRefused);
    else if (IsProxyError(error))
        end(HttpsOutcome::ProxyUnreachable, m_socket->errorString());
    else if (error == QAbstractSocket::HostNotFoundError)
        end(HttpsOutcome::Unreachable, QStringLiteral("Host %1 not found").arg(host));
    else if (error == QAbstractSocket::SslHandshakeFailedError)
        end(HttpsOutcome::Unreachable, QStringLiteral("SSL handshake failed: ") + m_socket->errorString());
    else
        end(HttpsOutcome::Unreachable, m_socket->errorString());
}

// The first cause stands; whatever follows from the abort does not replace
// it. The socket is closed at once: nothing more is read.
void HttpsRequest::end(HttpsOutcome outcome, const QString &errorString)
{
    if (m_outcome == HttpsOutcome::Replied) {
        m_outcome = outcome;
        m_errorString = errorString;
    }
    if (m_socket)
        m_socket->abort();
    if (m_loop)
        m_loop->quit();
}

} // namespace orbek
