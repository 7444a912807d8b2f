#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace orbek {

struct MailAccount;

// A Google service account's JSON key as the maker's own account file
// carries it in the package (ServiceAccountKeyEnciphered): enciphered with
// AES-256-GCM under the key built into the program, as PasswordEnciphered
// is, written "k1:" and base64 of nonce, ciphertext and tag. The value is
// bound to the account's MakerMailbox, the mailbox the service account
// acts for, and to being a service account's key: copied into an account
// for another mailbox it does not open, and neither does a password value
// open as a key nor a key value as a password. It keeps the key from
// casual reading, not from someone who takes the program apart (see
// PasswordCipher.h).

// "k1:..." for the account's mailbox. Throws MailAccountError.
QString EncipherServiceAccountKey(const QByteArray &keyJson, const MailAccount &account);

// The key file's bytes, or MailAccountError when the value is not one this
// program made for a key, was made for another mailbox, or has been
// changed since. The caller checks the bytes (ParseServiceAccountKey) and
// wipes them.
QByteArray DecipherServiceAccountKey(const QString &enciphered, const MailAccount &account);

// "orbek --encipher-service-account-key --account FILE": takes MakerMailbox
// from `accountFile` (required: the value is bound to it), reads the JSON
// key from in (redirected from the key file; a terminal is refused), checks
// it and prints one line "ServiceAccountKeyEnciphered=k1:..." on out for
// the maker's account file, and on err the service account and mailbox it
// is for. Never writes key material anywhere else. Returns the exit code:
// 0 printed, 1 not.
int RunEncipherServiceAccountKey(const QString &accountFile, FILE *in, FILE *out, FILE *err);

} // namespace orbek
