#pragma once

#include <QString>

#include <cstdio>

namespace orbek {

struct MailAccount;

// The maker's mail password as the maker's own account file carries it in
// the package: enciphered with AES-256-GCM under a key built into the
// program, as "v2:" (or "v3:") and base64 of nonce, ciphertext and tag. The
// value is bound to where the secret goes: a "v2:" value to the account's
// MakerMailbox and MailServerHost (with its port), so that copied into an
// account for another mailbox or server it does not open, and nobody can
// send the maker's password to a server of their own with it. An account
// with OAuthTokenUrl sends its secret, the client secret, to that URL: its
// "v3:" value binds OAuthTokenUrl and OAuthClientId as well.
//
// This keeps the password from casual reading of the file and of the
// package. It does not keep it from someone who takes the program apart:
// the key is in the program. The account should therefore be one that can
// only deliver to the maker's mailbox.
//
// "v1:" values (bound to no account) made by earlier builds are still read
// for password accounts, as are "v2:" values; an OAuth account takes only
// "v3:", since an older value binds no token URL.

// Enciphers for the account's mailbox, host and port, and for an OAuth
// account its token URL and client id ("v3:"); "v2:" for any other.
QString EncipherMailPassword(const QString &password, const MailAccount &account);

// The password, or MailAccountError when the value is not one this program
// made, was made for another mailbox, server or token service, is of a
// form that does not bind this account's token service, or has been
// changed since (the tag does not match): a garbled password is never
// handed to a server.
QString DecipherMailPassword(const QString &enciphered, const MailAccount &account);

// "orbek --encipher-mail-password [--account FILE]": takes MakerMailbox,
// MailServerHost and the OAuth keys from `accountFile` when one is named,
// else asks for mailbox and server on err and reads them from in (a
// password account: an OAuth account needs its file); then reads the
// secret (without echo from a terminal, one line from a pipe) and prints
// one line "PasswordEnciphered=..." on out for the maker's account file.
// Returns the exit code: 0 printed, 1 not.
int RunEncipherMailPassword(const QString &accountFile, FILE *in, FILE *out, FILE *err);

} // namespace orbek
