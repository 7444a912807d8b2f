#pragma once

#include "AppException.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace orbek {

// A Google service account's key as its JSON key file carries it. The
// private key is the account's secret: the holder wipes it (Wipe()).
struct ServiceAccountKey
{
    QString clientEmail;      // client_email: the JWT's issuer
    QString clientId;         // client_id: what the Admin console's delegation names
    QString privateKeyId;     // private_key_id: the JWT header's kid
    QByteArray privateKeyPem; // private_key (PEM); never shown, written or logged
    QUrl tokenUri;            // token_uri: where the signed JWT is traded for a token

    void wipe();
};

// A key file that is not a service account's key; the message (Turkish)
// names the field and never quotes key material.
class ServiceAccountKeyError : public AppException
{
public:
    using AppException::AppException;
};

// A key file is a few kilobytes; anything larger is not one.
inline constexpr qsizetype MaxServiceAccountKeyBytes = 64 * 1024;

// Reads Google's JSON key file: "type" must be "service_account", and
// client_email, private_key (PEM) and token_uri (https, or plain http to
// this computer) present. `source` names where the bytes came from in
// messages. Throws ServiceAccountKeyError.
ServiceAccountKey ParseServiceAccountKey(const QByteArray &json, const QString &source);

} // namespace orbek
