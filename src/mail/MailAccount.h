#pragma once

#include "AppException.h"

#include <QString>

namespace orbek {

// The maker's mail account: where orders go and how to log in. Read from an
// INI file, section [MailAccount]; the password never from that file itself.
struct MailAccount
{
    QString makerMailbox;   // MakerMailbox: recipient, Sender, SMTP user name
    QString host;           // MailServerHost without the port
    quint16 port = 25;      // from "host:port" in MailServerHost, else 25
    bool requireTls = false; // RequireTls
    QString caFile;         // CaFile: extra CA certificate(s) for a private server
    QString password;       // from the credential store or PasswordFile
    QString sourceFile;     // the account file that was read
};

// Thrown when the account is missing, incomplete or its password cannot be
// read; the message (Turkish) names the setting and the file looked at.
class MailAccountError : public AppException
{
public:
    using AppException::AppException;
};

// Reads the account: the file named by --account if given, else the
// per-user mail-account.ini in the settings folder, else the system-wide one.
// Throws MailAccountError.
MailAccount LoadMailAccount();
// Same, from one given file.
MailAccount LoadMailAccountFrom(const QString &file);

} // namespace orbek
