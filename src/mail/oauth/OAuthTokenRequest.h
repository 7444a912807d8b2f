#pragma once

#include "HttpsRequest.h"
#include "OAuthToken.h"

#include <QObject>

namespace orbek {

class SecretForms;

// Asks a token service for a client-credentials token: one POST made as
// every HTTPS request of the program is (HttpsRequest: HTTP/1.1, the
// certificate verified against the system's trust store and CaFile, no
// redirect followed, the reply bounded), the reply read up to
// MaxTokenReplyBytes and no further. The wait runs a nested event loop, so
// the windows stay live and abort() (the send's cancel) ends it.
class OAuthTokenRequest : public QObject
{
    Q_OBJECT
public:
    explicit OAuthTokenRequest(QObject *parent = nullptr);

    // Throws OAuthTokenError: the service unreachable or silent, its own
    // error, a reply that is no token, a redirect, a reply too large, the
    // user's cancel.
    OAuthToken fetch(const OAuthClientCredentials &credentials);
    // The JWT-bearer grant (RFC 7523 section 2.1): `assertion`, a signed
    // JWT, traded at `where.tokenUrl` (a key file's token_uri) under the
    // same rules; `where`'s client id and secret are not sent. `urlSetting`
    // names where the URL was written, in the accusative, for the text of
    // a redirect ("anahtar dosyasındaki token_uri'yi"). Throws
    // OAuthTokenError.
    OAuthToken fetchWithAssertion(const OAuthClientCredentials &where, const QByteArray &assertion,
                                  const QString &urlSetting);
    void abort() { m_https.abort(); }
    bool isBusy() const { return m_https.isBusy(); }

    // The longest wait for the whole reply; tests shorten it.
    void setTimeoutMs(int ms);
    // All of the exchange's bounds; tests shorten them.
    void setLimits(const HttpsLimits &limits) { m_https.setLimits(limits); }

    static constexpr int DefaultTimeoutMs = 60 * 1000;

private:
    // Posts the form to where.tokenUrl; `sent` is what the form gave away,
    // cut from the service's texts.
    OAuthToken post(const OAuthClientCredentials &where, const QByteArray &form, const SecretForms &sent,
                    const QString &urlSetting);
    OAuthToken outcome(const HttpsReply &reply, const OAuthClientCredentials &where, const SecretForms &sent,
                       const QString &urlSetting);

    HttpsRequest m_https;
};

} // namespace orbek
