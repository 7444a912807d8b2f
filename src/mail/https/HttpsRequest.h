#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QString>

class QEventLoop;
class QNetworkRequest;
class QSslSocket;
class QTimer;

namespace orbek {

class HttpReplyReader;

// How long and how much one exchange may take. Tests shorten them.
struct HttpsLimits
{
    qint64 maxBodyBytes = 64 * 1024;   // the reply's body is never read beyond this
    int headersDeadlineMs = 15 * 1000; // from the start until the reply's headers are all in
    int timeoutMs = 60 * 1000;         // the whole exchange
    // A cancel after the whole request body has left: how long its reply is
    // still awaited (0: none), so that a service that took the request can
    // still say so rather than leave the outcome unknown.
    int cancelGraceMs = 0;
};

// How an exchange ended. Only Replied carries a reply; each other outcome
// names the bound or the cause that ended it.
enum class HttpsOutcome {
    Replied,
    Unreachable,     // no reply: the name, the connection, TLS, a reply that is not HTTP (errorString says which)
    BodyTooLarge,    // the body went beyond maxBodyBytes, or announced that it would
    HeadersTooLarge, // the headers (interim answers' too) beyond the reader's bound, or memory beyond MaxHeaderGrowthBytes
    HeadersTooSlow,  // the headers were not complete within headersDeadlineMs
    TimedOut,        // the reply was not complete within timeoutMs
    Cancelled,       // abort()
    Quitting,        // the program is closing and its event loop no longer runs
    NoCaCertificate, // the CaFile text given holds no certificate
    ProxyRefused,    // the proxy asked for a login (407) that nobody gave
    ProxyUnreachable // the proxy could not be reached or closed the tunnel (errorString says which)
};

struct HttpsReply
{
    HttpsOutcome outcome = HttpsOutcome::Unreachable;
    int status = 0;                               // the HTTP status; 0 when none came
    QList<QPair<QByteArray, QByteArray>> headers; // the final reply's, as they came
    QByteArray body;                              // up to maxBodyBytes; may hold a secret: the caller wipes it
    QString errorString;                          // Unreachable, ProxyUnreachable: Qt's words for the cause
    // True once the whole request body was handed to the network: from
    // then on the server may have acted on the request even when no reply
    // came. False: the server cannot have had all of it.
    bool bodySent = false;

    // The value of the first header of that name (any case); empty if none.
    QByteArray header(const QByteArray &name) const;
};

// One POST (or GET) as every HTTPS request of the program makes it: HTTP/1.1 on a
// connection of its own that closes with the reply, so a request is never
// sent twice (Qt's own HTTP client would send a POST again on a connection
// closed before the reply began, and two copies of an order are worse than
// one answer lost); no redirect followed, no cookies, no cache, no
// credentials offered to anyone who asks; the server verified against the
// system's trust store plus CaFile.
//
// The connection is a socket in this thread, so every bound ends it at
// once and nothing reads on behind the program's back. The reply is read
// by HttpReplyReader, bounded to its end: interim answers (1xx) passed
// over, headers and what waits to be parsed limited, the body read up to
// maxBodyBytes and no further. Until the headers are whole a deadline
// runs; for the whole exchange a time limit, and a watch on the program's
// memory (a proxy's answer to CONNECT is read by Qt, unbounded). The wait
// runs a nested event loop, so the windows stay live and abort() (the
// user's cancel) ends it.
//
// Whoever builds the request (its URL, its headers) decides what may be
// sent where; this class decides how it travels.
class HttpsRequest : public QObject
{
    Q_OBJECT
public:
    explicit HttpsRequest(QObject *parent = nullptr);
    ~HttpsRequest() override;

    void setLimits(const HttpsLimits &limits) { m_limits = limits; }
    const HttpsLimits &limits() const { return m_limits; }
    // CaFile's certificates (PEM) as read with the account; empty: the
    // system's trust store alone.
    void setCaCertificates(const QByteArray &pem) { m_caCertificates = pem; }
    // The proxy the next exchanges go through (ProxyFor); NoProxy: direct.
    // A proxy's request for a login is given nothing by this class.
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    const QNetworkProxy &proxy() const { return m_proxy; }

    // Sends body to the request's URL with the request's headers (a header
    // holding a line break is refused: it would make a second header) and
    // returns when the exchange has ended, however it ended. The caller may
    // wipe its copies then. Not while another exchange runs (isBusy()).
    HttpsReply post(const QNetworkRequest &request, const QByteArray &body);
    // The same for a GET without a body (a service's health check).
    HttpsReply get(const QNetworkRequest &request);
    // Ends the running exchange as Cancelled; nothing when none runs. Once
    // the whole body has left, the reply is still awaited for
    // cancelGraceMs.
    void abort();
    bool isBusy() const { return m_loop != nullptr; }

    // How much the program's memory may grow during an exchange before the
    // reply is given up. Measured: a proxy that answers CONNECT with header
    // lines without end over loopback grows Qt's reader by some 40 MB each
    // second; an honest exchange takes a few.
    static constexpr qint64 MaxHeaderGrowthBytes = 32 * 1024 * 1024;
    // How often that growth is looked at.
    static constexpr int MemoryWatchIntervalMs = 20;

private:
    HttpsReply exchange(const QByteArray &method, const QNetworkRequest &request, const QByteArray &body);
    void readReply(HttpReplyReader &reader);
    void settleAtEnd(HttpReplyReader &reader);
    void failOnSocketError(const QString &host);
    void end(HttpsOutcome outcome, const QString &errorString = QString());

    HttpsLimits m_limits;
    QByteArray m_caCertificates;
    QNetworkProxy m_proxy{QNetworkProxy::NoProxy};
    QEventLoop *m_loop = nullptr;
    QSslSocket *m_socket = nullptr; // while an exchange runs
    QTimer *m_cancelGrace = nullptr;
    HttpsOutcome m_outcome = HttpsOutcome::Replied;
    QString m_errorString;
    bool m_bodySent = false;
};

} // namespace orbek
