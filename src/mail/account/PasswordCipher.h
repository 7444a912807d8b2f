#pragma once

#include <QString>

#include <cstdio>

namespace orbek {

// The maker's mail password as the maker's own account file carries it in
// the package: enciphered with AES-256-GCM under a key built into the
// program, as "v1:" and base64 of nonce, ciphertext and tag.
//
// This keeps the password from casual reading of the file and of the
// package. It does not keep it from someone who takes the program apart:
// the key is in the program. The account should therefore be one that can
// only deliver to the maker's mailbox.

QString EncipherMailPassword(const QString &password);

// The password, or MailAccountError when the value is not one this program
// made, or has been changed since (the tag does not match): a garbled
// password is never handed to a server.
QString DecipherMailPassword(const QString &enciphered);

// "orbek --encipher-mail-password": reads a password (without echo from a
// terminal, one line from a pipe) and prints one line
// "PasswordEnciphered=..." on out for the maker's account file. Returns the
// exit code: 0 printed, 1 not.
int RunEncipherMailPassword(FILE *in, FILE *out, FILE *err);

} // namespace orbek
