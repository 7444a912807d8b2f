#pragma once

#include "HttpsRoad.h"
#include "OAuthTokenSource.h"
#include "ProxySetting.h"

#include <QUrl>

namespace orbek {

// Where and as whom the Graph road posts the mail.
struct GraphSettings
{
    QUrl graphUrl;                      // GraphUrl: "https://graph.microsoft.com"
    QString mailbox;                    // MakerMailbox: the mailbox the mail is sent as, and to
    OAuthClientCredentials credentials; // the token's; scope is GraphScope
    ProxySetting proxy;                 // the account's Proxy=, for the token and for Graph
};

// The mail posted to Microsoft Graph's sendMail in its MIME form, base64
// (HttpsRoad), with a client-credentials token of the road's own. A 429 or
// 503 that names a short wait is waited out once.
class GraphRoad : public HttpsRoad
{
public:
    explicit GraphRoad(const GraphSettings &settings);

    OAuthTokenSource &tokens() { return m_tokens; }

    // The longest Retry-After that is waited for before the one more try.
    static constexpr qint64 MaxRetryAfterSeconds = 10;

    // Why GraphUrl may not be used; empty when it may: https, or plain http
    // to this computer only (the token crosses no network in clear).
    static QString graphUrlProblem(const QUrl &url);
    // The hint after a 403: the permission the app needs.
    static QString accessDeniedHint(const QString &mailbox);

protected:
    QString urlProblem() const override;
    QNetworkRequest sendRequest() const override;
    QByteArray sendBody(const QByteArray &wire) const override;
    HttpsServiceError serviceError(const QByteArray &body, const SecretForms &sent) const override;
    QString refusalHint(int status, const HttpsServiceError &error) const override;
    qint64 maxRetryAfterSeconds() const override { return MaxRetryAfterSeconds; }

private:
    QString m_mailbox;
    OAuthTokenSource m_tokens;
};

} // namespace orbek
