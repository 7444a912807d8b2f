#pragma once

#include "AesGcm.h"

namespace orbek {

// The key that the secrets a maker enciphers into the account file
// (PasswordEnciphered, ServiceAccountKeyEnciphered) are sealed under. Built
// in on purpose: the program must open them on a customer's computer with
// nothing to set up. What this protects, and what not: AccountSecretCipher.h.
// Each kind of value binds its own purpose, so that one never opens as
// the other.
extern const unsigned char BuiltInCipherKey[AesGcmKeyBytes];

} // namespace orbek
