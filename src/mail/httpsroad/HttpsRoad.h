#pragma once

#include "BearerTokenSource.h"
#include "HttpsRequest.h"
#include "HttpsRoadFailure.h"
#include "MailRoad.h"
#include "ProxySetting.h"

#include <QNetworkRequest>
#include <QUrl>

class QEventLoop;

namespace orbek {

class SecretForms;

// Where a road's HTTPS service is and how it is reached, as the account
// says it.
struct HttpsRoadService
{
    QUrl url;                  // the account's URL setting: GraphUrl, GmailApiUrl
    ProxySetting proxy;        // the account's Proxy=
    QString caFile;            // CaFile's name, for messages only
    QByteArray caCertificates; // CaFile's certificates (PEM)
};

// A service's own words in a reply that refused the mail: its code
// ("ErrorAccessDenied", "PERMISSION_DENIED") and its message, read for a
// box. Both empty when the body is not the service's (a proxy's page).
struct HttpsServiceError
{
    QString code;
    QString message;
};

// What became of a request that settled nothing: its body went out and
// then no answer came (a cut, a timeout), the service failed in a way that
// does not say whether it acted (a 5xx), said yes in a way the road does not
// take, or said it is still at work on the same request (the road's
// stillAtWork()). Also any answer but a settling one to a request asked
// again after such a one.
struct HttpsUnsettled
{
    int status = 0;     // 0: no answer came
    QString statusText; // HttpsStatusText of the answer, when one came
};

// The mail posted to an HTTPS API as every such road posts it: the very
// bytes the SMTP road would send (quoted-printable, as to a server without
// 8BITMIME) in the road's body, with the road's bearer token when it has
// one. A reply is read in stages, alike for every road:
// - no reply: "may have reached" once the whole body left, else not
//   reached (FailHttpsRoadWithoutReply);
// - accepted (a 2xx, or what the road takes for one): delivered;
// - a 3xx: not followed, the token would go along;
// - a 429 or 503: waited out once when the road waits and the service
//   named a short enough time, else busy, nothing accepted;
// - a 5xx, or a 2xx the road does not take for accepted: as good as no
//   answer, "may have reached";
// - any other: refused, with the road's hint; a 401 drops the token.
// A request that settled nothing is asked again only by a road whose
// service keeps one request from acting twice (askAgainAfter()); the mail
// roads' services do not, so for them it ends there. Another road may take
// the mail only until the whole body has left: the body goes as a stream
// that cannot be sent twice.
//
// A road gives only what differs: its names and URL, its request and body,
// its reading of the service's error, and its hints.
class HttpsRoad : public MailRoad
{
public:
    QString name() const override; // "Microsoft Graph (graph.microsoft.com)"
    void deliver(const MailMessage &mail) override;
    void abort() override;

    // The bounds of the send request (defaultLimits()); tests shorten them.
    void setLimits(const HttpsLimits &limits) { m_https.setLimits(limits); }
    static HttpsLimits defaultLimits() { return HttpsRoadLimits(); }

protected:
    // `tokens` (the road's own, or none) must outlive the road's deliver().
    HttpsRoad(const HttpsRoadNames &names, const HttpsRoadService &service, BearerTokenSource *tokens);

    const QUrl &serviceUrl() const { return m_service.url; }
    const HttpsRoadNames &names() const { return m_names; }

    // The start of every delivery: refused while one runs, or when the URL
    // may not be used. Throws MailRoadError.
    void startDelivery();
    // Posts `body` (the road's token with it, when it has one) and reads
    // the replies as above, asking again while the road says so. Returns
    // once the service took it; throws MailRoadError.
    void deliverBody(const QByteArray &body, const QString &token = QString());

    // Why the service's URL may not be used, empty when it may; the box
    // names the URL's setting (HttpsRoadNames::urlKey) in front of it.
    virtual QString urlProblem() const = 0;
    // The request to post: its URL and Content-Type, and any header of the
    // road's own. Accept and Authorization are added to it.
    virtual QNetworkRequest sendRequest() const = 0;
    // The body that carries the mail's wire form. Both are wiped after the
    // send.
    virtual QByteArray sendBody(const QByteArray &wire) const = 0;
    // Whether a reply with a 2xx status took the mail. Any 2xx by default.
    virtual bool accepted(const HttpsReply &reply) const;
    // The service's own words in a reply that did not take the mail,
    // without what was sent (`sent`: the token).
    virtual HttpsServiceError serviceError(const QByteArray &body, const SecretForms &sent) const = 0;
    // What the customer or the maker can mend after the service refused the
    // mail with `status`; empty when nothing is known.
    virtual QString refusalHint(int status, const HttpsServiceError &error) const;
    // The box's text for a refusal; by default "<name> siparişi reddetti
    // (<statusText>)" and the hint.
    virtual QString refusalText(int status, const HttpsServiceError &error, const QString &statusText) const;
    // How far a refusal got: NotHandedOver by default (another road may
    // take the mail); Refused for one that settles the order for good.
    virtual RoadStage refusalStage(int status) const;
    // The longest Retry-After of a 429 or 503 that is waited for before one
    // more try; -1 when the road never waits.
    virtual qint64 maxRetryAfterSeconds() const { return -1; }
    // A status by which the service says it is still at work on this very
    // request: settled by asking again. None by default.
    virtual bool stillAtWork(int status) const;
    // After a request that settled nothing: the seconds to wait before it
    // is asked again, the same body with the same headers, or -1 to stop.
    // `askedAgain` counts the times it was asked again so far, `sinceFirstMs`
    // the time since the first request began. By default never: asked
    // again, a mail could arrive twice.
    virtual qint64 askAgainAfter(const HttpsUnsettled &last, int askedAgain, qint64 sinceFirstMs) const;
    // The failure once a request that settled nothing is not asked again:
    // by default "may have reached" (OutcomeUnknownText, or the service's
    // error for an answer that came).
    [[noreturn]] virtual void failUnsettled(const HttpsUnsettled &last) const;

private:
    QString fetchToken();
    // What one POST settled.
    struct Answer
    {
        enum Kind { Accepted, WaitThenRetry, Unsettled } kind = Accepted;
        qint64 waitSeconds = 0;   // WaitThenRetry
        HttpsUnsettled unsettled; // Unsettled
    };
    // One POST; throws MailRoadError for what settles as a failure.
    // `mayWait`: a 429 or 503 may be waited out; `askedBefore`: an earlier
    // request with this body settled nothing.
    Answer post(const QByteArray &body, const QString &token, bool mayWait, bool askedBefore);
    // Waits out Retry-After; false when abort() ended the wait.
    bool waitBeforeRetry(qint64 seconds);

    HttpsRoadNames m_names;
    HttpsRoadService m_service;
    BearerTokenSource *m_tokens;
    HttpsRequest m_https;
    QEventLoop *m_retryWait = nullptr;
    bool m_aborted = false;
};

} // namespace orbek
