#pragma once

#include "MailAccount.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orbek {

// A secret of the maker's account as the maker's own account file carries
// it in the package (PasswordEnciphered, ServiceAccountKeyEnciphered):
// enciphered with AES-256-GCM under a key built into the program
// (BuiltInKey.h), written as a version tag and base64 of nonce, ciphertext
// and tag. Each value is bound to its kind and to where the secret goes, so
// that copied into an account for another mailbox, server or token service
// it does not open, nor does a value of one kind open as the other.
//
// This keeps the secret from casual reading of the file and of the
// package. It does not keep it from someone who takes the program apart:
// the key is in the program. The account should therefore be one that can
// only deliver to the maker's mailbox.
//
// The mail password is "v2:" (or "v3:", "v4:"). A "v2:" value is bound to
// the account's MakerMailbox and MailServerHost (with its port), so that
// nobody can send the maker's password to a server of their own with it.
// An account with OAuthTokenUrl sends its secret, the client secret, to
// that URL, and the token it earns to the road that uses it. With the SMTP
// road the token goes to MailServerHost: its "v3:" value binds mailbox,
// server, port, OAuthTokenUrl and OAuthClientId. Without it (the Graph
// road, and perhaps Gmail, which uses no secret) there may be no server at
// all: its "v4:" value binds mailbox, OAuthTokenUrl, OAuthClientId, the
// roads that use the secret, and GraphUrl and GraphScope. "v1:" values
// (bound to no account) made by earlier builds are still read for password
// accounts, as are "v2:" values; an OAuth account takes only "v3:" or
// "v4:", since an older value binds no token URL. An OAuth account with the
// SMTP road takes only "v3:"; one without takes "v4:", and the "v3:" values
// made for it while MailServerHost was still required, as long as it names
// that server.
//
// A Google service account's JSON key is "k1:", bound to the account's
// MakerMailbox, the mailbox the service account acts for.

// The value for `secret` (the password's UTF-8, or the key file's bytes) of
// `kind`: "v2:" for a password account, for an OAuth account "v3:" with the
// SMTP road, "v4:" without; "k1:" for a key. Throws MailAccountError.
QString EncipherSecret(SecretKind kind, const QByteArray &secret, const MailAccount &account);

// The secret's bytes, or MailAccountError when the value is not one this
// program made for `kind`, was made for another mailbox, server or token
// service, is of a form that does not bind this account's token service,
// or has been changed since (the tag does not match): a garbled secret is
// never handed on. The caller checks the bytes and wipes them.
QByteArray DecipherSecret(SecretKind kind, const QString &enciphered, const MailAccount &account);

// The password's value, as EncipherSecret makes it.
QString EncipherMailPassword(const QString &password, const MailAccount &account);
// The password, also refused when it is empty or not UTF-8 text.
QString DecipherMailPassword(const QString &enciphered, const MailAccount &account);
// The key's value, as EncipherSecret makes it.
QString EncipherServiceAccountKey(const QByteArray &keyJson, const MailAccount &account);
// The key file's bytes; the caller checks them (ParseServiceAccountKey)
// and wipes them.
QByteArray DecipherServiceAccountKey(const QString &enciphered, const MailAccount &account);

// "orbek --encipher-mail-password [--account FILE]": takes what the value
// binds (ReadMailAccountAddress) from `accountFile` when one is named, else
// asks for mailbox and server on err and reads them from in (a password
// account: an OAuth account needs its file); then reads the secret (without
// echo from a terminal, one line from a pipe) and prints one line
// "PasswordEnciphered=..." on out for the maker's account file. An account
// whose only road is gmail, which reads no password, is refused. Returns
// the exit code: 0 printed, 1 not.
int RunEncipherMailPassword(const QString &accountFile, FILE *in, FILE *out, FILE *err);

// "orbek --encipher-service-account-key --account FILE": takes MakerMailbox
// from `accountFile` (required: the value is bound to it), reads the JSON
// key from in (redirected from the key file; a terminal is refused), checks
// it and prints one line "ServiceAccountKeyEnciphered=k1:..." on out for
// the maker's account file, and on err the service account and mailbox it
// is for. Never writes key material anywhere else. Returns the exit code:
// 0 printed, 1 not.
int RunEncipherServiceAccountKey(const QString &accountFile, FILE *in, FILE *out, FILE *err);

} // namespace orbek
