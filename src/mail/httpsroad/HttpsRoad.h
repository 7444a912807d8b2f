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
// Another road may take the mail only until the whole body has left: the
// body goes as a stream that cannot be sent twice.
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
    // The longest Retry-After of a 429 or 503 that is waited for before one
    // more try; -1 when the road never waits.
    virtual qint64 maxRetryAfterSeconds() const { return -1; }

private:
    QString fetchToken();
    // One POST; returns the seconds to wait before one more try, or -1
    // when the mail was accepted. Throws MailRoadError.
    qint64 post(const QByteArray &body, const QString &token, bool mayRetry);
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
