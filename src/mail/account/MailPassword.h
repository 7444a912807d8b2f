#pragma once

#include "MailAccount.h"

#include <QString>

namespace orbek {

// Where the account's password comes from: the file PasswordFile names, or
// the operating system's credential store (MailPasswordStore.h); the Gmail
// road's key comes from ServiceAccountKeySource.h.

// The password on the first line of `path`, a file that only this user may
// read (checked on the opened file; PrivateFile.h). `accountFile`
// names the account in messages. Throws MailAccountError; its message never
// holds the password.
QString ReadPasswordFile(const QString &path, const QString &accountFile);

// Reads the account from one file: its settings, then the password from
// PasswordEnciphered, PasswordFile or the credential store (none when
// Authenticate=false, or when gmail is the only road), and when SendVia
// names gmail the service account's key (ServiceAccountKeySource.h).
// Throws MailAccountError.
MailAccount LoadMailAccountFrom(const QString &file);

} // namespace orbek
