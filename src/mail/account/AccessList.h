#pragma once

#include <QList>
#include <QString>

namespace orbek {

// A file's owner and access list as the checks on the password file and on
// the maker's account file see them: who may read the content, who may
// change it (or change who may). Filled in from the system's own security
// data (AccessList_windows.h); the decision itself is plain code here, so
// it is the same on every system and can be tried on any.

// Who an entry is for.
enum class Trustee {
    CurrentUser,      // the user this program runs as
    Administrators,   // the local Administrators group
    System,           // the operating system itself (LocalSystem)
    TrustedInstaller, // the service that installs system files
    Other,            // anyone else: Everyone, Users, Authenticated Users, another user or group
};

struct AccessEntry
{
    bool allow = true; // false: the entry denies its rights
    Trustee who = Trustee::Other;
    QString id;               // the trustee's identity (a SID as text): a deny takes away only its own
    QString name;             // the trustee as messages name it
    bool read = false;        // may read the content
    bool write = false;       // may change the content, the access list or the owner
    bool inheritOnly = false; // only passed on to files made inside; does not apply to this one
    bool inherited = false;   // comes from the folder, not set on the file itself
};

struct AccessList
{
    bool noList = false; // no access list at all: everyone may do everything
    Trustee owner = Trustee::Other;
    QString ownerName;
    QList<AccessEntry> entries; // in the order the system applies them
};

// Why a list was refused, or kind None when it was not.
struct AccessProblem
{
    enum Kind { None, NoList, Owner, Reads, Writes };
    Kind kind = None;
    QString who;                // the owner or the entry's trustee
    bool explicitEntry = false; // the entry was set on the file itself (not inherited)

    bool ok() const { return kind == None; }
};

// The password file: nobody but the current user, Administrators and SYSTEM
// may read or change it, and its owner is one of them (an owner may always
// change the list). The same rule as the POSIX mode 0600 check.
AccessProblem CheckPrivateToUser(const AccessList &list);

// The maker's account file and its folder: nobody but Administrators,
// SYSTEM and TrustedInstaller may change it, and its owner is one of them.
AccessProblem CheckOnlySystemCanWrite(const AccessList &list);

} // namespace orbek
