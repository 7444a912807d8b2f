#pragma once

#include "MailAccount.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <functional>

namespace orbek {

// An account's secret in the operating system's credential store (Secret
// Service or KWallet on Linux and Keychain on macOS through QtKeychain,
// Credential Manager on Windows; CredentialStore.h): the password as it is,
// a service account's key as its JSON file. Entries of both kinds are filed
// under MailPasswordService with the key SecretStoreKey(kind, account).
// Never falls back to storing a secret in clear text.
extern const char MailPasswordService[]; // "orbek-mail"

// The entry's key, one per account and kind, no key of one kind ever that
// of the other:
// - the password: "<MakerMailbox>@<host>", one per mailbox and server; for
//   an account with OAuthTokenUrl, whose secret is the client secret sent
//   to that URL, "oauth:<MakerMailbox>|<OAuthClientId>|<OAuthTokenUrl>",
//   so a mailbox password stored for the same mailbox and host is never
//   sent to a token URL that an account file names;
// - the key: "service-account:<MakerMailbox>", one per mailbox the service
//   account acts for. A MakerMailbox holds no ":", so a password account's
//   key has none before its "@", and an OAuth account's starts "oauth:".
QString SecretStoreKey(SecretKind kind, const MailAccount &account);
QString MailPasswordKey(const MailAccount &account);           // the password's
QString ServiceAccountKeyStoreKey(const MailAccount &account); // the key's

struct CredentialAnswer;

// The entry under MailPasswordService and `key`, as messages name it:
// the store, the service and the key.
QString CredentialEntryText(const QString &key);

// Why a request to the credential store failed, in the user's words; empty
// when the store did what was asked. `missing` is said when there is no
// entry ("bu hesap için kayıtlı parola yok").
QString CredentialFailureText(const CredentialAnswer &answer, int timeoutMs, const QString &missing);

// How long a credential store may take to answer before the read counts as
// failed: a dead or hung backend must not hold an order forever.
constexpr int MailKeychainReadTimeoutMs = 10 * 1000;
// Storing is run by a person at a terminal, whose store may first ask to be
// unlocked: give them time for that.
constexpr int MailKeychainWriteTimeoutMs = 120 * 1000;

// Reads the account's secret of `kind` from the credential store, as the
// store holds it (text), waiting for the answer in a local event loop
// (other windows keep being served). Throws MailAccountError naming the
// store and telling how to store the secret or name a file for it
// instead. The caller wipes the text.
QString ReadSecretFromStore(SecretKind kind, const MailAccount &account, int timeoutMs = MailKeychainReadTimeoutMs);
// The same as the kinds are held: the password as text, the key as bytes
// (which the caller checks and wipes).
QString ReadMailPasswordFromKeychain(const MailAccount &account, int timeoutMs = MailKeychainReadTimeoutMs);
QByteArray ReadServiceAccountKeyFromKeychain(const MailAccount &account, int timeoutMs = MailKeychainReadTimeoutMs);

// How many password reads this program has asked of the credential store:
// one order may ask at most once (a locked store shows a prompt each time).
int MailKeychainReadRequests();

// Ends a running credential-store wait at once (the user cancelled the
// send); the read then fails. Does nothing when none runs.
void CancelKeychainWait();

// Writes the account's secret of `kind` into the credential store. Throws
// MailAccountError; the message never holds the secret.
void WriteSecretToStore(SecretKind kind, const MailAccount &account, const QString &secret,
                        int timeoutMs = MailKeychainWriteTimeoutMs);
void StoreMailPasswordInKeychain(const MailAccount &account, const QString &password,
                                 int timeoutMs = MailKeychainWriteTimeoutMs);
void StoreServiceAccountKeyInKeychain(const MailAccount &account, const QByteArray &keyJson,
                                      int timeoutMs = MailKeychainWriteTimeoutMs);

// Stores a secret for an account; throws MailAccountError on failure.
using MailPasswordWriter = std::function<void(const MailAccount &, const QString &)>;
using ServiceAccountKeyWriter = std::function<void(const MailAccount &, const QByteArray &)>;
// Names the account file to use; throws MailAccountError when there is none.
using MailAccountFileFinder = std::function<QString()>;

// The store functions above with their usual wait.
void StoreMailPasswordInKeychainDefault(const MailAccount &account, const QString &password);
void StoreServiceAccountKeyInKeychainDefault(const MailAccount &account, const QByteArray &keyJson);

// "orbek --store-mail-password": reads the account (to know the key) from
// the file findAccountFile names, prompts on err, reads one line from in
// (without echo when in is a terminal), hands it to writer and reports on
// out or err. The password is never written anywhere but the store.
// Returns the exit code: 0 stored, 1 not stored. Needs a QCoreApplication.
int RunStoreMailPassword(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                         const MailPasswordWriter &writer = StoreMailPasswordInKeychainDefault);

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
