#pragma once

#include "HttpsRoad.h"
#include "ProxySetting.h"

#include <QUrl>

namespace orbek {

struct OrderPost;

// Where the maker's order service is and how it is reached.
struct OrderServiceSettings
{
    QUrl url;                  // OrderServiceUrl: "https://siparis.zev.example"
    ProxySetting proxy;        // the account's Proxy=
    QString caFile;            // CaFile's name, for messages only
    QByteArray caCertificates; // CaFile's certificates (PEM)
};

// The order posted to the maker's own order service: the window's entries
// as JSON to {OrderServiceUrl}/v1/orders, with the order's Idempotency-Key
// and no secret at all. The service keeps the order on disk and mails it to
// the maker itself.
//
// The service takes one key's order once however often it is asked, so a
// request that settled nothing (its body left, then a cut, a timeout, a
// 500, 502 or 504; or 409, the same key's first request still being
// written) is asked again with the same key: up to MaxAskAgain times, none
// begun later than AskAgainWithinMs after the first. Only when no answer
// settles it does the box say the order may have reached the maker.
// - 201: taken;
// - 422: refused for good (the e-mail address as the window's own check
//   says it, with the position); no other road, the customer mends it;
// - 429, 503: busy with the wait it names; nothing was taken, so the next
//   road may take the order (unless an earlier request went unanswered).
class OrderServiceRoad : public HttpsRoad
{
public:
    explicit OrderServiceRoad(const OrderServiceSettings &settings);

    // The service takes the order itself, never its mail: refused before
    // anything leaves.
    void deliver(const MailMessage &mail) override;
    // Posts the order (a key of its own when it brings none); returns once
    // the service has it. Throws MailRoadError.
    void deliverOrder(const OrderPost &order);

    static constexpr int MaxAskAgain = 3;
    static constexpr qint64 AskAgainWithinMs = 60 * 1000;
    // The pause before asking again after a lost answer, and after 409.
    static constexpr qint64 LostAnswerPauseSeconds = 1;
    static constexpr qint64 StillAtWorkPauseSeconds = 2;
    // One request's bounds: the service answers within seconds, and three
    // more must fit in the minute.
    static HttpsLimits requestLimits();

    // Why OrderServiceUrl may not be used; empty when it may: https, or
    // plain http to this computer only.
    static QString orderServiceUrlProblem(const QUrl &url);
    // {OrderServiceUrl}/v1/orders, or /healthz: the path put after the
    // URL's own.
    static QUrl serviceEndpoint(const QUrl &serviceUrl, const QString &path);
    // The box's text when no answer settled the order; `lastAnswer` the
    // last request's status (empty when none came).
    static QString outcomeUnknownText(const QString &lastAnswer);

protected:
    QString urlProblem() const override;
    QNetworkRequest sendRequest() const override;
    QByteArray sendBody(const QByteArray &wire) const override;
    bool accepted(const HttpsReply &reply) const override;
    HttpsServiceError serviceError(const QByteArray &body, const SecretForms &sent) const override;
    QString refusalText(int status, const HttpsServiceError &error, const QString &statusText) const override;
    RoadStage refusalStage(int status) const override;
    bool stillAtWork(int status) const override;
    qint64 askAgainAfter(const HttpsUnsettled &last, int askedAgain, qint64 sinceFirstMs) const override;
    [[noreturn]] void failUnsettled(const HttpsUnsettled &last) const override;

private:
    QByteArray m_key; // the running order's
};

// The order's JSON: the exchange's seven strings, and "test": true for a
// test order.
QByteArray OrderServiceJson(const OrderPost &order);

} // namespace orbek
