// Who may read or change the password file and the maker's account file,
// decided from an owner and an access list as Windows gives them. The
// decision is plain code, so it is tried here on every system.

#include "AccessList.h"

#include <QtTest>

using namespace orbek;

Q_DECLARE_METATYPE(orbek::AccessList)

namespace {

using namespace orbek::Rights;

// The usual masks: R reads the content, W changes it, RW both (what
// Explorer calls Read and Modify).
constexpr quint32 R = FileGenericRead;
constexpr quint32 W = FileGenericWrite | Delete;
constexpr quint32 RW = R | W;

// Flags as short letters: "io" inherit only, "inh" inherited from the
// folder.
AccessEntry entry(bool allow, Trustee who, const QString &name, quint32 rights, const QString &flags)
{
    AccessEntry e;
    e.allow = allow;
    e.who = who;
    e.id = QStringLiteral("sid:") + name;
    e.name = name;
    e.rights = rights;
    e.inheritOnly = flags.contains(QLatin1String("io"));
    e.inherited = flags.contains(QLatin1String("inh"));
    return e;
}

AccessEntry allow(Trustee who, const QString &name, quint32 rights, const QString &flags = QString())
{
    return entry(true, who, name, rights, flags);
}

AccessEntry deny(Trustee who, const QString &name, quint32 rights, const QString &flags = QString())
{
    return entry(false, who, name, rights, flags);
}

AccessList list(Trustee owner, const QString &ownerName, const QList<AccessEntry> &entries)
{
    AccessList l;
    l.owner = owner;
    l.ownerName = ownerName;
    l.entries = entries;
    return l;
}

AccessList folder(const QList<AccessEntry> &entries)
{
    AccessList l = list(Trustee::Administrators, QStringLiteral("BUILTIN\\Administrators"), entries);
    l.folder = true;
    return l;
}

// An entry the system could not give: it might have granted anything.
AccessEntry unreadable()
{
    AccessEntry e;
    e.unreadable = true;
    return e;
}

QList<AccessEntry> plus(const QList<AccessEntry> &entries, const AccessEntry &last)
{
    return entries + QList<AccessEntry>{last};
}

AccessList noList()
{
    AccessList l = list(Trustee::CurrentUser, QStringLiteral("PC\\ali"), {});
    l.noList = true;
    return l;
}

const QString Me = QStringLiteral("PC\\ali");
const QString Admins = QStringLiteral("BUILTIN\\Administrators");
const QString System = QStringLiteral("NT AUTHORITY\\SYSTEM");
const QString Installer = QStringLiteral("NT SERVICE\\TrustedInstaller");
const QString Everyone = QStringLiteral("Everyone");
const QString Users = QStringLiteral("BUILTIN\\Users");

// What a file in the user's own profile inherits.
QList<AccessEntry> profileEntries()
{
    return {allow(Trustee::System, System, RW, "inh"), allow(Trustee::Administrators, Admins, RW, "inh"),
            allow(Trustee::CurrentUser, Me, RW, "inh")};
}

void addColumns()
{
    QTest::addColumn<AccessList>("access");
    QTest::addColumn<int>("kind");           // AccessProblem::Kind
    QTest::addColumn<QString>("who");        // the trustee named, when refused
    QTest::addColumn<bool>("explicitEntry"); // the entry was set on the file itself
}

void verify(const AccessProblem &problem)
{
    QFETCH(int, kind);
    QFETCH(QString, who);
    QFETCH(bool, explicitEntry);
    QCOMPARE(int(problem.kind), kind);
    QCOMPARE(problem.ok(), kind == AccessProblem::None);
    QCOMPARE(problem.who, who);
    QCOMPARE(problem.explicitEntry, explicitEntry);
}

} // namespace

