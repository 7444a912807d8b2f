#pragma once

#include "BearerTokenSource.h"
#include "HeldToken.h"
#include "OAuthTokenRequest.h"
#include "ServiceAccountKey.h"

namespace orbek {

// "https://www.googleapis.com/auth/gmail.send": send mail, nothing else.
extern const char GmailSendScope[];

// What the signed-JWT grant (RFC 7523) of a Google service account asks
// with: the key file's bytes (the account's secret), the mailbox the
// service account acts for, and how the token service is reached.
struct ServiceAccountGrant
{
    QByteArray keyJson;        // the JSON key file; never shown, written or logged
    QString subject;           // MakerMailbox: the JWT's sub
    QString caFile;            // CaFile's name, for messages only
    QByteArray caCertificates; // CaFile's certificates (PEM)
    ProxySetting proxy;        // the account's Proxy=
};

// The Gmail road's token for the program's run, as OAuthTokenSource keeps
// the client-credentials one: asked for when first needed, then held
// (HeldToken). Each request signs a new JWT with the key (iat now, exp an
// hour on) and trades it at the key's token_uri.
class GmailTokenSource : public BearerTokenSource
{
public:
    GmailTokenSource() = default;
    ~GmailTokenSource() override;
    GmailTokenSource(const GmailTokenSource &) = delete;
    GmailTokenSource &operator=(const GmailTokenSource &) = delete;

    // Forgets any held token when the grant differs from the last.
    void setGrant(const ServiceAccountGrant &grant);

    bool needsRequest() const override;
    // The held token, or a new one. Throws OAuthTokenError, with a hint
    // for what a Workspace administrator or the customer can mend (the
    // computer's clock, the domain-wide delegation).
    QString token() override;
    QDateTime expiry() const { return m_held.expiry(); }
    void forget() override { m_held.forget(); }

    OAuthTokenRequest &request() override { return m_request; }
    // The key's service account and token service, read from the grant;
    // the private key is not kept. Throws ServiceAccountKeyError.
    ServiceAccountKey publicPartOfKey() const;

    // The hints after Google's refusals, for the boxes and the account check.
    static QString clockHint(const QDateTime &now);
    static QString delegationHint(const QString &clientId);
    static QString signatureHint();

private:
    ServiceAccountGrant m_grant;
    OAuthTokenRequest m_request;
    HeldToken m_held;
};

} // namespace orbek
