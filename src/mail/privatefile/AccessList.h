#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace orbek {

// A file's owner and access list as the checks on the password file and on
// the maker's account file see them. Filled in from the system's own
// security data (AccessList_windows.h); the decision itself is plain code
// here, so it is the same on every system and can be tried on any.

// Access rights as Windows numbers them (AccessList_windows.cpp checks that
// they match the system's headers).
namespace Rights {
constexpr quint32 ReadData = 0x1;     // FILE_READ_DATA; on a folder, list it
constexpr quint32 WriteData = 0x2;    // FILE_WRITE_DATA; on a folder, add a file
constexpr quint32 AppendData = 0x4;   // FILE_APPEND_DATA; on a folder, add a folder
constexpr quint32 ReadEa = 0x8;       // FILE_READ_EA
constexpr quint32 WriteEa = 0x10;     // FILE_WRITE_EA
constexpr quint32 Execute = 0x20;     // FILE_EXECUTE; on a folder, pass through
constexpr quint32 DeleteChild = 0x40; // FILE_DELETE_CHILD: delete or rename anything in the folder
constexpr quint32 ReadAttributes = 0x80;
constexpr quint32 WriteAttributes = 0x100;
constexpr quint32 Delete = 0x10000;      // DELETE: delete or rename this one
constexpr quint32 ReadControl = 0x20000; // READ_CONTROL
constexpr quint32 WriteDac = 0x40000;    // WRITE_DAC: change the access list
constexpr quint32 WriteOwner = 0x80000;  // WRITE_OWNER: take ownership
constexpr quint32 Synchronize = 0x100000;
constexpr quint32 GenericAll = 0x10000000;
constexpr quint32 GenericExecute = 0x20000000;
constexpr quint32 GenericWrite = 0x40000000;
constexpr quint32 GenericRead = 0x80000000;

// What each generic right means for a file or folder (FILE_GENERIC_*,
// FILE_ALL_ACCESS).
constexpr quint32 FileGenericRead = ReadControl | ReadData | ReadAttributes | ReadEa | Synchronize;
constexpr quint32 FileGenericWrite = ReadControl | WriteData | WriteAttributes | WriteEa | AppendData | Synchronize;
constexpr quint32 FileGenericExecute = ReadControl | ReadAttributes | Execute | Synchronize;
constexpr quint32 FileAllAccess = 0x000F0000 | Synchronize | 0x1FF;
} // namespace Rights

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
    quint32 rights = 0;       // the entry's access mask, generic rights included
    bool inheritOnly = false; // only passed on to files made inside; does not apply to this one
    bool inherited = false;   // comes from the folder, not set on the file itself
    bool unreadable = false;  // the system could not give the entry: nothing about the list is known
};

struct AccessList
{
    bool noList = false; // no access list at all: everyone may do everything
    bool folder = false; // a folder (which rights matter differs)
    Trustee owner = Trustee::Other;
    QString ownerName;
    QList<AccessEntry> entries; // in the order the system applies them
};

// Why a list was refused, or kind None when it was not.
struct AccessProblem
{
    enum Kind { None, NoList, Owner, Reads, Writes, Unreadable };
    Kind kind = None;
    QString who;                // the owner or the entry's trustee
    bool explicitEntry = false; // the entry was set on the file itself (not inherited)

    bool ok() const { return kind == None; }
};

// The rights `list` leaves to the trustee with identity `id`, decided as
// the system decides: entries in order, generic rights mapped to the
// file's own, a deny taking away only the rights it names and only those
// not granted before it. Entries for other identities (even groups the
// trustee is in, which are not known here) are not counted.
quint32 RightsOf(const AccessList &list, const QString &id);

// The password file: nobody but the current user, Administrators and SYSTEM
// may read or change it, and its owner is one of them (an owner may always
// change the list). The same rule as the POSIX mode 0600 check.
AccessProblem CheckPrivateToUser(const AccessList &list);

// The maker's account file, CaFile and every folder above them: nobody but
// Administrators, SYSTEM and TrustedInstaller may change the file, replace
// it (delete or rename it, or anything in its folder) or change who may,
// and the owner is one of them.
AccessProblem CheckOnlySystemCanWrite(const AccessList &list);

} // namespace orbek