class TestAccessList : public QObject
{
    Q_OBJECT

private slots:
    void privateToUser_data()
    {
        addColumns();
        const Trustee user = Trustee::CurrentUser;
        const Trustee other = Trustee::Other;
        QTest::newRow("user, Administrators, SYSTEM") << list(user, Me, profileEntries()) << 0 << QString() << false;
        QTest::newRow("user alone, read only") << list(user, Me, {allow(user, Me, R)}) << 0 << QString() << false;
        QTest::newRow("empty list: only the owner may change it") << list(user, Me, {}) << 0 << QString() << false;
        QTest::newRow("owned by Administrators")
            << list(Trustee::Administrators, Admins, {allow(user, Me, R)}) << 0 << QString() << false;
        QTest::newRow("no list: everyone") << noList() << int(AccessProblem::NoList) << QString() << false;
        QTest::newRow("Everyone may read") << list(user, Me, profileEntries() << allow(other, Everyone, R))
                                           << int(AccessProblem::Reads) << Everyone << true;
        QTest::newRow("Users may read, inherited")
            << list(user, Me, QList<AccessEntry>{allow(other, Users, R, "inh")} + profileEntries())
            << int(AccessProblem::Reads) << Users << false;
        QTest::newRow("another user may write") << list(user, Me, profileEntries() << allow(other, "PC\\ayse", W))
                                                << int(AccessProblem::Writes) << QStringLiteral("PC\\ayse") << true;
        QTest::newRow("TrustedInstaller may read")
            << list(user, Me, profileEntries() << allow(Trustee::TrustedInstaller, Installer, R))
            << int(AccessProblem::Reads) << Installer << true;
        QTest::newRow("owned by another user") << list(other, "PC\\ayse", {allow(user, Me, RW)})
                                               << int(AccessProblem::Owner) << QStringLiteral("PC\\ayse") << false;
        QTest::newRow("inherit-only entry for Everyone")
            << list(user, Me, profileEntries() << allow(other, Everyone, RW, "io")) << 0 << QString() << false;
        QTest::newRow("Everyone denied first, then allowed")
            << list(user, Me, {deny(other, Everyone, R), allow(user, Me, RW), allow(other, Everyone, R)}) << 0
            << QString() << false;
        QTest::newRow("Everyone allowed first, then denied")
            << list(user, Me, {allow(other, Everyone, R), deny(other, Everyone, R)}) << int(AccessProblem::Reads)
            << Everyone << true;
        QTest::newRow("deny for another trustee does not count")
            << list(user, Me, {deny(other, Users, RW), allow(other, Everyone, R)}) << int(AccessProblem::Reads)
            << Everyone << true;
        QTest::newRow("read denied, write still allowed")
            << list(user, Me, {deny(other, Everyone, R), allow(other, Everyone, RW)}) << int(AccessProblem::Writes)
            << Everyone << true;
        QTest::newRow("inherit-only deny does not count")
            << list(user, Me, {deny(other, Everyone, R, "io"), allow(other, Everyone, R)}) << int(AccessProblem::Reads)
            << Everyone << true;
        QTest::newRow("generic read for Everyone")
            << list(user, Me, profileEntries() << allow(other, Everyone, GenericRead)) << int(AccessProblem::Reads)
            << Everyone << true;
        QTest::newRow("another user may delete it")
            << list(user, Me, profileEntries() << allow(other, "PC\\ayse", Delete)) << int(AccessProblem::Writes)
            << QStringLiteral("PC\\ayse") << true;
        QTest::newRow("an entry that cannot be read")
            << list(user, Me, profileEntries() << unreadable()) << int(AccessProblem::Unreadable) << QString() << true;
    }
    void privateToUser()
    {
        QFETCH(AccessList, access);
        verify(CheckPrivateToUser(access));
    }

