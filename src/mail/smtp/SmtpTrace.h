#pragma once

#include "SmtpReply.h"

#include <QDateTime>
#include <QString>

namespace orbek {

// The encrypted channel as it was agreed: for a person checking an account.
struct SmtpTlsDetails
{
    QString protocol;    // "TLS 1.3"
    QString cipher;      // "TLS_AES_256_GCM_SHA384"
    QString subject;     // of the server's certificate
    QString issuer;      // of the server's certificate
    QDateTime expiry;    // of the server's certificate
    QString verifiedFor; // the name the certificate was verified for
};

// Watches an exchange step by step (the account check prints it). What it
// is told never holds a secret: authentication messages come as their
// shown text ("(parola)"), never as sent.
class SmtpTrace
{
public:
    virtual ~SmtpTrace() = default;
    // The server's reply to `sent` (empty for the greeting).
    virtual void exchanged(const QString &sent, const SmtpReply &reply) = 0;
    // TLS is up and the server's certificate verified.
    virtual void encrypted(const SmtpTlsDetails &details) = 0;
    // The client logs in with this mechanism.
    virtual void authenticating(const QString &mechanism) = 0;
};

} // namespace orbek
