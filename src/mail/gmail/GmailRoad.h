#pragma once

#include "GmailTokenSource.h"
#include "HttpsRoad.h"

#include <QUrl>

namespace orbek {

// Where and as whom the Gmail road sends the mail.
struct GmailSettings
{
    QUrl apiUrl;               // GmailApiUrl: "https://gmail.googleapis.com"
    ServiceAccountGrant grant; // the service account, MakerMailbox as its subject, CaFile, Proxy
};

// The mail sent with the Gmail API's users.messages.send: {"raw": ...},
// the base64url of the message (HttpsRoad), as the mailbox the service
// account acts for (domain-wide delegation), with a token of the
// gmail.send scope alone: the key can send and do nothing else with the
// mailbox. Only a reply that names the sent message took the mail; a 429
// or 503 is never waited out.
class GmailRoad : public HttpsRoad
{
public:
    explicit GmailRoad(const GmailSettings &settings);

    GmailTokenSource &tokens() { return m_tokens; }

    // Why GmailApiUrl may not be used; empty when it may: https, or plain
    // http to this computer only.
    static QString apiUrlProblem(const QUrl &url);

protected:
    QString urlProblem() const override;
    QNetworkRequest sendRequest() const override;
    QByteArray sendBody(const QByteArray &wire) const override;
    bool accepted(const HttpsReply &reply) const override;
    HttpsServiceError serviceError(const QByteArray &body, const SecretForms &sent) const override;
    QString refusalHint(int status, const HttpsServiceError &error) const override;

private:
    QString clientIdOfKey() const;

    // Holds the key's only share, which it wipes.
    GmailTokenSource m_tokens;
};

} // namespace orbek
