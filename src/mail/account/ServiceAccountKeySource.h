#pragma once

#include "MailAccount.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orbek {

// Where the Gmail road's secret, a Google service account's JSON key file,
// comes from: ServiceAccountKeyEnciphered (ServiceAccountKeyCipher.h),
// ServiceAccountKeyFile, or the credential store (ServiceAccountKeyStore.h).
// Each is checked to be a service account's key before it is kept. The key
// is handled as bytes and wiped once used, as a password is.

// The key of an account whose SendVia names gmail, from the first of its
// sources that the account names, in the order above. Throws
// MailAccountError naming the source; never quotes key material.
QByteArray ReadServiceAccountKey(const MailAccount &account);

// The key file at `path`, held to PasswordFile's rule (a regular file that
// nobody but this user may read or change, checked on the opened file;
// PrivateFile.h), at most MaxServiceAccountKeyBytes. `accountFile` names
// the account in messages. Throws MailAccountError.
QByteArray ReadServiceAccountKeyFile(const QString &path, const QString &accountFile);

// Throws MailAccountError (`source` and `note` around the reason) when
// `keyJson` is not a service account's key, wiping it then; else gives the
// service account's address (client_email), which is no secret.
QString CheckServiceAccountKey(QByteArray &keyJson, const QString &source, const QString &note = QString());

// For the commands that take a key: the whole of `in`, redirected from the
// key file; a terminal is refused with a text that tells how to redirect,
// naming `command` ("--store-service-account-key"). The address of the
// key's service account goes to `clientEmail`. Throws MailAccountError.
// The caller wipes the result.
QByteArray ReadServiceAccountKeyInput(FILE *in, const QString &command, QString &clientEmail);

} // namespace orbek
