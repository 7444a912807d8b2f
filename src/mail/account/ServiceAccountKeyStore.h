#pragma once

#include "MailAccount.h"
#include "MailPasswordStore.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>

namespace orbek {

// A Google service account's JSON key in the operating system's credential
// store, beside the passwords (MailPasswordStore.h): under the same service,
// MailPasswordService, with the key ServiceAccountKeyStoreKey(account). The
// stored text is the JSON key file as it is.

// "service-account:<MakerMailbox>": one key per mailbox the service account
// acts for. No password's key can be the same: a MakerMailbox holds no ":",
// so a password account's key ("<MakerMailbox>@<host>") has none before its
// "@", and an OAuth account's starts "oauth:".
QString ServiceAccountKeyStoreKey(const MailAccount &account);

// Reads the account's key from the credential store, waiting as
// ReadMailPasswordFromKeychain does. Throws MailAccountError naming the
// store and telling how to store the key or use ServiceAccountKeyFile. The
// caller checks the bytes and wipes them.
QByteArray ReadServiceAccountKeyFromKeychain(const MailAccount &account, int timeoutMs = MailKeychainReadTimeoutMs);

// Writes the key for the account into the credential store. Throws
// MailAccountError; the message never holds key material.
void StoreServiceAccountKeyInKeychain(const MailAccount &account, const QByteArray &keyJson,
                                      int timeoutMs = MailKeychainWriteTimeoutMs);

// Stores a key for an account; throws MailAccountError on failure.
using ServiceAccountKeyWriter = std::function<void(const MailAccount &, const QByteArray &)>;

// StoreServiceAccountKeyInKeychain with its usual wait.
void StoreServiceAccountKeyInKeychainDefault(const MailAccount &account, const QByteArray &keyJson);

// "orbek --store-service-account-key": reads the account (to know the key)
// from the file findAccountFile names, reads the whole JSON key from in
// (redirected from the key file: "< anahtar.json"; a terminal is refused
// with that hint), checks it, hands it to writer and reports on out the
// service account (client_email) and where the key was stored, or on err
// why not. Key material is never written anywhere but the store. Returns
// the exit code: 0 stored, 1 not stored. Needs a QCoreApplication.
int RunStoreServiceAccountKey(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                              const ServiceAccountKeyWriter &writer = StoreServiceAccountKeyInKeychainDefault);

} // namespace orbek
