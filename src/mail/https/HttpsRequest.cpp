#include "HttpsRequest.h"

#include "OnceOnlyBody.h"
#include "ProcessMemory.h"
#include "SecretWipe.h"
#include "TrustedCertificates.h"

#include <QEventLoop>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

namespace orbek {

namespace {

// Qt keeps at most this much of the body unread; the rest waits in the
// network until it is taken, so a huge body never fills memory.
constexpr qint64 ReadChunk = 8192;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Nothing of an exchange is kept or reused, and nothing leaves but what the
// caller put in the request.
void applyPolicy(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
}

// No HTTP reply came: whether the proxy or the way to the server failed.
HttpsOutcome outcomeOfError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProxyAuthenticationRequiredError: return HttpsOutcome::ProxyRefused;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError: return HttpsOutcome::ProxyUnreachable;
    default: return HttpsOutcome::Unreachable;
    }
}

} // namespace

QByteArray HttpsReply::header(const QByteArray &name) const
{
    for (const QNetworkReply::RawHeaderPair &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

HttpsRequest::HttpsRequest(QObject *parent) : QObject(parent)
{
    m_manager.setCookieJar(nullptr);
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpsRequest::~HttpsRequest()
{
    if (m_reply)
        m_reply->abort();
    WipeSecret(m_body);
}

void HttpsRequest::abort()
{
    if (!isBusy())
        return;
    // The service may have the request: its answer is still worth a short
    // wait (the timer in wait() ends it).
    if (m_bodySent && m_limits.cancelGraceMs > 0 && m_cancelGrace) {
        if (!m_cancelGrace->isActive())
            m_cancelGrace->start(m_limits.cancelGraceMs);
    } else
        end(HttpsOutcome::Cancelled);
}

HttpsReply HttpsRequest::post(QNetworkRequest request, const QByteArray &body)
{
    return exchange(std::move(request), body, false);
}

HttpsReply HttpsRequest::postOnce(QNetworkRequest request, const QByteArray &body)
{
    return exchange(std::move(request), body, true);
}

HttpsReply HttpsRequest::exchange(QNetworkRequest request, const QByteArray &body, bool once)
{
    Q_ASSERT(!isBusy());
    if (isHttps(request.url())) {
        const std::optional<QSslConfiguration> tls = VerifyingTlsConfiguration(m_caCertificates);
        if (!tls) {
            HttpsReply refused;
            refused.outcome = HttpsOutcome::NoCaCertificate;
            return refused;
        }
        request.setSslConfiguration(*tls);
    }
    applyPolicy(request);

    m_outcome = HttpsOutcome::Replied;
    m_bodySent = false;
    WipeSecret(m_body);
    // Room for the whole bound at once: the body (a token, say) is never
    // moved, so no copy of it is left behind in freed memory.
    m_body.reserve(m_limits.maxBodyBytes + ReadChunk);
    m_memoryAtStart = ProcessMemoryInUse();

    m_manager.setProxy(m_proxy);
    OnceOnlyBody stream(body);
    QNetworkReply *reply = nullptr;
    if (once) {
        // A connection kept from an earlier exchange may have been closed
        // by the server meanwhile; a body sent onto it would be lost, and
        // could not be sent again.
        m_manager.clearConnectionCache();
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        reply = m_manager.post(request, &stream);
    } else {
        reply = m_manager.post(request, body);
    }
    reply->setReadBufferSize(ReadChunk);
    m_reply = reply;
    wait(reply);
    HttpsReply result = collect(reply);
    // Qt's copy of the body goes with the reply: now, not at some later
    // turn of the event loop, so that the caller's wipe is the last copy.
    delete reply;
    return result;
}

void HttpsRequest::wait(QNetworkReply *reply)
{
    QEventLoop loop;
    QTimer whole;
    QTimer headers;
    QTimer memoryWatch;
    whole.setSingleShot(true);
    headers.setSingleShot(true);
    connect(&whole, &QTimer::timeout, this, [this] { end(HttpsOutcome::TimedOut); });
    connect(&headers, &QTimer::timeout, this, [this] { end(HttpsOutcome::HeadersTooSlow); });
    connect(&memoryWatch, &QTimer::timeout, this, [this] {
        if (m_memoryAtStart > 0 && ProcessMemoryInUse() - m_memoryAtStart > MaxHeaderGrowthBytes)
            end(HttpsOutcome::HeadersTooLarge);
    });
    // Emitted once the headers are complete (a proxy's answer to CONNECT
    // comes before them, so the bounds cover it too).
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [&, reply] {
        headers.stop();
        memoryWatch.stop();
        headersArrived(reply);
    });
    connect(reply, &QIODevice::readyRead, &loop, [this, reply] { take(reply); });
    // Emitted as each piece of the body is handed to the socket, and in
    // order before whatever ends the exchange: an end after the last piece
    // finds bodySent true. (Not requestSent: Qt does not say whether that
    // comes after the headers or after the body.)
    connect(reply, &QNetworkReply::uploadProgress, &loop, [this](qint64 sent, qint64 total) {
        if (total > 0 && sent == total)
            m_bodySent = true;
    });
    QTimer cancelGrace;
    cancelGrace.setSingleShot(true);
    connect(&cancelGrace, &QTimer::timeout, this, [this] { end(HttpsOutcome::Cancelled); });

    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    m_loop = &loop;
    m_cancelGrace = &cancelGrace;
    auto restore = qScopeGuard([this] {
        m_loop = nullptr;
        m_cancelGrace = nullptr;
    });
    whole.start(m_limits.timeoutMs);
    headers.start(m_limits.headersDeadlineMs);
    memoryWatch.start(MemoryWatchIntervalMs);
    if (!reply->isFinished())
        loop.exec();
    // The loop ends only by end() or with the reply; anything else is the
    // program closing (exec() refuses to run then).
    if (!reply->isFinished())
        end(HttpsOutcome::Quitting);
    if (m_outcome == HttpsOutcome::Replied)
        take(reply);
}

// The first cause stands; whatever follows from the abort does not replace it.
void HttpsRequest::end(HttpsOutcome outcome)
{
    if (m_outcome == HttpsOutcome::Replied)
        m_outcome = outcome;
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
    if (m_loop)
        m_loop->quit();
}

void HttpsRequest::headersArrived(QNetworkReply *reply)
{
    // A length announced beyond the bound is refused before any of it.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_limits.maxBodyBytes)
        end(HttpsOutcome::BodyTooLarge);
}

// Takes what has arrived into the room reserved for it; past the bound the
// reply is cut off unread.
void HttpsRequest::take(QNetworkReply *reply)
{
    while (m_outcome == HttpsOutcome::Replied && reply->bytesAvailable() > 0) {
        const qsizetype had = m_body.size();
        m_body.resize(had + ReadChunk);
        const qint64 got = reply->read(m_body.data() + had, ReadChunk);
        m_body.resize(had + qMax<qint64>(got, 0));
        if (m_body.size() > m_limits.maxBodyBytes) {
            WipeSecret(m_body);
            end(HttpsOutcome::BodyTooLarge);
        }
        if (got <= 0)
            break;
    }
}

HttpsReply HttpsRequest::collect(QNetworkReply *reply)
{
    HttpsReply result;
    result.outcome = m_outcome;
    result.bodySent = m_bodySent;
    if (m_outcome == HttpsOutcome::Replied) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            // A body the server cut short is given as it came: the caller
            // judges whether it says anything.
            result.status = status.toInt();
            result.headers = reply->rawHeaderPairs();
            result.body.swap(m_body);
        } else {
            result.outcome = outcomeOfError(reply->error());
            result.errorString = reply->errorString();
        }
    }
    WipeSecret(m_body);
    return result;
}

} // namespace orbek
