#pragma once

#include "MailAccount.h"

#include <QString>

#include <cstdio>
#include <functional>

namespace orbek {

// The mail password in the operating system's credential store (Secret
// Service or KWallet on Linux and Keychain on macOS through QtKeychain,
// Credential Manager on Windows; CredentialStore.h). Entries are filed
// under MailPasswordService with the key MailPasswordKey(account). Never
// falls back to storing the password in clear text.
extern const char MailPasswordService[]; // "orbek-mail"

// "<MakerMailbox>@<host>": one password per mailbox and server. For an
// account with OAuthTokenUrl, whose secret is the client secret sent to
// that URL: "oauth:<MakerMailbox>|<OAuthClientId>|<OAuthTokenUrl>", so a
// mailbox password stored for the same mailbox and host is never sent to a
// token URL that an account file names.
QString MailPasswordKey(const MailAccount &account);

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

// Reads the account's password from the credential store, waiting for the
// answer in a local event loop (other windows keep being served). Throws
// MailAccountError naming the store and telling how to store the password or
// use PasswordFile instead.
QString ReadMailPasswordFromKeychain(const MailAccount &account, int timeoutMs = MailKeychainReadTimeoutMs);

// How many password reads this program has asked of the credential store:
// one order may ask at most once (a locked store shows a prompt each time).
int MailKeychainReadRequests();

// Ends a running credential-store wait at once (the user cancelled the
// send); the read then fails. Does nothing when none runs.
void CancelKeychainWait();

// Writes the password for the account into the credential store. Throws
// MailAccountError; the message never holds the password.
void StoreMailPasswordInKeychain(const MailAccount &account, const QString &password,
                                 int timeoutMs = MailKeychainWriteTimeoutMs);

// Stores a password for an account; throws MailAccountError on failure.
using MailPasswordWriter = std::function<void(const MailAccount &, const QString &)>;
// Names the account file to use; throws MailAccountError when there is none.
using MailAccountFileFinder = std::function<QString()>;

// StoreMailPasswordInKeychain with its usual wait.
void StoreMailPasswordInKeychainDefault(const MailAccount &account, const QString &password);

// "orbek --store-mail-password": reads the account (to know the key) from
// the file findAccountFile names, prompts on err, reads one line from in
// (without echo when in is a terminal), hands it to writer and reports on
// out or err. The password is never written anywhere but the store.
// Returns the exit code: 0 stored, 1 not stored. Needs a QCoreApplication.
int RunStoreMailPassword(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                         const MailPasswordWriter &writer = StoreMailPasswordInKeychainDefault);

} // namespace orbek
