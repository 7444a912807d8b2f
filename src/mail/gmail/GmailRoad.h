#pragma once

#include "GmailTokenSource.h"
#include "HttpsRequest.h"
#include "MailRoad.h"

#include <QUrl>

namespace orbek {

// Where and as whom the Gmail road sends the mail.
struct GmailSettings
{
    QUrl apiUrl;               // GmailApiUrl: "https://gmail.googleapis.com"
    ServiceAccountGrant grant; // the service account, MakerMailbox as its subject, CaFile, Proxy
};

// The mail sent with the Gmail API's users.messages.send: {"raw": ...},
// the base64url of the very bytes the SMTP road would send, as the
// mailbox the service account acts for (domain-wide delegation), with a
// token of the gmail.send scope alone: the key can send and do nothing
// else with the mailbox.
//
// As on every road, another road may take the mail only until the whole
// request body has left; from then on a reply that does not come is "may
// have reached", and nothing is sent again.
class GmailRoad : public MailRoad
{
public:
    explicit GmailRoad(const GmailSettings &settings);

    QString name() const override; // "Gmail API (gmail.googleapis.com)"
    void deliver(const MailMessage &mail) override;
    void abort() override;

    GmailTokenSource &tokens() { return m_tokens; }
    // The bounds of the send request (defaultLimits()); tests shorten them.
    void setLimits(const HttpsLimits &limits) { m_https.setLimits(limits); }
    static HttpsLimits defaultLimits();

    // Why GmailApiUrl may not be used; empty when it may: https, or plain
    // http to this computer only.
    static QString apiUrlProblem(const QUrl &url);

private:
    QString fetchToken();
    void post(const QByteArray &body, const QString &token);
    [[noreturn]] void failWithoutReply(const HttpsReply &reply);
    [[noreturn]] void failOnStatus(const HttpsReply &reply, const QString &token);
    QUrl sendUrl() const;
    QString clientIdOfKey() const;

    GmailSettings m_settings;
    GmailTokenSource m_tokens;
    HttpsRequest m_https;
    bool m_aborted = false;
};

} // namespace orbek
