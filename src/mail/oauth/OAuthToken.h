#pragma once

#include "AppException.h"
#include "ProxySetting.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace orbek {

// A token could not be had; the message (Turkish) names the cause.
class OAuthTokenError : public AppException
{
public:
    explicit OAuthTokenError(const QString &message, const QString &serviceError = QString(),
                             const QString &serviceDescription = QString())
        : AppException(message), m_serviceError(serviceError), m_serviceDescription(serviceDescription)
    {}
    // The service's own "error" and "error_description" (RFC 6749 section
    // 5.2) when it refused; empty for any other cause. A caller that knows
    // the service adds a hint by them.
    const QString &serviceError() const { return m_serviceError; }
    const QString &serviceDescription() const { return m_serviceDescription; }

private:
    QString m_serviceError;
    QString m_serviceDescription;
};

// What the client-credentials grant asks with (RFC 6749 section 4.4).
struct OAuthClientCredentials
{
    QUrl tokenUrl;
    QString clientId;
    QString clientSecret;      // the account's secret; never shown
    QString scope;             // empty: not sent
    QString caFile;            // CaFile's name, for messages only: it is not read again
    QByteArray caCertificates; // CaFile's certificates (PEM), read with the account; empty: none
    ProxySetting proxy;        // the account's Proxy=: the request goes as every HTTPS request does
};

// What the service issued.
struct OAuthToken
{
    QString accessToken;         // never shown, written or logged
    qint64 expiresInSeconds = 0; // 0: not said; good for the send at hand only
};

// RFC 7523 section 2.1: a signed JWT traded for a token.
inline constexpr char JwtBearerGrantType[] = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// The service's reply is never read beyond this: a token reply is a few
// kilobytes, and a larger one is not one.
inline constexpr qint64 MaxTokenReplyBytes = 64 * 1024;

// Why a token may not be asked for at `url`; empty when it may: https, or
// plain http to this computer only (the secret crosses no network in clear).
QString TokenUrlProblem(const QUrl &url);
// The same rule for any address a secret goes to: `example` shows a good
// address, `whatCrosses` names what would cross the network in clear.
QString SecretUrlProblem(const QUrl &url, const QString &example, const QString &whatCrosses);

// "Oturum anahtarı alınamadı: ", before every OAuthTokenError's cause.
QString TokenErrorPrefix();

class SecretForms;

// Reads the service's answer (RFC 6749 sections 5.1 and 5.2): a token, or
// the service's own error. Throws OAuthTokenError; `sent` (the forms of the
// client secret) is cut out of every text of the service that it quotes.
OAuthToken ParseTokenReply(int httpStatus, const QByteArray &body, const SecretForms *sent = nullptr);

} // namespace orbek
