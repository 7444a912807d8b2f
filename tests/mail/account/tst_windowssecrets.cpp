// The Windows layers under the mail account, against the system itself:
// Credential Manager, CNG, file access lists and known folders.

#include "AccountSecretCipher.h"
#include "AccountSecretSource.h"
#include "AccountSecretStore.h"
#include "MailAccount.h"
#include "ProgramInputs.h"
#include "SettingsFile.h"
#include "ThrownMessage.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <wincred.h>

#include <string>
#include <vector>

using namespace orbek;
using orbek::test::ThrownMessage;

namespace {

std::wstring wide(const QString &text)
{
    return QDir::toNativeSeparators(text).toStdWString();
}

MailAccount accountFor(const QString &mailbox)
{
    MailAccount account;
    account.makerMailbox = mailbox;
    account.host = QStringLiteral("127.0.0.1");
    account.sourceFile = QStringLiteral("C:/hesap/mail-account.ini");
    return account;
}

QString uniqueMailbox(const char *prefix)
{
    return QLatin1String(prefix) + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("@zev.example");
}

QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    QString text;
    LPWSTR sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
        text = QString::fromWCharArray(sid);
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Sets owner and access list of `path` from SDDL text: "O:" owner, "D:P" a
// protected list (nothing inherited), then (A;;rights;;;trustee) entries;
// "CU" (the user running the test) is filled in by protect(). The Windows
// error, or 0.
DWORD applySddl(const QString &path, const QString &sddl, bool setOwner)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring text = sddl.toStdWString();
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return GetLastError();
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    if (setOwner)
        what |= OWNER_SECURITY_INFORMATION;
    std::wstring name = wide(path);
    const DWORD error =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, setOwner ? owner : nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return error;
}

// The access list of `path` as SDDL, as the system now reports it.
QString readSddl(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = wide(path);
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return QString();
    LPWSTR text = nullptr;
    QString result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// What of an access list (SDDL) decides the checks here: the owner and
// which trustees besides the user, Administrators and SYSTEM have an entry.
struct Shape
{
    QString owner;
    QStringList others;
    bool operator==(const Shape &o) const { return owner == o.owner && others == o.others; }
};

Shape shapeOf(const QString &sddl)
{
    Shape shape;
    const QRegularExpressionMatch owner = QRegularExpression(QStringLiteral("^O:([^:]*?)(?:[GDS]:|$)")).match(sddl);
    shape.owner = owner.captured(1);
    const QString user = currentUserSid();
    QRegularExpressionMatchIterator entries =
        QRegularExpression(QStringLiteral("\\(A;[^;]*;[^;]*;[^;]*;[^;]*;([^)]*)\\)")).globalMatch(sddl);
    while (entries.hasNext()) {
        const QString who = entries.next().captured(1);
        if (who != user && who != QLatin1String("BA") && who != QLatin1String("SY") && !shape.others.contains(who))
            shape.others << who;
    }
    shape.others.sort();
    return shape;
}

struct Protection
{
    DWORD error = ERROR_SUCCESS;
    QString notKept; // empty when the system reports the list back as set
};

// Sets owner (when asked) and list, then checks that the system reports
// back what decides the test. Wine keeps no access lists: it turns them
// into POSIX mode bits and reports a list made from those (the owner is
// always the user, SYSTEM is added, other trustees than Everyone are lost).
Protection protect(const QString &path, QString sddl, bool setOwner)
{
    sddl.replace(QLatin1String(";CU)"), QLatin1Char(';') + currentUserSid() + QLatin1Char(')'));
    Protection result;
    result.error = applySddl(path, sddl, setOwner);
    if (result.error != ERROR_SUCCESS)
        return result;
    const QString reported = readSddl(path);
    Shape wanted = shapeOf(sddl);
    const Shape got = shapeOf(reported);
    if (!setOwner)
        wanted.owner = got.owner;
    if (!(wanted == got))
        result.notKept = QStringLiteral("the system did not keep the owner or the access list: set ") + sddl
                         + QStringLiteral(", reported ") + reported;
    return result;
}

} // namespace

// In the test function itself, so that a skip ends the test.
#define PROTECT(path, sddl, setOwner)                                                                                  \
    do {                                                                                                               \
        const Protection protection = protect(path, sddl, setOwner);                                                   \
        if ((setOwner) && protection.error == ERROR_INVALID_OWNER)                                                     \
            QSKIP("giving a file to Administrators needs an elevated administrator");                                  \
        QVERIFY2(protection.error == ERROR_SUCCESS, qPrintable(qt_error_string(int(protection.error))));               \
        if (!protection.notKept.isEmpty())                                                                             \
            QSKIP(qPrintable(protection.notKept));                                                                     \
    } while (false)

