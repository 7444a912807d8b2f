#pragma once

#include <QString>

#include <cstdio>

namespace orbek {

struct MailAccount;

// The maker's mail password as the maker's own account file carries it in
// the package: enciphered with AES-256-GCM under a key built into the
// program, as "v2:" (or "v3:", "v4:") and base64 of nonce, ciphertext and
// tag. The value is bound to where the secret goes: a "v2:" value to the
// account's MakerMailbox and MailServerHost (with its port), so that copied
// into an account for another mailbox or server it does not open, and
// nobody can send the maker's password to a server of their own with it. An
// account with OAuthTokenUrl sends its secret, the client secret, to that
// URL, and the token it earns to the road that uses it. With the SMTP road
// the token goes to MailServerHost: its "v3:" value binds mailbox, server,
// port, OAuthTokenUrl and OAuthClientId. Without it (the Graph road, and
// perhaps Gmail, which uses no secret) there may be no server at all: its
// "v4:" value binds mailbox, OAuthTokenUrl, OAuthClientId, the roads that
// use the secret, and GraphUrl and GraphScope.
//
// This keeps the password from casual reading of the file and of the
// package. It does not keep it from someone who takes the program apart:
// the key is in the program. The account should therefore be one that can
// only deliver to the maker's mailbox.
//
// "v1:" values (bound to no account) made by earlier builds are still read
// for password accounts, as are "v2:" values; an OAuth account takes only
// "v3:" or "v4:", since an older value binds no token URL. An OAuth account
// with the SMTP road takes only "v3:"; one without takes "v4:", and the
// "v3:" values made for it while MailServerHost was still required, as
// long as it names that server.

// "v2:" for a password account; for an OAuth account "v3:" with the SMTP
// road, "v4:" without.
QString EncipherMailPassword(const QString &password, const MailAccount &account);

// The password, or MailAccountError when the value is not one this program
// made, was made for another mailbox, server or token service, is of a
// form that does not bind this account's token service, or has been
// changed since (the tag does not match): a garbled password is never
// handed to a server.
QString DecipherMailPassword(const QString &enciphered, const MailAccount &account);

// "orbek --encipher-mail-password [--account FILE]": takes what the value
// binds (ReadMailAccountAddress) from `accountFile` when one is named, else
// asks for mailbox and server on err and reads them from in (a password
// account: an OAuth account needs its file); then reads the secret (without
// echo from a terminal, one line from a pipe) and prints one line
// "PasswordEnciphered=..." on out for the maker's account file. An account
// whose only road is gmail, which reads no password, is refused. Returns
// the exit code: 0 printed, 1 not.
int RunEncipherMailPassword(const QString &accountFile, FILE *in, FILE *out, FILE *err);

} // namespace orbek
