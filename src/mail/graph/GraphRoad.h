#pragma once

#include "HttpsRequest.h"
#include "MailRoad.h"
#include "OAuthTokenSource.h"
#include "ProxySetting.h"

#include <QUrl>

class QEventLoop;

namespace orbek {

// Where and as whom the Graph road posts the mail.
struct GraphSettings
{
    QUrl graphUrl;                      // GraphUrl: "https://graph.microsoft.com"
    QString mailbox;                    // MakerMailbox: the mailbox the mail is sent as, and to
    OAuthClientCredentials credentials; // the token's; scope is GraphScope
    ProxySetting proxy;                 // the account's Proxy=, for the token and for Graph
};

// The mail posted to Microsoft Graph's sendMail in its MIME form: the very
// bytes the SMTP road would send (quoted-printable, as to a server without
// 8BITMIME), base64, with a client-credentials token of the road's own.
//
// Another road may take the mail only while Graph cannot have it: until the
// whole request body has left. From then on a reply that does not come,
// or a connection that closes, is "may have reached" and nothing is sent
// again: the body goes as a stream Qt cannot send twice.
class GraphRoad : public MailRoad
{
public:
    explicit GraphRoad(const GraphSettings &settings);

    QString name() const override; // "Microsoft Graph (graph.microsoft.com)"
    void deliver(const MailMessage &mail) override;
    void abort() override;

    OAuthTokenSource &tokens() { return m_tokens; }
    // The bounds of the sendMail exchange (DefaultLimits); tests shorten them.
    void setLimits(const HttpsLimits &limits) { m_https.setLimits(limits); }

    // Graph's sendMail may take seconds before it answers; its headers are
    // awaited this long from the start of the request. A reply that has not
    // come by then after the body left is "may have reached", never a
    // plain failure, so the bound is generous; a cancel still waits
    // cancelGraceMs for it.
    static HttpsLimits defaultLimits();
    // The longest Retry-After that is waited for before the one more try.
    static constexpr qint64 MaxRetryAfterSeconds = 10;

    // Why GraphUrl may not be used; empty when it may: https, or plain http
    // to this computer only (the token crosses no network in clear).
    static QString graphUrlProblem(const QUrl &url);
    // The hint after a 403: the permission the app needs.
    static QString accessDeniedHint(const QString &mailbox);

private:
    QString fetchToken();
    // One POST; returns the seconds to wait before one more try, or -1
    // when the mail was accepted. Throws MailRoadError.
    qint64 post(const QByteArray &body, const QString &token, bool mayRetry);
    [[noreturn]] void failWithoutReply(const HttpsReply &reply);
    [[noreturn]] void failOnStatus(const HttpsReply &reply, const QString &token);
    // Waits out Retry-After; false when abort() ended the wait.
    bool waitBeforeRetry(qint64 seconds);
    QUrl sendMailUrl() const;

    GraphSettings m_settings;
    OAuthTokenSource m_tokens;
    HttpsRequest m_https;
    QEventLoop *m_retryWait = nullptr;
    bool m_aborted = false;
};

} // namespace orbek
