#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>

class QEventLoop;
class QTimer;
class QNetworkRequest;

namespace orbek {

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
    Unreachable,     // no reply: the name, the connection, TLS (errorString says which)
    BodyTooLarge,    // the body went beyond maxBodyBytes, or announced that it would
    HeadersTooLarge, // the headers, still not complete, took more than MaxHeaderGrowthBytes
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
    int status = 0;                              // the HTTP status; 0 when none came
    QList<QNetworkReply::RawHeaderPair> headers; // as they came
    QByteArray body;                             // up to maxBodyBytes; may hold a secret: the caller wipes it
    QString errorString;                         // Unreachable, ProxyUnreachable: Qt's words for the cause
    // True once the whole request body was handed to the network: from
    // then on the server may have acted on the request even when no reply
    // came. False: the server cannot have had all of it.
    bool bodySent = false;

    // The value of the first header of that name (any case); empty if none.
    QByteArray header(const QByteArray &name) const;
};

// One POST as every HTTPS request of the program makes it: HTTP/1.1 only
// (Qt 6.4's HTTP/2 has flaws that were fixed only later), no redirect
// followed, no cookies, no cache, no credentials offered to anyone who asks;
// the server verified against the system's trust store plus CaFile.
//
// The reply is bounded: Qt 6.4 keeps header lines without any limit, so
// while the headers are incomplete a deadline runs and the program's memory
// is watched; the body is read up to maxBodyBytes and no further; the whole
// exchange has a time limit. The wait runs a nested event loop, so the
// windows stay live and abort() (the user's cancel) ends it.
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
    // A proxy's request for a login is given nothing by this class; where
    // Qt answers it with the user's own Windows login (NTLM, Negotiate) it
    // does so on its own, and that is left to it.
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    const QNetworkProxy &proxy() const { return m_proxy; }

    // Sends body to request's URL and returns when the exchange has ended,
    // however it ended. Qt's copy of the body is gone by then, so the caller
    // may wipe its own. Not while another exchange runs (isBusy()).
    //
    // Qt's HTTP/1.1 client sends a request again, a POST too, when its
    // connection closes before the reply begins; post() lets it (a second
    // token request does no harm).
    HttpsReply post(QNetworkRequest request, const QByteArray &body);
    // The same for a request that must never reach the server twice (an
    // order): Qt is given the body as a stream it cannot read again, so
    // that where it would send it anew the exchange ends instead
    // (HttpsReply::bodySent then tells whether the server may have it). The
    // request goes on a connection of its own, never on one kept from
    // before that the server may have closed meanwhile.
    HttpsReply postOnce(QNetworkRequest request, const QByteArray &body);
    // Ends the running exchange as Cancelled; nothing when none runs. Once
    // the whole body has left, the reply is still awaited for
    // cancelGraceMs.
    void abort();
    bool isBusy() const { return m_loop != nullptr; }

    // While the headers are incomplete, how much the program's memory may
    // grow before the reply is given up. Measured: a service that sends
    // header lines without end over loopback TLS grows Qt 6.4's reader by
    // some 40 MB each second, so a deadline alone would let it take
    // hundreds of megabytes; an honest exchange takes a few.
    static constexpr qint64 MaxHeaderGrowthBytes = 32 * 1024 * 1024;
    // How often that growth is looked at.
    static constexpr int MemoryWatchIntervalMs = 20;

private:
    HttpsReply exchange(QNetworkRequest request, const QByteArray &body, bool once);
    void wait(QNetworkReply *reply);
    void end(HttpsOutcome outcome);
    void take(QNetworkReply *reply);
    void headersArrived(QNetworkReply *reply);
    HttpsReply collect(QNetworkReply *reply);

    QNetworkAccessManager m_manager;
    HttpsLimits m_limits;
    QByteArray m_caCertificates;
    QEventLoop *m_loop = nullptr;
    QPointer<QNetworkReply> m_reply;
    QNetworkProxy m_proxy{QNetworkProxy::NoProxy};
    HttpsOutcome m_outcome = HttpsOutcome::Replied;
    bool m_bodySent = false;
    QTimer *m_cancelGrace = nullptr; // while an exchange runs
    qint64 m_memoryAtStart = 0;
    QByteArray m_body;
};

} // namespace orbek
