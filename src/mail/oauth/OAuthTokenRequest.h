#pragma once

#include "OAuthToken.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

class QEventLoop;
class QNetworkReply;

namespace orbek {

class SecretForms;

// Asks a token service for a client-credentials token: one POST over
// HTTP/1.1, the certificate verified against the system's trust store and
// CaFile, no redirect followed, the reply read up to MaxTokenReplyBytes
// and no further. The wait runs a nested event loop, so the windows stay
// live and abort() (the send's cancel) ends it.
class OAuthTokenRequest : public QObject
{
    Q_OBJECT
public:
    explicit OAuthTokenRequest(QObject *parent = nullptr);
    ~OAuthTokenRequest() override;

    // Throws OAuthTokenError: the service unreachable or silent, its own
    // error, a reply that is no token, a redirect, a reply too large, the
    // user's cancel.
    OAuthToken fetch(const OAuthClientCredentials &credentials);
    void abort();
    bool isBusy() const { return m_loop != nullptr; }

    // The longest wait for the whole reply; tests shorten it.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    static constexpr int DefaultTimeoutMs = 60 * 1000;

private:
    QNetworkReply *post(const OAuthClientCredentials &credentials, QByteArray &body);
    void waitForReply(QNetworkReply *reply);
    void take(QNetworkReply *reply);
    OAuthToken outcome(QNetworkReply *reply, const QUrl &url, const SecretForms &sent);

    QNetworkAccessManager m_manager;
    QEventLoop *m_loop = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_aborted = false;
    int m_timeoutMs = DefaultTimeoutMs;
};

} // namespace orbek
