// Who may read or change the password file and the maker's account file,
// decided from an owner and an access list as Windows gives them. The
// decision is plain code, so it is tried here on every system.

#include "AccessList.h"

#include <QtTest>

using namespace orbek;

Q_DECLARE_METATYPE(orbek::AccessList)

namespace {

// Rights and flags as short letters: "r" read, "w" write; "io" inherit
// only, "inh" inherited from the folder.
AccessEntry entry(bool allow, Trustee who, const QString &name, const QString &rights, const QString &flags)
{
    AccessEntry e;
    e.allow = allow;
    e.who = who;
    e.id = QStringLiteral("sid:") + name;
    e.name = name;
    e.read = rights.contains(QLatin1Char('r'));
    e.write = rights.contains(QLatin1Char('w'));
    e.inheritOnly = flags.contains(QLatin1String("io"));
    e.inherited = flags.contains(QLatin1String("inh"));
    return e;
}

AccessEntry allow(Trustee who, const QString &name, const QString &rights, const QString &flags = QString())
{
    return entry(true, who, name, rights, flags);
}

AccessEntry deny(Trustee who, const QString &name, const QString &rights, const QString &flags = QString())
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
    return {allow(Trustee::System, System, "rw", "inh"), allow(Trustee::Administrators, Admins, "rw", "inh"),
            allow(Trustee::CurrentUser, Me, "rw", "inh")};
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
        QTest::newRow("user alone, read only") << list(user, Me, {allow(user, Me, "r")}) << 0 << QString() << false;
        QTest::newRow("empty list: only the owner may change it") << list(user, Me, {}) << 0 << QString() << false;
        QTest::newRow("owned by Administrators")
            << list(Trustee::Administrators, Admins, {allow(user, Me, "r")}) << 0 << QString() << false;
        QTest::newRow("no list: everyone") << noList() << int(AccessProblem::NoList) << QString() << false;
        QTest::newRow("Everyone may read") << list(user, Me, profileEntries() << allow(other, Everyone, "r"))
                                           << int(AccessProblem::Reads) << Everyone << true;
        QTest::newRow("Users may read, inherited")
            << list(user, Me, QList<AccessEntry>{allow(other, Users, "r", "inh")} + profileEntries())
            << int(AccessProblem::Reads) << Users << false;
        QTest::newRow("another user may write") << list(user, Me, profileEntries() << allow(other, "PC\\ayse", "w"))
                                                << int(AccessProblem::Writes) << QStringLiteral("PC\\ayse") << true;
        QTest::newRow("TrustedInstaller may read")
            << list(user, Me, profileEntries() << allow(Trustee::TrustedInstaller, Installer, "r"))
            << int(AccessProblem::Reads) << Installer << true;
        QTest::newRow("owned by another user") << list(other, "PC\\ayse", {allow(user, Me, "rw")})
                                               << int(AccessProblem::Owner) << QStringLiteral("PC\\ayse") << false;
        QTest::newRow("inherit-only entry for Everyone")
            << list(user, Me, profileEntries() << allow(other, Everyone, "rw", "io")) << 0 << QString() << false;
        QTest::newRow("Everyone denied first, then allowed")
            << list(user, Me, {deny(other, Everyone, "r"), allow(user, Me, "rw"), allow(other, Everyone, "r")}) << 0
            << QString() << false;
        QTest::newRow("Everyone allowed first, then denied")
            << list(user, Me, {allow(other, Everyone, "r"), deny(other, Everyone, "r")}) << int(AccessProblem::Reads)
            << Everyone << true;
        QTest::newRow("deny for another trustee does not count")
            << list(user, Me, {deny(other, Users, "rw"), allow(other, Everyone, "r")}) << int(AccessProblem::Reads)
            << Everyone << true;
        QTest::newRow("read denied, write still allowed")
            << list(user, Me, {deny(other, Everyone, "r"), allow(other, Everyone, "rw")}) << int(AccessProblem::Writes)
            << Everyone << true;
        QTest::newRow("inherit-only deny does not count")
            << list(user, Me, {deny(other, Everyone, "r", "io"), allow(other, Everyone, "r")})
            << int(AccessProblem::Reads) << Everyone << true;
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
        const QList<AccessEntry> installed = {allow(Trustee::System, System, "rw", "inh"),
                                              allow(admins, Admins, "rw", "inh"), allow(other, Users, "r", "inh"),
                                              allow(other, "CREATOR OWNER", "rw", "io inh")};
        QTest::newRow("installed file, owned by Administrators")
            << list(admins, Admins, installed) << 0 << QString() << false;
        QTest::newRow("owned by SYSTEM") << list(Trustee::System, System, installed) << 0 << QString() << false;
        QTest::newRow("owned by TrustedInstaller")
            << list(Trustee::TrustedInstaller, Installer, {allow(Trustee::TrustedInstaller, Installer, "rw")}) << 0
            << QString() << false;
        QTest::newRow("owned by the user")
            << list(Trustee::CurrentUser, Me, installed) << int(AccessProblem::Owner) << Me << false;
        QTest::newRow("owned by another user")
            << list(other, "PC\\ayse", installed) << int(AccessProblem::Owner) << QStringLiteral("PC\\ayse") << false;
        QTest::newRow("Users may write") << list(admins, Admins,
                                                 installed + QList<AccessEntry>{allow(other, Users, "w", "inh")})
                                         << int(AccessProblem::Writes) << Users << false;
        QTest::newRow("the user may write")
            << list(admins, Admins, installed + QList<AccessEntry>{allow(Trustee::CurrentUser, Me, "rw")})
            << int(AccessProblem::Writes) << Me << true;
        QTest::newRow("Users denied write before they are allowed it")
            << list(admins, Admins, QList<AccessEntry>{deny(other, Users, "w"), allow(other, Users, "rw")}) << 0
            << QString() << false;
        QTest::newRow("no list: everyone") << noList() << int(AccessProblem::NoList) << QString() << false;
    }
    void onlySystemCanWrite()
    {
        QFETCH(AccessList, access);
        verify(CheckOnlySystemCanWrite(access));
    }
};

QTEST_GUILESS_MAIN(TestAccessList)
#include "tst_accesslist.moc"
