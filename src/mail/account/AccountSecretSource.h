#pragma once

#include "MailAccount.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orbek {

// Where the account's secrets come from. Each kind comes from the first of
// its three sources that the account names:
// - its enciphered value (PasswordEnciphered, ServiceAccountKeyEnciphered;
//   AccountSecretCipher.h),
// - a file that only this user may read (PasswordFile: the password on its
//   first line; ServiceAccountKeyFile: the key file itself), checked on the
//   opened file (PrivateFile.h),
// - the operating system's credential store (AccountSecretStore.h).
// A password is checked to be UTF-8 text and not empty, a key to be a
// service account's key, before it is kept. A secret is handled as bytes
// and wiped once used.

// The secret of `kind` (the password's UTF-8, the key file's bytes) from
// the first of the account's sources for it. Throws MailAccountError
// naming the source; never quotes the secret. The caller wipes the bytes.
QByteArray ReadAccountSecret(SecretKind kind, const MailAccount &account);

// The file source of `kind` at `path`: a regular file that nobody but this
// user may read or change, checked on the opened file; for the password at
// most MaxPasswordBytes on its first line, for the key at most
// MaxServiceAccountKeyBytes. `accountFile` names the account in messages.
// Throws MailAccountError; its message never holds the secret.
QByteArray ReadSecretFile(SecretKind kind, const QString &path, const QString &accountFile);
// The same as the kinds are held: the password as text, the key as bytes.
QString ReadPasswordFile(const QString &path, const QString &accountFile);
QByteArray ReadServiceAccountKeyFile(const QString &path, const QString &accountFile);

// Files that, where one exists, give its kind of secret before any source
// the account names (the order service's systemd credentials), read as
// PasswordFile and ServiceAccountKeyFile are. Empty: none.
struct SecretFilesFirst
{
    QString password;
    QString serviceAccountKey;
};

// Reads the account from one file: its settings, then the password (none
// when Authenticate=false, or when gmail is the only road), and when
// SendVia names gmail the service account's key. Throws MailAccountError.
MailAccount LoadMailAccountFrom(const QString &file, const SecretFilesFirst &first = {});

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