class TestWindowsSecrets : public QObject
{
    Q_OBJECT

private slots:
    void credentialRoundTrip()
    {
        const MailAccount account = accountFor(uniqueMailbox("tur-"));
        const QString stored = QStringLiteral("Tur şifresi ğüİ 1");
        const std::wstring target = (QStringLiteral("orbek-mail/") + MailPasswordKey(account)).toStdWString();
        const auto removeEntry = qScopeGuard([&] { CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); });

        StoreMailPasswordInKeychain(account, stored);
        const int reads = MailKeychainReadRequests();
        QCOMPARE(ReadMailPasswordFromKeychain(account), stored);
        QCOMPARE(MailKeychainReadRequests(), reads + 1);

        // Stored as UTF-8 under the documented name, for this computer only.
        CREDENTIALW *credential = nullptr;
        QVERIFY(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
        const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob),
                              qsizetype(credential->CredentialBlobSize));
        const DWORD persist = credential->Persist;
        CredFree(credential);
        QCOMPARE(blob, QByteArray("Tur \xc5\x9fifresi \xc4\x9f\xc3\xbc\xc4\xb0 1"));
        QCOMPARE(persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
    }

    void missingCredentialTellsHowToStore()
    {
        const MailAccount account = accountFor(uniqueMailbox("yok-"));
        const QString message = ThrownMessage<MailAccountError>([&] { ReadMailPasswordFromKeychain(account); });
        QVERIFY2(message.startsWith(QStringLiteral("Posta parolası okunamadı: bu hesap için kayıtlı parola yok")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Windows Kimlik Bilgileri Yöneticisi")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("orbek --store-mail-password")), qPrintable(message));
    }

    void cipherRoundTrip()
    {
        const QString password = QStringLiteral("Bayi parolası ğüİ 7");
        const MailAccount account = accountFor(QStringLiteral("siparis@zev.example"));
        const QString first = EncipherMailPassword(password, account);
        const QString second = EncipherMailPassword(password, account);
        QVERIFY2(first.startsWith(QLatin1String("v2:")) && first != second, "a fresh nonce each time");
        QCOMPARE(DecipherMailPassword(first, account), password);
        QCOMPARE(DecipherMailPassword(second, account), password);
    }

    void passwordFileAccess_data()
    {
        QTest::addColumn<QString>("sddl");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("user only") << "D:P(A;;FR;;;CU)" << QString();
        QTest::newRow("user, Administrators, SYSTEM") << "D:P(A;;FA;;;CU)(A;;FA;;;BA)(A;;FA;;;SY)" << QString();
        QTest::newRow("Everyone may read") << "D:P(A;;FA;;;CU)(A;;FR;;;WD)"
                                           << "okunabilir veya yazılabilir";
        QTest::newRow("Users may write") << "D:P(A;;FA;;;CU)(A;;FW;;;BU)"
                                         << "okunabilir veya yazılabilir";
    }
    void passwordFileAccess()
    {
        QFETCH(QString, sddl);
        QFETCH(QString, refusal);
        const QString path =
            m_dir.filePath(QStringLiteral("pw-") + QString::number(++m_files) + QStringLiteral(".txt"));
        writeFile(path, "Gizli-Parola_42\r\n");
        PROTECT(path, sddl, false);
        if (refusal.isEmpty()) {
            QCOMPARE(ReadPasswordFile(path, QStringLiteral("C:/hesap.ini")), QStringLiteral("Gizli-Parola_42"));
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { ReadPasswordFile(path, QString()); });
        QVERIFY2(message.contains(refusal) && message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("icacls")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("Gizli")), qPrintable(message));
    }

    // The service account's key file is held to the password file's rule,
    // through the same checks on the opened file.
    void serviceAccountKeyFileAccess_data() { passwordFileAccess_data(); }
    void serviceAccountKeyFileAccess()
    {
        QFETCH(QString, sddl);
        QFETCH(QString, refusal);
        const QByteArray key = "{\"type\": \"service_account\", \"client_email\": \"orbek@zev-proje.example\", "
                               "\"token_uri\": \"https://oauth2.googleapis.com/token\", \"private_key\": "
                               "\"-----BEGIN PRIVATE KEY-----\\nGizliAnahtar\\n-----END PRIVATE KEY-----\\n\"}";
        const QString path =
            m_dir.filePath(QStringLiteral("key-") + QString::number(++m_files) + QStringLiteral(".json"));
        writeFile(path, key);
        PROTECT(path, sddl, false);
        if (refusal.isEmpty()) {
            QCOMPARE(ReadServiceAccountKeyFile(path, QStringLiteral("C:/hesap.ini")), key);
            return;
        }
        const QString message =
            ThrownMessage<MailAccountError>([&] { ReadServiceAccountKeyFile(path, QStringLiteral("C:/hesap.ini")); });
        QVERIFY2(message.startsWith(QStringLiteral("ServiceAccountKeyFile ") + QDir::toNativeSeparators(path)),
                 qPrintable(message));
        QVERIFY2(message.contains(refusal) && message.contains(QLatin1String("icacls")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("Gizli")), qPrintable(message));
    }

    // The key's own entry, beside the passwords', as UTF-8 JSON.
    void serviceAccountKeyCredentialRoundTrip()
    {
        const MailAccount account = accountFor(uniqueMailbox("anahtar-"));
        const QByteArray key = "{\"type\": \"service_account\", \"not\": \"ğüİ\"}";
        const std::wstring target =
            (QStringLiteral("orbek-mail/service-account:") + account.makerMailbox).toStdWString();
        const auto removeEntry = qScopeGuard([&] { CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0); });
        StoreServiceAccountKeyInKeychain(account, key);
        QCOMPARE(ReadServiceAccountKeyFromKeychain(account), key);
        CREDENTIALW *credential = nullptr;
        QVERIFY(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
        const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob),
                              qsizetype(credential->CredentialBlobSize));
        CredFree(credential);
        QCOMPARE(blob, key);
    }

    void passwordFileNotAFile()
    {
        const QString message = ThrownMessage<MailAccountError>([&] { ReadPasswordFile(m_dir.path(), QString()); });
        QVERIFY2(message.contains(QStringLiteral("sıradan bir dosya değil")), qPrintable(message));
    }

    void vendorAccountAccess_data()
    {
        QTest::addColumn<QString>("fileSddl");
        QTest::addColumn<QString>("folderSddl");
        QTest::addColumn<bool>("accepted");
        const QString installed = QStringLiteral("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)");
        QTest::newRow("only Administrators and SYSTEM write") << installed << installed << true;
        QTest::newRow("Users may write the file") << installed + "(A;;FW;;;BU)" << installed << false;
        QTest::newRow("Users may delete in the folder") << installed << installed + "(A;;0x40;;;BU)" << false;
        QTest::newRow("Users may add files to the folder") << installed << installed + "(A;;0x2;;;BU)" << true;
        // A deny of one right leaves the others allowed.
        QTest::newRow("WRITE_OWNER denied, write allowed to Everyone")
            << QStringLiteral("O:BAD:P(D;;WO;;;WD)(A;;FA;;;SY)(A;;FA;;;BA)(A;;FW;;;WD)") << installed << false;
    }
    void vendorAccountAccess()
    {
        QFETCH(QString, fileSddl);
        QFETCH(QString, folderSddl);
        QFETCH(bool, accepted);
        // Under %ProgramData%, as the installer puts it: every folder above
        // the file counts too, and a user's temporary folder is the user's.
        QTemporaryDir programData(QDir::fromNativeSeparators(qEnvironmentVariable("PROGRAMDATA"))
                                  + QStringLiteral("/orbek-test-XXXXXX"));
        QVERIFY(programData.isValid());
        const QString folder = programData.filePath(QStringLiteral("sistem"));
        const QString file = folder + QStringLiteral("/mail-account.ini");
        const QString password = QStringLiteral("satıcının parolası");
        writeFile(file, "[MailAccount]\nMakerMailbox=a@b.example\nMailServerHost=127.0.0.1\nPasswordEnciphered="
                            + EncipherMailPassword(password, accountFor(QStringLiteral("a@b.example"))).toLatin1()
                            + "\n");
        PROTECT(file, fileSddl, true);
        PROTECT(folder, folderSddl, true);
        if (accepted) {
            QCOMPARE(LoadMailAccountFrom(file).password, password);
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.startsWith(QStringLiteral("PasswordEnciphered yalnızca yöneticilerin")), qPrintable(message));
    }

    void userAndSystemFolders()
    {
        const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
        const QString programData = QDir::fromNativeSeparators(qEnvironmentVariable("PROGRAMDATA"));
        QVERIFY2(appData.endsWith(QLatin1String("/Roaming"), Qt::CaseInsensitive), qPrintable(appData));
        QCOMPARE(SettingsFile::programBaseName(), QStringLiteral("tst_windowssecrets"));
        QCOMPARE(SettingsFile::path(), appData + QStringLiteral("/ZADIVU/tst_windowssecrets/tst_windowssecrets.INI"));
        const QStringList expected = {
            appData + QStringLiteral("/ZADIVU/tst_windowssecrets/mail-account.ini"),
            programData + QStringLiteral("/ZADIVU/tst_windowssecrets/mail-account.ini"),
        };
        QCOMPARE(ObtainMailAccountLocations(), expected);
    }

private:
    QTemporaryDir m_dir;
    int m_files = 0;
};

QTEST_GUILESS_MAIN(TestWindowsSecrets)
#include "tst_windowssecrets.moc"
