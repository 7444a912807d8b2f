#include "AccessList_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace orbek {

namespace {

// TrustedInstaller has no well-known SID type; this is its fixed service SID.
const wchar_t TrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The decision (AccessList.cpp) numbers rights as the system does.
static_assert(Rights::ReadData == FILE_READ_DATA && Rights::WriteData == FILE_WRITE_DATA
              && Rights::AppendData == FILE_APPEND_DATA && Rights::DeleteChild == FILE_DELETE_CHILD
              && Rights::Delete == DELETE && Rights::WriteDac == WRITE_DAC && Rights::WriteOwner == WRITE_OWNER
              && Rights::GenericAll == GENERIC_ALL && Rights::GenericWrite == GENERIC_WRITE
              && Rights::GenericRead == GENERIC_READ && Rights::GenericExecute == GENERIC_EXECUTE
              && Rights::FileGenericRead == FILE_GENERIC_READ && Rights::FileGenericWrite == FILE_GENERIC_WRITE
              && Rights::FileGenericExecute == FILE_GENERIC_EXECUTE && Rights::FileAllAccess == FILE_ALL_ACCESS);

using SidBuffer = std::vector<BYTE>;

SidBuffer wellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    SidBuffer sid(SECURITY_MAX_SID_SIZE);
    DWORD size = DWORD(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return SidBuffer();
    return sid;
}

SidBuffer sidFromText(const wchar_t *text)
{
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid))
        return SidBuffer();
    const auto *bytes = static_cast<const BYTE *>(sid);
    SidBuffer copy(bytes, bytes + GetLengthSid(sid));
    LocalFree(sid);
    return copy;
}

// The user this process runs as, from its token.
SidBuffer currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return SidBuffer();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return SidBuffer();
    const PSID sid = reinterpret_cast<const TOKEN_USER *>(buffer.data())->User.Sid;
    const auto *bytes = static_cast<const BYTE *>(sid);
    return SidBuffer(bytes, bytes + GetLengthSid(sid));
}

bool same(PSID sid, SidBuffer &known)
{
    return !known.empty() && EqualSid(sid, known.data());
}

struct Trustees
{
    SidBuffer system = wellKnownSid(WinLocalSystemSid);
    SidBuffer administrators = wellKnownSid(WinBuiltinAdministratorsSid);
    SidBuffer trustedInstaller = sidFromText(TrustedInstallerSid);
    SidBuffer ownerRights = wellKnownSid(WinCreatorOwnerRightsSid);
    SidBuffer currentUser = currentUserSid();

    // The system's own trustees first: a program run as SYSTEM counts as
    // SYSTEM, not as an ordinary user.
    Trustee kindOf(PSID sid, PSID owner)
    {
        if (owner && same(sid, ownerRights)) // an entry for whoever owns the file
            return kindOf(owner, nullptr);
        if (same(sid, system))
            return Trustee::System;
        if (same(sid, administrators))
            return Trustee::Administrators;
        if (same(sid, trustedInstaller))
            return Trustee::TrustedInstaller;
        if (same(sid, currentUser))
            return Trustee::CurrentUser;
        return Trustee::Other;
    }
};

QString sidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("(okunamayan kimlik)");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// "DOMAIN\name" as the system names the trustee (in its own language), or
// the SID as "*S-1-..." (the form icacls takes) when it has no name.
QString nameOf(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return QLatin1Char('*') + sidText(sid);
    const QString account = QString::fromWCharArray(name, int(nameSize));
    return domainSize == 0 ? account : QString::fromWCharArray(domain, int(domainSize)) + QLatin1Char('\\') + account;
}

bool grantsRights(BYTE aceType)
{
    switch (aceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE: return true;
    default: return false;
    }
}

// One entry of the list. Allow and deny entries of the plain form are read
// as they are; any other entry that can grant (conditional, object) is
// taken for one that grants everything to someone unknown, and deny
// entries of other forms are left out: they never give anyone a right.
bool entryOf(const void *ace, PSID owner, Trustees &trustees, AccessEntry &entry)
{
    const auto *header = static_cast<const ACE_HEADER *>(ace);
    entry.inheritOnly = header->AceFlags & INHERIT_ONLY_ACE;
    entry.inherited = header->AceFlags & INHERITED_ACE;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
        // Both forms are laid out alike: header, mask, SID.
        const auto *plain = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
        const PSID sid = const_cast<DWORD *>(&plain->SidStart);
        entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
        entry.who = trustees.kindOf(sid, owner);
        entry.id = sidText(sid);
        entry.name = nameOf(sid);
        entry.rights = plain->Mask;
        return true;
    }
    if (!grantsRights(header->AceType))
        return false;
    entry.allow = true;
    entry.who = Trustee::Other;
    entry.name = QStringLiteral("(tanınmayan türde bir izin kaydı)");
    entry.rights = Rights::GenericAll;
    return true;
}

AccessList listOf(PSID owner, PACL dacl)
{
    Trustees trustees;
    AccessList list;
    list.owner = owner ? trustees.kindOf(owner, nullptr) : Trustee::Other;
    list.ownerName = owner ? nameOf(owner) : QStringLiteral("(sahibi yok)");
    list.noList = !dacl;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        AccessEntry entry;
        if (!GetAce(dacl, i, &ace))
            entry.unreadable = true; // it might grant anything: the list cannot be judged
        else if (!entryOf(ace, owner, trustees, entry))
            continue;
        list.entries << entry;
    }
    return list;
}

constexpr SECURITY_INFORMATION OwnerAndList = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

} // namespace

bool ReadAccessList(HANDLE file, AccessList &list, DWORD &error)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    error = GetSecurityInfo(file, SE_FILE_OBJECT, OwnerAndList, &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return false;
    list = listOf(owner, dacl);
    LocalFree(descriptor);
    return true;
}

} // namespace orbek
