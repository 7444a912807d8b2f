#include "AccessList.h"

namespace orbek {

namespace {

using Right = bool AccessEntry::*;

bool trustedWithPrivateFile(Trustee who)
{
    return who == Trustee::CurrentUser || who == Trustee::Administrators || who == Trustee::System;
}

bool trustedWithSystemFile(Trustee who)
{
    return who == Trustee::Administrators || who == Trustee::System || who == Trustee::TrustedInstaller;
}

// The system reads the list in order and stops at the first entry that
// denies a right asked for: an allow after a deny of the same right to the
// same trustee gives that trustee nothing. A deny to another trustee
// (even a group the first one is in) is not counted: who is in which group
// is not known here, so the answer stays on the safe side.
bool deniedBefore(const QList<AccessEntry> &entries, qsizetype index, Right right)
{
    const AccessEntry &allowed = entries.at(index);
    for (qsizetype i = 0; i < index; ++i) {
        const AccessEntry &e = entries.at(i);
        if (!e.allow && !e.inheritOnly && e.*right && !e.id.isEmpty() && e.id == allowed.id)
            return true;
    }
    return false;
}

bool grants(const QList<AccessEntry> &entries, qsizetype index, Right right)
{
    const AccessEntry &e = entries.at(index);
    return e.allow && !e.inheritOnly && e.*right && !deniedBefore(entries, index, right);
}

AccessProblem problemWith(const AccessEntry &e, AccessProblem::Kind kind)
{
    AccessProblem problem;
    problem.kind = kind;
    problem.who = e.name;
    problem.explicitEntry = !e.inherited;
    return problem;
}

AccessProblem firstUntrusted(const AccessList &list, bool (*trusted)(Trustee), bool readsMatter)
{
    AccessProblem problem;
    if (list.noList) {
        problem.kind = AccessProblem::NoList;
        return problem;
    }
    if (!trusted(list.owner)) {
        problem.kind = AccessProblem::Owner;
        problem.who = list.ownerName;
        return problem;
    }
    for (qsizetype i = 0; i < list.entries.size(); ++i) {
        const AccessEntry &e = list.entries.at(i);
        if (trusted(e.who))
            continue;
        if (readsMatter && grants(list.entries, i, &AccessEntry::read))
            return problemWith(e, AccessProblem::Reads);
        if (grants(list.entries, i, &AccessEntry::write))
            return problemWith(e, AccessProblem::Writes);
    }
    return problem;
}

} // namespace

AccessProblem CheckPrivateToUser(const AccessList &list)
{
    return firstUntrusted(list, trustedWithPrivateFile, true);
}

AccessProblem CheckOnlySystemCanWrite(const AccessList &list)
{
    return firstUntrusted(list, trustedWithSystemFile, false);
}

} // namespace orbek
