#include "AccessList.h"

namespace orbek {

namespace {

using namespace Rights;

// Any of these lets a trustee see the content.
constexpr quint32 ReadsContent = ReadData;
// Any of these lets a trustee change the file's content, delete or rename
// it, or give itself any right (the access list, the owner).
constexpr quint32 ChangesFile = WriteData | AppendData | Delete | WriteDac | WriteOwner;
// On a folder: replace what is in it (delete or rename any entry, or the
// folder itself), or give itself any right. Adding new entries replaces
// none, so the system's own folders, where users may make folders, pass.
constexpr quint32 ChangesFolder = DeleteChild | Delete | WriteDac | WriteOwner;

quint32 mapped(quint32 rights)
{
    quint32 specific = rights & ~(GenericAll | GenericExecute | GenericWrite | GenericRead);
    if (rights & GenericRead)
        specific |= FileGenericRead;
    if (rights & GenericWrite)
        specific |= FileGenericWrite;
    if (rights & GenericExecute)
        specific |= FileGenericExecute;
    if (rights & GenericAll)
        specific |= FileAllAccess;
    return specific;
}

bool trustedWithPrivateFile(Trustee who)
{
    return who == Trustee::CurrentUser || who == Trustee::Administrators || who == Trustee::System;
}

bool trustedWithSystemFile(Trustee who)
{
    return who == Trustee::Administrators || who == Trustee::System || who == Trustee::TrustedInstaller;
}

// The first entry for `id` that allows any of `rights`: the one to name
// (and remove) in the message.
const AccessEntry &granting(const AccessList &list, const QString &id, quint32 rights)
{
    for (const AccessEntry &e : list.entries) {
        if (e.allow && !e.inheritOnly && e.id == id && (mapped(e.rights) & rights))
            return e;
    }
    Q_UNREACHABLE();
}

AccessProblem problemWith(const AccessEntry &e, AccessProblem::Kind kind)
{
    AccessProblem problem;
    problem.kind = kind;
    problem.who = e.name;
    problem.explicitEntry = !e.inherited;
    return problem;
}

// The first entry of a trustee not in `trusted` that is left any of
// `reads` or `writes`.
AccessProblem firstUntrusted(const AccessList &list, bool (*trusted)(Trustee), quint32 reads, quint32 writes)
{
    AccessProblem problem;
    if (list.noList) {
        problem.kind = AccessProblem::NoList;
        return problem;
    }
    for (const AccessEntry &e : list.entries) {
        if (e.unreadable)
            return problemWith(e, AccessProblem::Unreadable);
    }
    if (!trusted(list.owner)) {
        problem.kind = AccessProblem::Owner;
        problem.who = list.ownerName;
        return problem;
    }
    for (const AccessEntry &e : list.entries) {
        if (trusted(e.who) || !e.allow || e.inheritOnly)
            continue;
        const quint32 left = RightsOf(list, e.id);
        if (left & reads)
            return problemWith(granting(list, e.id, left & reads), AccessProblem::Reads);
        if (left & writes)
            return problemWith(granting(list, e.id, left & writes), AccessProblem::Writes);
    }
    return problem;
}

} // namespace

quint32 RightsOf(const AccessList &list, const QString &id)
{
    quint32 granted = 0;
    quint32 denied = 0;
    for (const AccessEntry &e : list.entries) {
        if (e.inheritOnly || e.id != id)
            continue;
        const quint32 rights = mapped(e.rights);
        if (e.allow)
            granted |= rights & ~denied;
        else
            denied |= rights & ~granted;
    }
    return granted;
}

AccessProblem CheckPrivateToUser(const AccessList &list)
{
    return firstUntrusted(list, trustedWithPrivateFile, ReadsContent, ChangesFile);
}

AccessProblem CheckOnlySystemCanWrite(const AccessList &list)
{
    return firstUntrusted(list, trustedWithSystemFile, 0, list.folder ? ChangesFolder : ChangesFile);
}

} // namespace orbek