    void onlySystemCanWrite_data()
    {
        addColumns();
        const Trustee admins = Trustee::Administrators;
        const Trustee other = Trustee::Other;
        // As an installer leaves a file under %ProgramData%: everyone reads.
        const QList<AccessEntry> installed = {allow(Trustee::System, System, RW, "inh"),
                                              allow(admins, Admins, RW, "inh"), allow(other, Users, R, "inh"),
                                              allow(other, "CREATOR OWNER", RW, "io inh")};
        QTest::newRow("installed file, owned by Administrators")
            << list(admins, Admins, installed) << 0 << QString() << false;
        QTest::newRow("owned by SYSTEM") << list(Trustee::System, System, installed) << 0 << QString() << false;
        QTest::newRow("owned by TrustedInstaller")
            << list(Trustee::TrustedInstaller, Installer, {allow(Trustee::TrustedInstaller, Installer, RW)}) << 0
            << QString() << false;
        QTest::newRow("owned by the user")
            << list(Trustee::CurrentUser, Me, installed) << int(AccessProblem::Owner) << Me << false;
        QTest::newRow("owned by another user")
            << list(other, "PC\\ayse", installed) << int(AccessProblem::Owner) << QStringLiteral("PC\\ayse") << false;
        QTest::newRow("Users may write") << list(admins, Admins,
                                                 installed + QList<AccessEntry>{allow(other, Users, W, "inh")})
                                         << int(AccessProblem::Writes) << Users << false;
        QTest::newRow("the user may write")
            << list(admins, Admins, installed + QList<AccessEntry>{allow(Trustee::CurrentUser, Me, RW)})
            << int(AccessProblem::Writes) << Me << true;
        QTest::newRow("Users denied write before they are allowed it")
            << list(admins, Admins, QList<AccessEntry>{deny(other, Users, W), allow(other, Users, RW)}) << 0
            << QString() << false;
        QTest::newRow("no list: everyone") << noList() << int(AccessProblem::NoList) << QString() << false;
        // A deny takes away only the rights it names: taking ownership
        // denied leaves writing allowed.
        QTest::newRow("WRITE_OWNER denied, write-data allowed")
            << list(admins, Admins, {deny(other, Everyone, WriteOwner), allow(other, Everyone, WriteData)})
            << int(AccessProblem::Writes) << Everyone << true;
        QTest::newRow("read denied, write-data allowed")
            << list(admins, Admins, {deny(other, Users, R), allow(other, Users, R | WriteData)})
            << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("a deny after the allow takes nothing back")
            << list(admins, Admins, {allow(other, Users, WriteData), deny(other, Users, WriteData)})
            << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("GENERIC_WRITE denied, write-data allowed")
            << list(admins, Admins, {deny(other, Users, GenericWrite), allow(other, Users, R | WriteData)}) << 0
            << QString() << false;
        QTest::newRow("GENERIC_ALL allowed") << list(admins, Admins, plus(installed, allow(other, Users, GenericAll)))
                                             << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("GENERIC_WRITE allowed")
            << list(admins, Admins, plus(installed, allow(other, Users, GenericWrite))) << int(AccessProblem::Writes)
            << Users << true;
        QTest::newRow("GENERIC_READ and execute allowed")
            << list(admins, Admins, plus(installed, allow(other, Users, GenericRead | GenericExecute))) << 0
            << QString() << false;
        QTest::newRow("DELETE on the file") << list(admins, Admins, plus(installed, allow(other, Users, R | Delete)))
                                            << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("WRITE_DAC on the file") << list(admins, Admins, plus(installed, allow(other, Users, WriteDac)))
                                               << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("an entry that cannot be read") << list(admins, Admins, plus(installed, unreadable()))
                                                      << int(AccessProblem::Unreadable) << QString() << true;
    }
    void onlySystemCanWrite()
    {
        QFETCH(AccessList, access);
        verify(CheckOnlySystemCanWrite(access));
    }

    // The folders above the maker's file: adding to them is harmless (users
    // may make folders under %ProgramData% and C:\), replacing what is
    // in them is not.
    void onlySystemCanReplaceInFolder_data()
    {
        addColumns();
        const Trustee admins = Trustee::Administrators;
        const Trustee other = Trustee::Other;
        const QString authenticated = QStringLiteral("NT AUTHORITY\\Authenticated Users");
        const QList<AccessEntry> base = {allow(Trustee::System, System, GenericAll), allow(admins, Admins, GenericAll),
                                         allow(other, Users, R | Execute)};
        QTest::newRow("users read and pass through") << folder(base) << 0 << QString() << false;
        QTest::newRow("users may add files and folders")
            << folder(plus(base, allow(other, authenticated, WriteData | AppendData))) << 0 << QString() << false;
        QTest::newRow("FILE_DELETE_CHILD")
            << folder(plus(base, allow(other, Users, DeleteChild))) << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("DELETE on the folder")
            << folder(plus(base, allow(other, Users, Delete))) << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("GENERIC_ALL") << folder(plus(base, allow(other, Users, GenericAll)))
                                     << int(AccessProblem::Writes) << Users << true;
        QTest::newRow("delete rights denied, GENERIC_ALL still gives WRITE_DAC")
            << folder(QList<AccessEntry>{deny(other, Users, DeleteChild | Delete)} + base
                      << allow(other, Users, GenericAll))
            << int(AccessProblem::Writes) << Users << true;
    }
    void onlySystemCanReplaceInFolder()
    {
        QFETCH(AccessList, access);
        verify(CheckOnlySystemCanWrite(access));
    }
};

QTEST_GUILESS_MAIN(TestAccessList)
#include "tst_accesslist.moc"
