#pragma once

#include <QString>

#include <cstdio>

namespace orbek {

struct MailAccount;

// The maker's mail password as the maker's own account file carries it in
// the package: enciphered with AES-256-GCM under a key built into the
// program, as "v2:" and base64 of nonce, ciphertext and tag. The value is
// bound to the account's MakerMailbox and MailServerHost: copied into an
// account for another mailbox or server it does not open, so nobody can
// send the maker's password to a server of their own with it.
//
// This keeps the password from casual reading of the file and of the
// package. It does not keep it from someone who takes the program apart:
// the key is in the program. The account should therefore be one that can
// only deliver to the maker's mailbox.
//
// "v1:" values (bound to no account) made by earlier builds are still read.

// Enciphers for the account's mailbox, host and port.
QString EncipherMailPassword(const QString &password, const MailAccount &account);

// The password, or MailAccountError when the value is not one this program
// made, was made for another mailbox or server, or has been changed since
// (the tag does not match): a garbled password is never handed to a server.
QString DecipherMailPassword(const QString &enciphered, const MailAccount &account);

// "orbek --encipher-mail-password [--account FILE]": takes MakerMailbox and
// MailServerHost from `accountFile` when one is named, else asks for both
// on err and reads them from in; then reads a password (without echo from a
// terminal, one line from a pipe) and prints one line
// "PasswordEnciphered=..." on out for the maker's account file. Returns the
// exit code: 0 printed, 1 not.
int RunEncipherMailPassword(const QString &accountFile, FILE *in, FILE *out, FILE *err);

} // namespace orbek
