#pragma once

#include <QString>

namespace orbek {

// One secret in the operating system's credential store, filed under a
// service name and a key: through QtKeychain (Secret Service or KWallet on
// Linux, Keychain on macOS; CredentialStore_qtkeychain.cpp) or Windows
// Credential Manager directly (CredentialStore_wincred.cpp). What the
// answers mean to the user is decided by the caller (AccountSecretStore.cpp).

struct CredentialAnswer
{
    enum Result {
        Done,           // read or written
        NotFound,       // no entry under this service and key
        AccessDenied,   // the store or the user refused
        NoStore,        // no store is running or reachable
        NotImplemented, // no store on this system
        TimedOut,       // no answer within the time given
        Cancelled,      // CancelCredentialWait ended the wait
        Failed,         // anything else; see detail
    };
    Result result = Failed;
    QString detail; // the store's own words for Failed; may be empty
    QString secret; // what was read (Done, reads only)
};

// The store's name for messages.
QString CredentialStoreName();

// Reads the secret. Stores that answer later are waited for in a local
// event loop (other windows keep being served) for at most timeoutMs.
CredentialAnswer ReadCredential(const QString &service, const QString &key, int timeoutMs);

// Writes the secret, replacing any earlier one.
CredentialAnswer WriteCredential(const QString &service, const QString &key, const QString &secret, int timeoutMs);

// Ends a running wait for the store at once; the request then gives
// Cancelled. Does nothing when none runs (always so for a store that
// answers at once).
void CancelCredentialWait();

} // namespace orbek
