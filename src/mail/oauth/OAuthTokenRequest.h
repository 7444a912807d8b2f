#pragma once

#include "HttpsRequest.h"
#include "OAuthToken.h"

#include <QObject>

namespace orbek {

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
    void abort() { m_https.abort(); }
    bool isBusy() const { return m_https.isBusy(); }

    // The longest wait for the whole reply; tests shorten it.
    void setTimeoutMs(int ms);
    // All of the exchange's bounds; tests shorten them.
    void setLimits(const HttpsLimits &limits) { m_https.setLimits(limits); }

    static constexpr int DefaultTimeoutMs = 60 * 1000;

private:
    OAuthToken outcome(const HttpsReply &reply, const OAuthClientCredentials &credentials);

    HttpsRequest m_https;
};

} // namespace orbek
