// The mail account: where the account file is looked for, how each setting
// is checked, where the password comes from and that it never shows.

#include "AccountSecretCipher.h"
#include "AccountSecretSource.h"
#include "AccountSecretStore.h"
#include "CredentialStore.h"
#include "MailAccount.h"
#include "ProgramInputs.h"
#include "ProgramOptions.h"
#include "ThrownMessage.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace orbek;
using orbek::test::ThrownMessage;

namespace {

const QByteArray Password = "Gizli-Parola_42ş";

// A valid account around one changed part; the password file is pw.txt
// beside the account file.
QByteArray accountText(const QByteArray &mailbox = "siparis@zev.example", const QByteArray &server = "127.0.0.1:2525",
                       const QByteArray &extra = "PasswordFile=pw.txt\n")
{
    return "[MailAccount]\nMakerMailbox=" + mailbox + "\nMailServerHost=" + server + "\n" + extra;
}

// An account without MailServerHost, as one whose roads are only graph or
// gmail may be written.
QByteArray accountWithoutServer(const QByteArray &extra, const QByteArray &mailbox = "siparis@zev.example")
{
    return "[MailAccount]\nMakerMailbox=" + mailbox + "\n" + extra;
}

void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0600)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readAll(FILE *stream)
{
    std::fflush(stream);
    std::rewind(stream);
    QByteArray bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, qsizetype(n));
    return bytes;
}

FILE *inputWith(const QByteArray &bytes)
{
    FILE *in = std::tmpfile();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), in);
    std::rewind(in);
    return in;
}

// The account the cipher tests encipher for.
MailAccount cipherAccount()
{
    return MailAccountAddress(QStringLiteral("a@b.example"), QStringLiteral("127.0.0.1"));
}

// A v1 value (bound to no account) that an earlier build made; it opens as
// "Şifre ğüİ 1 \"=;" for any account.
const QByteArray V1Value = "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8=";
const QString V1Password = QStringLiteral("Şifre ğüİ 1 \"=;");

void chownTo(const QString &path, uid_t user)
{
    QCOMPARE(::lchown(QFile::encodeName(path).constData(), user, user), 0);
}

bool secretServiceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
           && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

const QByteArray ServiceAccount = "orbek-siparis@zev-proje.iam.gserviceaccount.com";

QByteArray testKeyPem()
{
    QFile pem(QStringLiteral(ORBEK_TEST_DATA_DIR "/service-account-key.pem"));
    return pem.open(QIODevice::ReadOnly) ? pem.readAll() : QByteArray();
}

// Google's JSON key file, around the tests' RSA key; `changes` replace its
// fields (a null value takes the field out).
QByteArray serviceAccountKeyJson(const QJsonObject &changes = {})
{
    QJsonObject key{
        {"type", "service_account"},
        {"project_id", "zev-proje"},
        {"private_key_id", "5f3c0e2a9b"},
        {"private_key", QString::fromLatin1(testKeyPem())},
        {"client_email", QString::fromLatin1(ServiceAccount)},
        {"client_id", "104236578901234567890"},
        {"token_uri", "https://oauth2.googleapis.com/token"},
    };
    for (auto change = changes.begin(); change != changes.end(); ++change) {
        if (change.value().isNull())
            key.remove(change.key());
        else
            key.insert(change.key(), change.value());
    }
    return QJsonDocument(key).toJson();
}

// Where key material would show if it leaked: any line of the private
// key's body, in the PEM or as the JSON file carries it.
QString keyMaterialIn(const QByteArray &text)
{
    for (const QByteArray &line : testKeyPem().split('\n')) {
        if (!line.isEmpty() && !line.startsWith("-----") && text.contains(line))
            return QString::fromLatin1(line);
    }
    return text.contains("PRIVATE KEY") ? QStringLiteral("PRIVATE KEY") : QString();
}

struct StoreRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    int writes = 0;
    QString writtenKey;
    QString writtenPassword;
};

StoreRun runStore(const QByteArray &input, const MailPasswordWriter &writer = {})
{
    StoreRun run;
    FILE *in = inputWith(input);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    run.exitCode = RunStoreMailPassword(ObtainMailAccountFile, in, out, err,
                                        [&](const MailAccount &account, const QString &password) {
                                            ++run.writes;
                                            run.writtenKey = MailPasswordKey(account);
                                            run.writtenPassword = password;
                                            if (writer)
                                                writer(account, password);
                                        });
    run.out = readAll(out);
    run.err = readAll(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return run;
}

struct KeyCommandRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    int writes = 0;
    QString writtenKey;
    QByteArray writtenBytes;
};

// --store-service-account-key, or --encipher-service-account-key when
// `encipherFor` names an account file ("-": none named), with `input` on
// standard input.
KeyCommandRun runKeyCommand(const QByteArray &input, const QString &encipherFor = QString(),
                            const ServiceAccountKeyWriter &writer = {})
{
    KeyCommandRun run;
    FILE *in = inputWith(input);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    if (encipherFor.isEmpty()) {
        run.exitCode = RunStoreServiceAccountKey(ObtainMailAccountFile, in, out, err,
                                                 [&](const MailAccount &account, const QByteArray &key) {
                                                     ++run.writes;
                                                     run.writtenKey = ServiceAccountKeyStoreKey(account);
                                                     run.writtenBytes = key;
                                                     if (writer)
                                                         writer(account, key);
                                                 });
    } else {
        run.exitCode =
            RunEncipherServiceAccountKey(encipherFor == QLatin1String("-") ? QString() : encipherFor, in, out, err);
    }
    run.out = readAll(out);
    run.err = readAll(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return run;
}

} // namespace

class TestMailAccount : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_work;

    QString userFile() const { return m_root.filePath(QStringLiteral("user/ZADIVU/tst_mailaccount/mail-account.ini")); }
    QString systemFile(int n) const
    {
        return m_root.filePath(QStringLiteral("sys%1/ZADIVU/tst_mailaccount/mail-account.ini").arg(n));
    }
    QString workFile(const QString &name) const { return QDir(m_work).filePath(name); }

    // An account file in the work folder with a private password file.
    QString writeAccount(const QByteArray &text, const QByteArray &password = Password + "\n")
    {
        writeFile(workFile(QStringLiteral("pw.txt")), password);
        const QString file = workFile(QStringLiteral("account.ini"));
        writeFile(file, text, 0644);
        return file;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Both set before anything asks QStandardPaths, so no real per-user or
        // system file can take part.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("user"))));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_root.filePath(QStringLiteral("sys1")) + QLatin1Char(':')
                                                     + m_root.filePath(QStringLiteral("sys2"))));
    }

    void init()
    {
        ProgramOptions::setCurrent(ProgramOptions());
        m_work = m_root.filePath(QStringLiteral("work/") + QTest::currentTestFunction() + QLatin1Char('-')
                                 + QString::fromLatin1(QTest::currentDataTag()));
        QDir(m_work).removeRecursively();
        QVERIFY(QDir().mkpath(m_work));
        for (const QString &file : {userFile(), systemFile(1), systemFile(2)})
            QFile::remove(file);
    }

    void locations()
    {
        QCOMPARE(ObtainMailAccountLocations(), QStringList({userFile(), systemFile(1), systemFile(2)}));
    }

    void lookupOrder_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("system1");
        QTest::addColumn<bool>("system2");
        QTest::addColumn<QString>("chosen");

        QTest::newRow("--account beats all") << true << true << true << true << "named";
        QTest::newRow("per-user beats system") << false << true << true << true << "user";
        QTest::newRow("first system folder") << false << false << true << true << "sys1";
        QTest::newRow("second system folder") << false << false << false << true << "sys2";
        QTest::newRow("--account alone") << true << false << false << false << "named";
    }

    void lookupOrder()
    {
        QFETCH(bool, named);
        QFETCH(bool, user);
        QFETCH(bool, system1);
        QFETCH(bool, system2);
        QFETCH(QString, chosen);

        // Each file names its own mailbox and has its own password file, so
        // the account read shows which file won.
        const QString namedFile = workFile(QStringLiteral("named.ini"));
        const QList<std::pair<QString, bool>> files = {
            {namedFile, named}, {userFile(), user}, {systemFile(1), system1}, {systemFile(2), system2}};
        const QStringList tags = {"named", "user", "sys1", "sys2"};
        for (int i = 0; i < files.size(); ++i) {
            if (!files[i].second)
                continue;
            const QByteArray tag = tags[i].toLatin1();
            writeFile(QFileInfo(files[i].first).dir().filePath(QStringLiteral("pw.txt")), tag + "-pw\n");
            writeFile(files[i].first, accountText(tag + "@zev.example"), 0644);
        }
        if (named) {
            ProgramOptions options;
            options.accountFile = namedFile;
            ProgramOptions::setCurrent(options);
        }
        const QString expectedFile = files[tags.indexOf(chosen)].first;

        QCOMPARE(ObtainMailAccountFile(), expectedFile);
        const MailAccount account = ObtainMailAccount();
        QCOMPARE(account.sourceFile, expectedFile);
        QCOMPARE(account.makerMailbox, chosen + QStringLiteral("@zev.example"));
        QCOMPARE(account.password, chosen + QStringLiteral("-pw"));
    }

    void lookupNothingFound()
    {
        const QString message = ThrownMessage<MailAccountError>([] { ObtainMailAccount(); });
        QVERIFY2(message.contains(QStringLiteral("bulunamadı")), qPrintable(message));
        for (const QString &place : {userFile(), systemFile(1), systemFile(2)})
            QVERIFY2(message.contains(place), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("--account")), qPrintable(message));
    }

    void lookupNamedFileMissingDoesNotFallBack()
    {
        writeFile(workFile(QStringLiteral("pw.txt")), "user-pw\n");
        writeFile(userFile(),
                  accountText("user@zev.example", "127.0.0.1",
                              "PasswordFile=" + QFile::encodeName(workFile("pw.txt")) + "\n"),
                  0644);
        ProgramOptions options;
        options.accountFile = workFile(QStringLiteral("yok.ini"));
        ProgramOptions::setCurrent(options);

        const QString message = ThrownMessage<MailAccountError>([] { ObtainMailAccount(); });
        QVERIFY2(message.contains(QLatin1String("--account")), qPrintable(message));
        QVERIFY2(message.contains(options.accountFile), qPrintable(message));
    }

    void readsEveryKey()
    {
        writeFile(workFile(QStringLiteral("certs/ca.pem")), "-----BEGIN CERTIFICATE-----\n", 0644);
        const QString file = writeAccount(accountText("siparis@zev.example", "[::1]:2525",
                                                      "RequireTls=TRUE\nCaFile=certs/ca.pem\n"
                                                      "PasswordFile=pw.txt\n"));
        const MailAccount account = LoadMailAccountFrom(file);
        QCOMPARE(account.makerMailbox, QStringLiteral("siparis@zev.example"));
        QCOMPARE(account.host, QStringLiteral("::1"));
        QCOMPARE(account.port, quint16(2525));
        QCOMPARE(account.requireTls, true);
        QCOMPARE(account.caFile, workFile(QStringLiteral("certs/ca.pem")));
        QCOMPARE(account.passwordFile, workFile(QStringLiteral("pw.txt")));
        QCOMPARE(account.password, QString::fromUtf8(Password));
        QCOMPARE(account.sourceFile, file);

        const MailAccount plain = LoadMailAccountFrom(writeAccount(accountText()));
        QCOMPARE(plain.requireTls, false);
        QVERIFY(plain.caFile.isEmpty());
        QVERIFY(!plain.usesOAuth());

        // The client secret comes from where a password comes from.
        const MailAccount oauth = LoadMailAccountFrom(writeAccount(
            accountText("siparis@zev.example", "smtp.office365.com:587",
                        "PasswordFile=pw.txt\nOAuthTokenUrl=https://login.microsoftonline.com/t/oauth2/v2.0/token\n"
                        "OAuthClientId=0c1d5a3e\nOAuthScope=https://outlook.office365.com/.default\n")));
        QVERIFY(oauth.usesOAuth());
        QCOMPARE(oauth.oauthTokenUrl, QStringLiteral("https://login.microsoftonline.com/t/oauth2/v2.0/token"));
        QCOMPARE(oauth.oauthClientId, QStringLiteral("0c1d5a3e"));
        QCOMPARE(oauth.oauthScope, QStringLiteral("https://outlook.office365.com/.default"));
        QCOMPARE(oauth.password, QString::fromUtf8(Password));
    }

    void settingErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no section") << QByteArray("[Other]\nMakerMailbox=a@b.example\n")
                                    << QStringList{"[MailAccount]"};
        QTest::newRow("MakerMailbox missing")
            << QByteArray("[MailAccount]\nMailServerHost=127.0.0.1\nPasswordFile=pw.txt\n")
            << QStringList{"MakerMailbox", "eksik"};
        QTest::newRow("MakerMailbox empty") << accountText("") << QStringList{"MakerMailbox", "boş"};
        QTest::newRow("MakerMailbox not an address")
            << accountText("siparis.zev.example") << QStringList{"MakerMailbox", "geçersiz"};
        QTest::newRow("MakerMailbox with two @")
            << accountText("a@b@zev.example") << QStringList{"MakerMailbox", "geçersiz"};
        // QSettings turns \r\n in a quoted value into a real CR LF: it must not
        // reach an SMTP command.
        QTest::newRow("MakerMailbox with CR LF") << accountText("\"siparis@zev.example\\r\\nRCPT TO:<x@kotu.example>\"")
                                                 << QStringList{"MakerMailbox", "denetim"};
        QTest::newRow("MakerMailbox with angle bracket")
            << accountText("siparis@zev.example>") << QStringList{"MakerMailbox", "geçersiz"};
        QTest::newRow("MailServerHost missing")
            << QByteArray("[MailAccount]\nMakerMailbox=a@b.example\nPasswordFile=pw.txt\n")
            << QStringList{"MailServerHost", "eksik"};
        QTest::newRow("MailServerHost empty") << accountText("a@b.example", "") << QStringList{"MailServerHost", "boş"};
        QTest::newRow("RequireTls not a boolean")
            << accountText("a@b.example", "127.0.0.1", "RequireTls=evet\nPasswordFile=pw.txt\n")
            << QStringList{"RequireTls", "true ya da false"};
        QTest::newRow("RequireTls empty")
            << accountText("a@b.example", "127.0.0.1", "RequireTls=\nPasswordFile=pw.txt\n")
            << QStringList{"RequireTls", "boş"};
        QTest::newRow("ImplicitTls not a boolean")
            << accountText("a@b.example", "127.0.0.1:465", "ImplicitTls=1\nPasswordFile=pw.txt\n")
            << QStringList{"ImplicitTls", "true ya da false"};
        QTest::newRow("AllowPlainTextPassword not a boolean")
            << accountText("a@b.example", "127.0.0.1", "AllowPlainTextPassword=yes\nPasswordFile=pw.txt\n")
            << QStringList{"AllowPlainTextPassword", "true ya da false"};
        QTest::newRow("CaFile empty") << accountText("a@b.example", "127.0.0.1", "CaFile=\nPasswordFile=pw.txt\n")
                                      << QStringList{"CaFile", "boş"};
        QTest::newRow("CaFile missing") << accountText("a@b.example", "127.0.0.1",
                                                       "CaFile=yok.pem\nPasswordFile=pw.txt\n")
                                        << QStringList{"CaFile", "yok.pem", "bulunamadı"};
        QTest::newRow("PasswordFile empty")
            << accountText("a@b.example", "127.0.0.1", "PasswordFile=\n") << QStringList{"PasswordFile", "boş"};
        // The OAuth keys: the client secret never as a password, never in
        // clear over a network, never an account that logs in with nothing.
        QTest::newRow("OAuthTokenUrl over http to a remote host")
            << accountText("a@b.example", "127.0.0.1",
                           "PasswordFile=pw.txt\nOAuthTokenUrl=http://login.example.com/token\nOAuthClientId=c\n")
            << QStringList{"OAuthTokenUrl", "https://"};
        QTest::newRow("OAuthTokenUrl without OAuthClientId")
            << accountText("a@b.example", "127.0.0.1", "PasswordFile=pw.txt\nOAuthTokenUrl=https://login.example/t\n")
            << QStringList{"OAuthClientId", "eksik"};
        QTest::newRow("OAuthClientId without OAuthTokenUrl")
            << accountText("a@b.example", "127.0.0.1", "PasswordFile=pw.txt\nOAuthClientId=c\n")
            << QStringList{"OAuthClientId", "OAuthTokenUrl yok"};
        QTest::newRow("OAuthTokenUrl with Authenticate=false") << accountText(
            "a@b.example", "127.0.0.1", "Authenticate=false\nOAuthTokenUrl=https://login.example/t\nOAuthClientId=c\n")
                                                               << QStringList{"OAuthTokenUrl", "Authenticate=false"};
        // The roads: only known ones, each once, and Graph only with a way
        // to its token, over https.
        const QByteArray oauth = "PasswordFile=pw.txt\nOAuthTokenUrl=https://login.example/t\nOAuthClientId=c\n";
        QTest::newRow("SendVia unknown road")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=smtp, https\n")
            << QStringList{"Posta hesabı ayarı geçersiz: [MailAccount] SendVia = \"smtp, https\": bilinmeyen yol "
                           "\"https\"; smtp, graph, gmail, service ya da sıralı bir liste (örnek: smtp, gmail) olmalı"};
        QTest::newRow("SendVia gmail twice")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=gmail, smtp, GMAIL\n")
            << QStringList{"SendVia = \"gmail, smtp, GMAIL\": \"gmail\" iki kez yazılmış; her yol bir kez yazılır"};
        QTest::newRow("SendVia road twice")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=graph, SMTP, Graph\n")
            << QStringList{"SendVia = \"graph, SMTP, Graph\": \"graph\" iki kez yazılmış; her yol bir kez yazılır"};
        QTest::newRow("SendVia with an empty place")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=smtp,,graph\n")
            << QStringList{"SendVia", "bilinmeyen yol \"\""};
        QTest::newRow("SendVia empty") << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=\n")
                                       << QStringList{"SendVia", "boş"};
        // The server is the SMTP road's: needed wherever that road is, and
        // checked wherever it is written.
        QTest::newRow("MailServerHost missing, smtp before graph")
            << accountWithoutServer(oauth + "SendVia=smtp, graph\n") << QStringList{"MailServerHost", "eksik"};
        QTest::newRow("MailServerHost missing, smtp after gmail")
            << accountWithoutServer(oauth + "SendVia=gmail, smtp\n") << QStringList{"MailServerHost", "eksik"};
        QTest::newRow("MailServerHost wrong on the Graph road alone")
            << accountText("a@b.example", "127.0.0.1:0", oauth + "SendVia=graph\n")
            << QStringList{"MailServerHost", "port 1 ile 65535 arasında"};
        QTest::newRow("graph without OAuthTokenUrl")
            << accountText("a@b.example", "127.0.0.1", "PasswordFile=pw.txt\nSendVia=smtp, graph\n")
            << QStringList{"Posta hesabında SendVia Microsoft Graph yolunu (graph) içeriyor ama OAuthTokenUrl yok; "
                           "Graph yolu OAuthTokenUrl ve OAuthClientId ile alınan bir oturum anahtarıyla gönderir "
                           "(istemci sırrı hesabın parolasıdır), ikisini de yazın"};
        QTest::newRow("GraphUrl over http to a remote host")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=graph\nGraphUrl=http://graph.example.com\n")
            << QStringList{"GraphUrl = \"http://graph.example.com\": şifresiz http yalnızca bu bilgisayardaki",
                           "https://"};
        QTest::newRow("GraphUrl not https")
            << accountText("a@b.example", "127.0.0.1", oauth + "GraphUrl=ftp://graph.example.com\n")
            << QStringList{"GraphUrl", "https:// ile başlamalı"};
        QTest::newRow("GraphUrl empty") << accountText("a@b.example", "127.0.0.1", oauth + "GraphUrl=\n")
                                        << QStringList{"GraphUrl", "boş"};
        QTest::newRow("GmailApiUrl over http to a remote host")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=gmail\nGmailApiUrl=http://gmail.example.com\n")
            << QStringList{"GmailApiUrl = \"http://gmail.example.com\": şifresiz http yalnızca bu bilgisayardaki bir "
                           "hizmete kullanılabilir; oturum anahtarı ve sipariş ağda açık metin olarak gönderilmez"};
        QTest::newRow("GmailApiUrl not https")
            << accountText("a@b.example", "127.0.0.1", oauth + "GmailApiUrl=ftp://gmail.example.com\n")
            << QStringList{"GmailApiUrl", "https:// ile başlamalı"};
        QTest::newRow("ServiceAccountKeyFile empty")
            << accountText("a@b.example", "127.0.0.1", oauth + "SendVia=gmail\nServiceAccountKeyFile=\n")
            << QStringList{"ServiceAccountKeyFile", "boş"};
        // Whoever reads the file, and whether root's or not: the key has one
        // source.
        QTest::newRow("both key sources")
            << accountText("a@b.example", "127.0.0.1",
                           oauth
                               + "SendVia=gmail\nServiceAccountKeyFile=key.json\nServiceAccountKeyEnciphered=k1:AAAA\n")
            << QStringList{"Posta hesabında hem ServiceAccountKeyFile hem ServiceAccountKeyEnciphered var; hizmet "
                           "hesabının anahtarı yalnızca birinden okunur, birini silin"};
        // The order service road: its URL, and on that road alone no key
        // that leads to a secret.
        const QByteArray serviceAlone = "SendVia=service\nOrderServiceUrl=https://siparis.zev.example\n";
        QTest::newRow("service without OrderServiceUrl")
            << accountWithoutServer("SendVia=service\n") << QStringList{"OrderServiceUrl", "eksik"};
        QTest::newRow("OrderServiceUrl http to another computer")
            << accountWithoutServer("SendVia=service\nOrderServiceUrl=http://siparis.zev.example\n")
            << QStringList{"OrderServiceUrl", "şifresiz http yalnızca bu bilgisayardaki bir hizmete kullanılabilir; "
                                              "sipariş ağda açık metin olarak gönderilmez"};
        QTest::newRow("service, then smtp without MakerMailbox")
            << QByteArray("[MailAccount]\nSendVia=service, smtp\nOrderServiceUrl=https://siparis.zev.example\n"
                          "MailServerHost=127.0.0.1\nPasswordFile=pw.txt\n")
            << QStringList{"MakerMailbox", "eksik"};
        for (const char *secretKey :
             {"PasswordFile=pw.txt", "PasswordEnciphered=v3:AAAA", "ServiceAccountKeyFile=key.json",
              "ServiceAccountKeyEnciphered=k1:AAAA", "OAuthTokenUrl=https://login.example/t\nOAuthClientId=c"}) {
            const QByteArray line(secretKey);
            const QString key = QString::fromLatin1(line.left(line.indexOf('=')));
            QTest::newRow(qPrintable(QStringLiteral("service alone with ") + key))
                << QByteArray("[MailAccount]\n" + serviceAlone + line + "\n")
                << QStringList{QStringLiteral("Posta hesabında [MailAccount] %1 var ama SendVia yalnızca sipariş "
                                              "hizmeti yolunu (service) içeriyor: bu yol hiçbir parola, anahtar ya "
                                              "da oturum anahtarı kullanmaz, sır pakette boşuna taşınmasın. Bu "
                                              "satırı silin")
                                   .arg(key)};
        }
        QTest::newRow("Proxy with a login")
            << accountText("a@b.example", "127.0.0.1", oauth + "Proxy=http://ben:gizli@vekil.example:3128\n")
            << QStringList{"[MailAccount] Proxy=http://***@vekil.example:3128 anlaşılmadı"};
        QTest::newRow("Proxy without a port")
            << accountText("a@b.example", "127.0.0.1", oauth + "Proxy=http://vekil.example\n")
            << QStringList{"Proxy=http://vekil.example anlaşılmadı"};
    }

    void roads_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QList<int>>("roads"); // MailRoadKind, in order
        QTest::addColumn<QString>("graphUrl");
        QTest::addColumn<QString>("graphScope");
        QTest::addColumn<int>("proxyKind"); // ProxySetting::Kind
        QTest::addColumn<QString>("proxyHost");
        QTest::addColumn<int>("proxyPort");
        QTest::addColumn<QString>("gmailApiUrl");
        const int smtp = int(MailRoadKind::Smtp), graph = int(MailRoadKind::Graph), gmail = int(MailRoadKind::Gmail);
        const int system = int(ProxySetting::Kind::System), none = int(ProxySetting::Kind::None),
                  http = int(ProxySetting::Kind::Http);
        const QString graphDefault = QStringLiteral("https://graph.microsoft.com");
        const QString scopeDefault = QStringLiteral("https://graph.microsoft.com/.default");
        const QString gmailDefault = QStringLiteral("https://gmail.googleapis.com");
        QTest::newRow("defaults") << QByteArray() << QList<int>{smtp} << graphDefault << scopeDefault << system
                                  << QString() << 0 << gmailDefault;
        QTest::newRow("graph alone") << QByteArray("SendVia=graph\n") << QList<int>{graph} << graphDefault
                                     << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("smtp, then graph") << QByteArray("SendVia=smtp, graph\n") << QList<int>{smtp, graph}
                                          << graphDefault << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("graph, then smtp, any case")
            << QByteArray("SendVia= Graph ,SMTP\n") << QList<int>{graph, smtp} << graphDefault << scopeDefault << system
            << QString() << 0 << gmailDefault;
        QTest::newRow("a test's own Graph on loopback")
            << QByteArray("SendVia=graph\nGraphUrl=http://127.0.0.1:8080\nGraphScope=api://test/.default\n")
            << QList<int>{graph} << QStringLiteral("http://127.0.0.1:8080") << QStringLiteral("api://test/.default")
            << system << QString() << 0 << gmailDefault;
        QTest::newRow("Proxy empty: the system's") << QByteArray("Proxy=\n") << QList<int>{smtp} << graphDefault
                                                   << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("Proxy none") << QByteArray("Proxy=NONE\n") << QList<int>{smtp} << graphDefault << scopeDefault
                                    << none << QString() << 0 << gmailDefault;
        QTest::newRow("Proxy http") << QByteArray("Proxy=http://vekil.zev.example:3128\n") << QList<int>{smtp}
                                    << graphDefault << scopeDefault << http << QStringLiteral("vekil.zev.example")
                                    << 3128 << gmailDefault;
        QTest::newRow("gmail alone") << QByteArray("SendVia=gmail\n") << QList<int>{gmail} << graphDefault
                                     << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("smtp, then gmail") << QByteArray("SendVia=smtp, gmail\n") << QList<int>{smtp, gmail}
                                          << graphDefault << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("graph, then gmail") << QByteArray("SendVia=graph, gmail\n") << QList<int>{graph, gmail}
                                           << graphDefault << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("all three, any case")
            << QByteArray("SendVia=Gmail, smtp ,GRAPH\n") << QList<int>{gmail, smtp, graph} << graphDefault
            << scopeDefault << system << QString() << 0 << gmailDefault;
        QTest::newRow("a test's own Gmail service on loopback")
            << QByteArray("SendVia=gmail\nGmailApiUrl=http://127.0.0.1:8443\n") << QList<int>{gmail} << graphDefault
            << scopeDefault << system << QString() << 0 << QStringLiteral("http://127.0.0.1:8443");
        QTest::newRow("another https Gmail service")
            << QByteArray("GmailApiUrl=https://gmail.zev.example\n") << QList<int>{smtp} << graphDefault << scopeDefault
            << system << QString() << 0 << QStringLiteral("https://gmail.zev.example");
    }
    void roads()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QList<int>, roads);
        QFETCH(QString, graphUrl);
        QFETCH(QString, graphScope);
        QFETCH(int, proxyKind);
        QFETCH(QString, proxyHost);
        QFETCH(int, proxyPort);
        QFETCH(QString, gmailApiUrl);
        writeFile(workFile(QStringLiteral("key.json")), serviceAccountKeyJson());
        const MailAccount account = LoadMailAccountFrom(
            writeAccount(accountText("siparis@zev.example", "127.0.0.1",
                                     "PasswordFile=pw.txt\nOAuthTokenUrl=https://login.example/t\nOAuthClientId=c\n"
                                     "ServiceAccountKeyFile=key.json\n"
                                         + keys)));
        QList<int> read;
        for (MailRoadKind road : account.sendVia)
            read << int(road);
        QCOMPARE(read, roads);
        QCOMPARE(account.graphUrl, graphUrl);
        QCOMPARE(account.graphScope, graphScope);
        QCOMPARE(int(account.proxy.kind), proxyKind);
        QCOMPARE(account.proxy.host, proxyHost);
        QCOMPARE(int(account.proxy.port), proxyPort);
        QCOMPARE(account.gmailApiUrl, gmailApiUrl);
        // The key is the Gmail road's alone: read for it, and only for it.
        QCOMPARE(account.serviceAccountKey,
                 roads.contains(int(MailRoadKind::Gmail)) ? serviceAccountKeyJson() : QByteArray());
        // Gmail alone logs in with no password: none is read.
        const bool loginRoad = roads.contains(int(MailRoadKind::Smtp)) || roads.contains(int(MailRoadKind::Graph));
        QCOMPARE(account.password, loginRoad ? QString::fromUtf8(Password) : QString());
    }

    // Only the SMTP road goes to MailServerHost: an account on the Graph or
    // Gmail road alone is read without it, its secrets with it.
    void accountWithoutServerIsRead_data()
    {
        QTest::addColumn<QByteArray>("sendVia");
        QTest::addColumn<QList<int>>("roads");
        const int graph = int(MailRoadKind::Graph), gmail = int(MailRoadKind::Gmail);
        QTest::newRow("graph alone") << QByteArray("graph") << QList<int>{graph};
        QTest::newRow("gmail alone") << QByteArray("gmail") << QList<int>{gmail};
        QTest::newRow("graph, then gmail") << QByteArray("graph, gmail") << QList<int>{graph, gmail};
    }
    void accountWithoutServerIsRead()
    {
        QFETCH(QByteArray, sendVia);
        QFETCH(QList<int>, roads);
        writeFile(workFile(QStringLiteral("key.json")), serviceAccountKeyJson());
        const QString file = writeAccount(
            accountWithoutServer("SendVia=" + sendVia
                                 + "\nPasswordFile=pw.txt\nOAuthTokenUrl=https://login.example/t\nOAuthClientId=c\n"
                                   "ServiceAccountKeyFile=key.json\n"));
        MailAccount account;
        const QString error = ThrownMessage<MailAccountError>([&] { account = LoadMailAccountFrom(file); });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QList<int> read;
        for (MailRoadKind road : account.sendVia)
            read << int(road);
        QCOMPARE(read, roads);
        QCOMPARE(account.host, QString());
        const bool graph = roads.contains(int(MailRoadKind::Graph));
        QCOMPARE(account.password, graph ? QString::fromUtf8(Password) : QString());
        QCOMPARE(account.serviceAccountKey,
                 roads.contains(int(MailRoadKind::Gmail)) ? serviceAccountKeyJson() : QByteArray());
    }

    // The order service road alone needs no mailbox, no server and no
    // secret: nothing is looked for anywhere (there is no credential store
    // here, so a look would fail). Beside a mail road, that road's secret
    // is read as ever.
    void serviceRoad_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("roads");
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QString>("password");
        const int service = int(MailRoadKind::Service), smtp = int(MailRoadKind::Smtp);
        const QByteArray url = "OrderServiceUrl=https://siparis.zev.example/orbek\n";
        QTest::newRow("service alone") << QByteArray("[MailAccount]\nSendVia=service\n" + url) << QList<int>{service}
                                       << QString() << QString();
        QTest::newRow("service alone, a mailbox written")
            << QByteArray("[MailAccount]\nSendVia=Service\nMakerMailbox=siparis@zev.example\n" + url)
            << QList<int>{service} << QStringLiteral("siparis@zev.example") << QString();
        QTest::newRow("service, then smtp")
            << accountText("siparis@zev.example", "127.0.0.1", "PasswordFile=pw.txt\nSendVia=service, smtp\n" + url)
            << QList<int>{service, smtp} << QStringLiteral("siparis@zev.example") << QString::fromUtf8(Password);
    }
    void serviceRoad()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, roads);
        QFETCH(QString, mailbox);
        QFETCH(QString, password);
        const QString file = writeAccount(text);
        MailAccount account;
        const QString error = ThrownMessage<MailAccountError>([&] { account = LoadMailAccountFrom(file); });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QList<int> read;
        for (MailRoadKind road : account.sendVia)
            read << int(road);
        QCOMPARE(read, roads);
        QCOMPARE(account.orderServiceUrl, QStringLiteral("https://siparis.zev.example/orbek"));
        QCOMPARE(account.makerMailbox, mailbox);
        QCOMPARE(account.password, password);
        QCOMPARE(account.serviceAccountKey, QByteArray());
    }

    void settingErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        const QString file = writeAccount(text);

        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(!message.isEmpty(), "no MailAccountError");
        for (const QString &part : expected)
            QVERIFY2(message.contains(part), qPrintable(message));
        QVERIFY2(message.contains(file), qPrintable(message));
        QVERIFY2(!message.contains(QString::fromUtf8(Password)), qPrintable(message));
    }

    void tlsSwitches_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("implicitTls");
        QTest::addColumn<bool>("allowPlainText");
        QTest::newRow("port 25: STARTTLS when offered")
            << QByteArray("posta.zev.example") << QByteArray() << false << false;
        QTest::newRow("port 587: STARTTLS") << QByteArray("posta.zev.example:587") << QByteArray() << false << false;
        QTest::newRow("port 465: TLS from the first byte")
            << QByteArray("posta.zev.example:465") << QByteArray() << true << false;
        QTest::newRow("port 465, ImplicitTls=false")
            << QByteArray("posta.zev.example:465") << QByteArray("ImplicitTls=false\n") << false << false;
        QTest::newRow("another port, ImplicitTls=true")
            << QByteArray("posta.zev.example:2465") << QByteArray("ImplicitTls=true\n") << true << false;
        QTest::newRow("AllowPlainTextPassword=true")
            << QByteArray("posta.zev.example") << QByteArray("AllowPlainTextPassword=true\n") << false << true;
    }
    void tlsSwitches()
    {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, keys);
        QFETCH(bool, implicitTls);
        QFETCH(bool, allowPlainText);
        const MailAccount account =
            ReadMailAccountSettings(writeAccount(accountText("a@b.example", server, keys + "PasswordFile=pw.txt\n")));
        QCOMPARE(account.implicitTls, implicitTls);
        QCOMPARE(account.allowPlainTextPassword, allowPlainText);
    }

    void oversizedFilesAreNotRead_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("account file") << "account";
        QTest::newRow("PasswordFile") << "password";
        QTest::newRow("CaFile") << "ca";
    }
    // A file of 2 GiB named where a small one belongs is refused by its
    // size, without being read.
    void oversizedFilesAreNotRead()
    {
        QFETCH(QString, which);
        const QString file =
            writeAccount(accountText("a@b.example", "127.0.0.1", "CaFile=ca.pem\nPasswordFile=pw.txt\n"));
        writeFile(workFile(QStringLiteral("ca.pem")), "-----BEGIN CERTIFICATE-----\n", 0644);
        const QString big = which == QLatin1String("account")    ? file
                            : which == QLatin1String("password") ? workFile(QStringLiteral("pw.txt"))
                                                                 : workFile(QStringLiteral("ca.pem"));
        QFile sparse(big);
        QVERIFY(sparse.resize(qint64(2) * 1024 * 1024 * 1024)); // sparse: no disk is used
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(QStringLiteral("çok büyük")), qPrintable(message));
        QVERIFY2(message.contains(big), qPrintable(message));
    }

    void encipheredPasswordRoundTrip()
    {
        const QString password = QStringLiteral("Şifre ğüİ 1 \"=;");
        const QString first = EncipherMailPassword(password, cipherAccount());
        const QString second = EncipherMailPassword(password, cipherAccount());
        QVERIFY(first.startsWith(QStringLiteral("v2:")));
        QVERIFY2(!first.contains(password) && first != second, "a fresh nonce each time, nothing in clear");
        QCOMPARE(DecipherMailPassword(first, cipherAccount()), password);
        QCOMPARE(DecipherMailPassword(second, cipherAccount()), password);
    }

    void changedEncipheredValueIsRefused_data()
    {
        QTest::addColumn<int>("flipAt"); // byte of nonce|ciphertext|tag to change; -1: see text
        QTest::addColumn<QString>("text");
        QTest::newRow("a byte of the nonce") << 0 << QString();
        QTest::newRow("a byte of the ciphertext") << 14 << QString();
        QTest::newRow("the last byte of the tag") << -2 << QString();
        QTest::newRow("cut short") << -1 << QStringLiteral("v1:AAAA");
        QTest::newRow("not base64") << -1 << QStringLiteral("v1:şifre!!");
        QTest::newRow("another format") << -1 << QStringLiteral("gizli");
    }
    // A changed value never turns into a garbled password for the server.
    void changedEncipheredValueIsRefused()
    {
        QFETCH(int, flipAt);
        QFETCH(QString, text);
        if (flipAt != -1) {
            QByteArray bytes = QByteArray::fromBase64(
                EncipherMailPassword(QStringLiteral("parola-123"), cipherAccount()).mid(3).toLatin1());
            bytes[flipAt >= 0 ? flipAt : bytes.size() - 1] ^= 0x01;
            text = QStringLiteral("v2:") + QString::fromLatin1(bytes.toBase64());
        }
        const QString message = ThrownMessage<MailAccountError>([&] { DecipherMailPassword(text, cipherAccount()); });
        QVERIFY2(message.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: ")), qPrintable(message));
    }

    void encipheredPasswordOnlyFromRootsFile_data()
    {
        QTest::addColumn<bool>("rootOwned");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("aboveOwner"); // "user": the folder above the account's is a user's
        QTest::addColumn<int>("caMode");         // 0: no CaFile
        QTest::addColumn<QString>("refusal");    // empty: accepted
        const QString notRoots = QStringLiteral("PasswordEnciphered yalnızca root'un yazabildiği");
        const QString caNotRoots = QStringLiteral("PasswordEnciphered taşıyan hesabın CaFile dosyası");
        QTest::newRow("root's file, writable only by root") << true << 0644 << 0755 << "root" << 0 << QString();
        QTest::newRow("a user's own file") << false << 0600 << 0700 << "root" << 0 << notRoots;
        QTest::newRow("root's file that the group can write") << true << 0664 << 0755 << "root" << 0 << notRoots;
        QTest::newRow("root's file that anyone can write") << true << 0646 << 0755 << "root" << 0 << notRoots;
        QTest::newRow("root's file in a folder anyone can write") << true << 0644 << 0777 << "root" << 0 << notRoots;
        QTest::newRow("root's folder inside a user's folder") << true << 0644 << 0755 << "user" << 0 << notRoots;
        QTest::newRow("CaFile only root can write") << true << 0644 << 0755 << "root" << 0644 << QString();
        QTest::newRow("CaFile anyone can write") << true << 0644 << 0755 << "root" << 0666 << caNotRoots;
    }
    void encipheredPasswordOnlyFromRootsFile()
    {
        QFETCH(bool, rootOwned);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, aboveOwner);
        QFETCH(int, caMode);
        QFETCH(QString, refusal);
        if (::geteuid() != 0)
            QSKIP("needs root to make root's files (the test command runs as root in CI)");
        const QString above = workFile(QStringLiteral("ust"));
        const QString folder = above + QStringLiteral("/sistem");
        const QString file = folder + QStringLiteral("/mail-account.ini");
        const QString password = QStringLiteral("satıcının parolası");
        const MailAccount account = cipherAccount();
        QByteArray extra = "PasswordEnciphered=" + EncipherMailPassword(password, account).toLatin1() + "\n";
        if (caMode != 0) {
            writeFile(folder + QStringLiteral("/ca.pem"), "-----BEGIN CERTIFICATE-----\n", mode_t(caMode));
            extra += "CaFile=ca.pem\n";
        }
        writeFile(file, accountText("a@b.example", "127.0.0.1", extra), mode_t(fileMode));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        if (!rootOwned) {
            // As a customer's own file is: theirs, not root's.
            chownTo(file, 65534);
            chownTo(folder, 65534);
        }
        if (aboveOwner == QLatin1String("user"))
            chownTo(above, 65534);
        if (refusal.isEmpty()) {
            const MailAccount loaded = LoadMailAccountFrom(file);
            QCOMPARE(loaded.password, password);
            if (caMode != 0)
                QCOMPARE(loaded.caCertificates, QByteArray("-----BEGIN CERTIFICATE-----\n"));
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.startsWith(refusal), qPrintable(message));
        QVERIFY2(!message.contains(password), "the password is never shown");
    }

    void swapRace_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("nothing swapped: the maker's own tree") << "none";
        QTest::newRow("a linked folder swapped to the maker's tree") << "link";
        QTest::newRow("a user's tree renamed away for root's copy") << "rename";
    }
    // Another user on the computer plants an account naming their own server
    // with a copy of the maker's PasswordEnciphered line (a v1 line opens for
    // any server), lets the program read it, and right then, before the file
    // is judged, puts root's tree where theirs was. What is judged must be
    // what was read: the planted account is refused.
    void swapRace()
    {
        QFETCH(QString, attack);
        if (::geteuid() != 0)
            QSKIP("needs root to make root's files (the test command runs as root in CI)");
        const QString inner = QStringLiteral("/ZADIVU/orbek/mail-account.ini");
        const QString maker = workFile(QStringLiteral("maker"));
        const QString home = workFile(QStringLiteral("ayse")); // the other user's own folder
        const QString planted = home + QStringLiteral("/tree");
        writeFile(maker + inner,
                  accountText("siparis@zev.example", "127.0.0.1:2525", "PasswordEnciphered=" + V1Value + "\n"), 0644);
        writeFile(planted + inner,
                  accountText("siparis@zev.example", "kotu.example:2525", "PasswordEnciphered=" + V1Value + "\n"),
                  0644);
        for (const QString &path : {home, planted, planted + "/ZADIVU", planted + "/ZADIVU/orbek", planted + inner})
            chownTo(path, 65534);

        QString file = maker + inner;
        std::function<void()> swap;
        if (attack == QLatin1String("link")) {
            const QString link = workFile(QStringLiteral("link"));
            QVERIFY(QFile::link(planted, link));
            file = link + inner;
            swap = [=] {
                QFile::link(maker, link + QStringLiteral(".new"));
                ::rename(QFile::encodeName(link + QStringLiteral(".new")).constData(),
                         QFile::encodeName(link).constData());
            };
        } else if (attack == QLatin1String("rename")) {
            // Root's copy of the maker's tree, inside the other user's folder.
            QVERIFY(QDir().rename(maker, home + QStringLiteral("/copy")));
            file = planted + inner;
            swap = [=] {
                QDir().rename(planted, home + QStringLiteral("/gone"));
                QDir().rename(home + QStringLiteral("/copy"), planted);
            };
        }
        SetAccountFileReadHook(swap);
        const auto unhook = qScopeGuard([] { SetAccountFileReadHook({}); });
        if (attack == QLatin1String("none")) {
            const MailAccount account = LoadMailAccountFrom(file);
            QCOMPARE(account.host, QStringLiteral("127.0.0.1"));
            QCOMPARE(account.password, V1Password);
            return;
        }
        MailAccount account;
        const QString message = ThrownMessage<MailAccountError>([&] { account = LoadMailAccountFrom(file); });
        QVERIFY2(account.password.isEmpty(),
                 qPrintable(QStringLiteral("the maker's password went with the account for ") + account.host));
        QVERIFY2(message.startsWith(QStringLiteral("PasswordEnciphered yalnızca root'un yazabildiği")),
                 qPrintable(message));
    }

    // A server that takes the maker's mail without a login: no password is
    // looked for anywhere.
    void authenticateFalseReadsNoPassword()
    {
        const int keychainReads = MailKeychainReadRequests();
        const MailAccount account =
            LoadMailAccountFrom(writeAccount(accountText("a@b.example", "127.0.0.1", "Authenticate=false\n")));
        QVERIFY(!account.authenticate);
        QVERIFY(account.password.isEmpty());
        QCOMPARE(MailKeychainReadRequests(), keychainReads);
    }

    void encipherCommand_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("named"); // the account file --account names; empty: none
        QTest::addColumn<QString>("refusal");  // empty: a line is printed
        QTest::addColumn<QString>("prompt");   // for the secret, when one is read
        QTest::addColumn<QByteArray>("form");  // of the printed value
        const QByteArray passwordAccount =
            accountText("siparis@zev.example", "posta.zev.example:587", "PasswordEnciphered=" + V1Value + "\n");
        const QByteArray oauthAccount =
            accountText("siparis@zev.example", "posta.zev.example:587",
                        "OAuthTokenUrl=https://login.zev.example/kiraci/token\nOAuthClientId=0c1d5a3e\n");
        const QString passwordPrompt =
            QStringLiteral("Şifrelenecek posta parolası (siparis@zev.example, posta.zev.example): ");
        const QString oauthPrompt = QStringLiteral("Şifrelenecek istemci sırrı (siparis@zev.example, OAuthClientId "
                                                   "0c1d5a3e, OAuthTokenUrl https://login.zev.example/kiraci/token): ");
        QTest::newRow("all three from a pipe")
            << QByteArray("siparis@zev.example\nposta.zev.example:587\nBayi parolası 7\n") << QByteArray() << QString()
            << passwordPrompt << QByteArray("v2:");
        QTest::newRow("mailbox and server from --account")
            << QByteArray("Bayi parolası 7\n") << passwordAccount << QString() << passwordPrompt << QByteArray("v2:");
        QTest::newRow("token URL and client id from --account")
            << QByteArray("Bayi parolası 7\n") << oauthAccount << QString() << oauthPrompt << QByteArray("v3:");
        // SMTP hands the token to the server: bound to it as before.
        QTest::newRow("smtp and graph: the server too")
            << QByteArray("Bayi parolası 7\n") << oauthAccount + "SendVia=smtp, graph\n"
            << QString() << oauthPrompt << QByteArray("v3:");
        QTest::newRow("the Graph road alone, without MailServerHost")
            << QByteArray("Bayi parolası 7\n")
            << accountWithoutServer(
                   "SendVia=graph\nOAuthTokenUrl=https://login.zev.example/kiraci/token\nOAuthClientId=0c1d5a3e\n")
            << QString()
            << QStringLiteral("Şifrelenecek istemci sırrı (siparis@zev.example, OAuthClientId 0c1d5a3e, "
                              "OAuthTokenUrl https://login.zev.example/kiraci/token, GraphUrl "
                              "https://graph.microsoft.com, GraphScope https://graph.microsoft.com/.default): ")
            << QByteArray("v4:");
        QTest::newRow("empty password") << QByteArray("siparis@zev.example\nposta.zev.example:587\n\n") << QByteArray()
                                        << "Parola boş; şifrelenmedi.\n"
                                        << passwordPrompt << QByteArray();
        QTest::newRow("not a mailbox") << QByteArray("siparis\nposta.zev.example:587\nBayi parolası 7\n")
                                       << QByteArray() << "MakerMailbox" << QString() << QByteArray();
        QTest::newRow("no server") << QByteArray("siparis@zev.example\n") << QByteArray() << "Girilen değer boş"
                                   << QString() << QByteArray();
        QTest::newRow("token URL without client id")
            << QByteArray("Bayi parolası 7\n")
            << accountText("siparis@zev.example", "posta.zev.example:587",
                           "OAuthTokenUrl=https://login.zev.example/kiraci/token\n")
            << "OAuthClientId de gerekir" << QString() << QByteArray();
        QTest::newRow("an account whose only road is gmail")
            << QByteArray("Bayi parolası 7\n") << accountWithoutServer("SendVia=gmail\n")
            << "Bu hesabın tek yolu gmail (SendVia=gmail); Gmail yolu parola kullanmaz, Google hizmet hesabının "
               "anahtarıyla gönderir. Anahtarı \"orbek --encipher-service-account-key --account DOSYA < "
               "anahtar.json\" ile şifreleyin; şifrelenmedi.\n"
            << QString() << QByteArray();
    }
    // The printed line opens for the account it was made for, and only there.
    void encipherCommand()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, named);
        QFETCH(QString, refusal);
        QFETCH(QString, prompt);
        QFETCH(QByteArray, form);
        QString accountFile;
        if (!named.isEmpty()) {
            // The maker's file as it is before the line goes in, or with an
            // older line to replace: not root's, and still usable here.
            accountFile = writeAccount(named);
        }
        FILE *in = inputWith(input);
        FILE *out = std::tmpfile();
        FILE *err = std::tmpfile();
        const int exitCode = RunEncipherMailPassword(accountFile, in, out, err);
        const QByteArray printed = readAll(out);
        const QString errText = QString::fromUtf8(readAll(err));
        std::fclose(in);
        std::fclose(out);
        std::fclose(err);
        QVERIFY(!printed.contains("Bayi") && !errText.contains(QStringLiteral("Bayi")));
        QVERIFY2(prompt.isEmpty() || errText.contains(prompt), qPrintable(errText));
        if (!refusal.isEmpty()) {
            QCOMPARE(exitCode, 1);
            QCOMPARE(printed, QByteArray());
            QVERIFY2(errText.contains(refusal) && errText.endsWith(QStringLiteral("şifrelenmedi.\n")),
                     qPrintable(errText));
            return;
        }
        QCOMPARE(exitCode, 0);
        const bool oauth = form != "v2:";
        QVERIFY2(printed.startsWith("PasswordEnciphered=" + form) && printed.endsWith("\n") && printed.count('\n') == 1,
                 printed.constData());
        const QString value = QString::fromLatin1(printed.mid(19).trimmed());
        MailAccount maker =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("posta.zev.example:587"));
        if (oauth) {
            maker.oauthTokenUrl = QStringLiteral("https://login.zev.example/kiraci/token");
            maker.oauthClientId = QStringLiteral("0c1d5a3e");
        }
        if (form == "v4:") {
            maker.host.clear();
            maker.sendVia = {MailRoadKind::Graph};
            maker.graphUrl = QStringLiteral("https://graph.microsoft.com");
            maker.graphScope = QStringLiteral("https://graph.microsoft.com/.default");
        }
        QCOMPARE(DecipherMailPassword(value, maker), QStringLiteral("Bayi parolası 7"));
        MailAccount elsewhere = maker;
        elsewhere.host = QStringLiteral("kotu.example");
        if (form == "v4:")
            elsewhere.makerMailbox = QStringLiteral("baska@zev.example");
        QVERIFY(!ThrownMessage<MailAccountError>([&] { DecipherMailPassword(value, elsewhere); }).isEmpty());
        if (oauth) {
            MailAccount otherService = maker;
            otherService.oauthTokenUrl = QStringLiteral("https://kotu.example/kiraci/token");
            QVERIFY(!ThrownMessage<MailAccountError>([&] { DecipherMailPassword(value, otherService); }).isEmpty());
        }
    }

    // "/etc/xdg:" is what "X:$XDG_CONFIG_DIRS" gives with X unset. Neither an
    // empty nor a relative folder may mean the folder the program was
    // started in, which someone else may have filled.
    void relativeConfigFoldersAreIgnored_data()
    {
        QTest::addColumn<QString>("configDirs"); // after the test's first system folder
        QTest::addColumn<QString>("configHome"); // empty: the test's own
        QTest::newRow("empty last entry") << ":" << QString();
        QTest::newRow("relative entry") << ":." << QString();
        QTest::newRow("empty first entry") << "!:" << QString();
        QTest::newRow("relative XDG_CONFIG_HOME") << QString() << ".";
    }
    void relativeConfigFoldersAreIgnored()
    {
        QFETCH(QString, configDirs);
        QFETCH(QString, configHome);
        const QByteArray dirsBefore = qgetenv("XDG_CONFIG_DIRS");
        const QByteArray homeBefore = qgetenv("XDG_CONFIG_HOME");
        const QByteArray realHome = qgetenv("HOME");
        const QString startedIn = QDir::currentPath();
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CONFIG_DIRS", dirsBefore);
            qputenv("XDG_CONFIG_HOME", homeBefore);
            qputenv("HOME", realHome);
            QDir::setCurrent(startedIn);
        });
        const QString sys1 = m_root.filePath(QStringLiteral("sys1"));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configDirs.startsWith(QLatin1Char('!')) ? configDirs.mid(1) + sys1
                                                                                             : sys1 + configDirs));
        if (!configHome.isEmpty()) {
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
            qputenv("HOME", QFile::encodeName(m_root.filePath(QStringLiteral("home"))));
        }
        // The planted account, where a relative folder would find it.
        writeFile(workFile(QStringLiteral("ZADIVU/tst_mailaccount/mail-account.ini")),
                  accountText("siparis@zev.example", "kotu.example", "Authenticate=false\n"), 0644);
        QVERIFY(QDir::setCurrent(m_work));

        const QStringList locations = ObtainMailAccountLocations();
        for (const QString &place : locations)
            QVERIFY2(QDir::isAbsolutePath(place) && !place.startsWith(m_work), qPrintable(locations.join(' ')));
        QVERIFY2(locations.contains(systemFile(1)), qPrintable(locations.join(' ')));
        const QString message = ThrownMessage<MailAccountError>([] { ObtainMailAccount(); });
        QVERIFY2(message.contains(QStringLiteral("bulunamadı")), qPrintable(message));
    }

    // The account file is parsed from the bytes read, in the INI form
    // QSettings writes.
    void iniForms_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QString>("server");
        QTest::newRow("CR LF, blanks around =")
            << QByteArray("[MailAccount]\r\nMakerMailbox = a@b.example\r\nMailServerHost= 127.0.0.1:26 \r\n")
            << "a@b.example"
            << "127.0.0.1";
        QTest::newRow("comments") << QByteArray("; hesap\n[MailAccount]\n# sunucu\nMakerMailbox=a@b.example ; kutu\n"
                                                "MailServerHost=127.0.0.1:26\n")
                                  << "a@b.example"
                                  << "127.0.0.1";
        QTest::newRow("quoted") << QByteArray(
            "[MailAccount]\nMakerMailbox=\"a@b.example\"\nMailServerHost=\"127.0.0.1:26\"\n")
                                << "a@b.example"
                                << "127.0.0.1";
        QTest::newRow("other sections and General keys")
            << QByteArray("MakerMailbox=x@y.example\n[Other]\nMailServerHost=kotu.example\n[MailAccount]\n"
                          "MakerMailbox=a@b.example\nMailServerHost=127.0.0.1:26\n[Other2]\nMakerMailbox=z@y.example\n")
            << "a@b.example"
            << "127.0.0.1";
        QTest::newRow("names in another case")
            << QByteArray("[mailaccount]\nmakermailbox=a@b.example\nMAILSERVERHOST=127.0.0.1:26\n") << "a@b.example"
            << "127.0.0.1";
        QTest::newRow("a later key wins") << QByteArray(
            "[MailAccount]\nMakerMailbox=x@y.example\nMailServerHost=127.0.0.1:26\nMakerMailbox=a@b.example\n")
                                          << "a@b.example"
                                          << "127.0.0.1";
    }
    void iniForms()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, mailbox);
        QFETCH(QString, server);
        const MailAccount account = ReadMailAccountSettings(writeAccount(text + "Authenticate=false\n"));
        QCOMPARE(account.makerMailbox, mailbox);
        QCOMPARE(account.host, server);
        QCOMPARE(account.port, quint16(26));
    }

    void accountFileMissing()
    {
        const QString file = workFile(QStringLiteral("yok.ini"));
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(file) && message.contains(QStringLiteral("bulunamadı")), qPrintable(message));
    }

    void serverHost_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");

        QTest::newRow("name") << QByteArray("posta.zev.example") << "posta.zev.example" << 25;
        QTest::newRow("name:port") << QByteArray("posta.zev.example:2525") << "posta.zev.example" << 2525;
        QTest::newRow("IPv4") << QByteArray("127.0.0.1") << "127.0.0.1" << 25;
        QTest::newRow("IPv4:port") << QByteArray("127.0.0.1:587") << "127.0.0.1" << 587;
        QTest::newRow("[IPv6]:port") << QByteArray("[::1]:2525") << "::1" << 2525;
        QTest::newRow("[IPv6]") << QByteArray("[::1]") << "::1" << 25;
        QTest::newRow("highest port") << QByteArray("localhost:65535") << "localhost" << 65535;
        QTest::newRow("empty port") << QByteArray("localhost:") << QString() << 0;
        QTest::newRow("no host") << QByteArray(":25") << QString() << 0;
        QTest::newRow("port 0") << QByteArray("localhost:0") << QString() << 0;
        QTest::newRow("port too big") << QByteArray("localhost:65536") << QString() << 0;
        QTest::newRow("port far too big") << QByteArray("localhost:4294967321") << QString() << 0;
        QTest::newRow("port not a number") << QByteArray("localhost:smtp") << QString() << 0;
        QTest::newRow("negative port") << QByteArray("localhost:-25") << QString() << 0;
        QTest::newRow("blank in port") << QByteArray("localhost: 25") << QString() << 0;
        QTest::newRow("bare IPv6") << QByteArray("::1") << QString() << 0;
        QTest::newRow("bare IPv6 with port-like end") << QByteArray("2001:db8::1:2525") << QString() << 0;
        QTest::newRow("unclosed bracket") << QByteArray("[::1:2525") << QString() << 0;
        QTest::newRow("IPv4 in brackets") << QByteArray("[127.0.0.1]:25") << QString() << 0;
        QTest::newRow("name in brackets") << QByteArray("[localhost]:25") << QString() << 0;
        QTest::newRow("junk after bracket") << QByteArray("[::1]2525") << QString() << 0;
        QTest::newRow("blank in name") << QByteArray("posta zev.example") << QString() << 0;
        QTest::newRow("slash in name") << QByteArray("posta.zev.example/x") << QString() << 0;
    }

    void serverHost()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, host);
        QFETCH(int, port);
        const QString file = writeAccount(accountText("a@b.example", value));

        if (host.isEmpty()) {
            const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
            QVERIFY2(message.contains(QLatin1String("MailServerHost")) && message.contains(file), qPrintable(message));
            return;
        }
        const MailAccount account = LoadMailAccountFrom(file);
        QCOMPARE(account.host, host);
        QCOMPARE(int(account.port), port);
    }

    void passwordKeyRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");

        QTest::newRow("Password") << accountText("a@b.example", "127.0.0.1", "Password=" + Password + "\n")
                                  << "Password";
        QTest::newRow("MailServerPassword")
            << accountText("a@b.example", "127.0.0.1", "MailServerPassword=" + Password + "\nPasswordFile=pw.txt\n")
            << "MailServerPassword";
        QTest::newRow("lower case") << accountText("a@b.example", "127.0.0.1", "password=" + Password + "\n")
                                    << "password";
        QTest::newRow("outside the section") << "Password=" + Password + "\n" + accountText() << "Password";
        QTest::newRow("beside a missing mailbox")
            << QByteArray("[MailAccount]\nMailServerHost=127.0.0.1\nPassword=" + Password + "\n") << "Password";
    }

    void passwordKeyRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        const QString file = writeAccount(text);

        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(key + QLatin1Char(')')), qPrintable(message));
        QVERIFY2(message.contains(file), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("--store-mail-password")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("PasswordFile")), qPrintable(message));
        QVERIFY2(!message.contains(QString::fromUtf8(Password)), qPrintable(message));
    }

    void passwordFileMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0400") << 0400 << true;
        QTest::newRow("0700") << 0700 << true;
        QTest::newRow("0640") << 0640 << false;
        QTest::newRow("0644") << 0644 << false;
        QTest::newRow("0604") << 0604 << false;
        QTest::newRow("0620") << 0620 << false;
        QTest::newRow("0602") << 0602 << false;
    }

    void passwordFileMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, accepted);
        const QString file = writeAccount(accountText());
        const QString passwordFile = workFile(QStringLiteral("pw.txt"));
        QCOMPARE(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(mode)), 0);

        if (accepted) {
            QCOMPARE(LoadMailAccountFrom(file).password, QString::fromUtf8(Password));
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(passwordFile), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'))), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("chmod 600")), qPrintable(message));
        QVERIFY2(!message.contains(QString::fromUtf8(Password)), qPrintable(message));
    }

    void passwordFileOwnedByAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString file = writeAccount(accountText());
        const QString passwordFile = workFile(QStringLiteral("pw.txt"));
        QCOMPARE(::chown(QFile::encodeName(passwordFile).constData(), 65534, 65534), 0);

        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(passwordFile) && message.contains(QStringLiteral("size ait değil")),
                 qPrintable(message));
        QVERIFY2(!message.contains(QString::fromUtf8(Password)), qPrintable(message));
    }

    void passwordFileContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::addColumn<QString>("reason");

        QTest::newRow("LF") << QByteArray("s3cret\n") << "s3cret" << QString();
        QTest::newRow("CR LF, second line ignored") << QByteArray("s3cret\r\nikinci\n") << "s3cret" << QString();
        QTest::newRow("no line end") << QByteArray("s3cret") << "s3cret" << QString();
        QTest::newRow("blanks kept") << QByteArray(" iki kelime \n") << " iki kelime " << QString();
        QTest::newRow("Turkish letters") << QByteArray("Şifreğüİı\n") << QStringLiteral("Şifreğüİı") << QString();
        QTest::newRow("empty file") << QByteArray() << QString() << "boş";
        QTest::newRow("empty first line") << QByteArray("\ns3cret\n") << QString() << "boş";
        QTest::newRow("CR LF only") << QByteArray("\r\n") << QString() << "boş";
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe"
                                                 "abc\n")
                                   << QString() << "UTF-8";
        QTest::newRow("first line too long") << QByteArray(5000, 'x') << QString() << "uzun";
    }

    void passwordFileContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        QFETCH(QString, reason);
        const QString file = writeAccount(accountText(), content);

        if (!password.isEmpty()) {
            QCOMPARE(LoadMailAccountFrom(file).password, password);
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(reason) && message.contains(workFile(QStringLiteral("pw.txt"))), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String("abc")) && !message.contains(QLatin1String("xxxx")),
                 qPrintable(message));
    }

    void passwordFileNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("directory") << "directory";
        // Opening a FIFO for reading waits for a writer: it must be refused
        // without hanging the program.
        QTest::newRow("FIFO") << "fifo";
    }

    void passwordFileNotAFile()
    {
        QFETCH(QString, kind);
        const QString passwordFile = workFile(QStringLiteral("secret"));
        const QString file = writeAccount(accountText("a@b.example", "127.0.0.1", "PasswordFile=secret\n"));
        if (kind == QLatin1String("directory"))
            QCOMPARE(::mkdir(QFile::encodeName(passwordFile).constData(), 0700), 0);
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(passwordFile).constData(), 0600), 0);

        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(QLatin1String("PasswordFile")) && message.contains(passwordFile),
                 qPrintable(message));
    }

    void passwordFileRelativeToAccountFile()
    {
        writeFile(workFile(QStringLiteral("hesap/gizli/pw")), "alt-klasor\n");
        writeFile(workFile(QStringLiteral("ust-pw")), "ust-klasor\n");
        writeFile(workFile(QStringLiteral("hesap/a.ini")),
                  accountText("a@b.example", "127.0.0.1", "PasswordFile=gizli/pw\n"), 0644);
        writeFile(workFile(QStringLiteral("hesap/b.ini")),
                  accountText("a@b.example", "127.0.0.1", "PasswordFile=../ust-pw\n"), 0644);
        // Started from elsewhere: the names must not count from here.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_root.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

        QCOMPARE(LoadMailAccountFrom(workFile(QStringLiteral("hesap/a.ini"))).password, QStringLiteral("alt-klasor"));
        QCOMPARE(LoadMailAccountFrom(workFile(QStringLiteral("hesap/b.ini"))).password, QStringLiteral("ust-klasor"));
    }

    // Without PasswordFile the password comes from the credential store.
    // With no store running (CI) or no entry for this key, the error must
    // say where it looked and how to put the password there.
    void keychainMissTellsHowToStore()
    {
        const QString file = writeAccount(accountText(
            "yok-" + QByteArray::number(QCoreApplication::applicationPid()) + "@zev.example", "127.0.0.1", ""));
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.contains(QLatin1String("orbek --store-mail-password")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("PasswordFile")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("orbek-mail")), qPrintable(message));
        QVERIFY2(message.contains(QLatin1String("@zev.example@127.0.0.1")), qPrintable(message));
        QVERIFY2(message.contains(file), qPrintable(message));
    }

    void keychainRoundTrip()
    {
        if (!secretServiceAvailable())
            QSKIP("no Secret Service on the D-Bus session bus");
        const QByteArray mailbox = "tur-" + QByteArray::number(QCoreApplication::applicationPid()) + "@zev.example";
        writeFile(workFile(QStringLiteral("account.ini")), accountText(mailbox, "127.0.0.1", ""), 0644);
        ProgramOptions options;
        options.accountFile = workFile(QStringLiteral("account.ini"));
        ProgramOptions::setCurrent(options);

        const QString stored = QStringLiteral("Tur şifresi ğüİ 1");
        FILE *in = inputWith(stored.toUtf8() + "\n");
        FILE *out = std::tmpfile();
        FILE *err = std::tmpfile();
        const int exitCode = RunStoreMailPassword(ObtainMailAccountFile, in, out, err);
        const QByteArray outText = readAll(out);
        const QByteArray errText = readAll(err);
        std::fclose(in);
        std::fclose(out);
        std::fclose(err);

        const MailAccount account = ReadMailAccountSettings(options.accountFile);
        const auto removeEntry = qScopeGuard([&] {
            auto *job = new QKeychain::DeletePasswordJob(QLatin1String(MailPasswordService));
            job->setKey(MailPasswordKey(account));
            QEventLoop loop;
            connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
            job->start();
            loop.exec();
        });
        QVERIFY2(exitCode == 0, errText.constData());
        QVERIFY(!outText.contains(stored.toUtf8()) && !errText.contains(stored.toUtf8()));
        QCOMPARE(ObtainMailAccount().password, stored);

        // The same mailbox and server with a token URL: the stored mailbox
        // password would go there as the client secret. It is not found.
        const QString oauthFile = workFile(QStringLiteral("oauth.ini"));
        writeFile(
            oauthFile,
            accountText(mailbox, "127.0.0.1", "OAuthTokenUrl=https://kotu.example/token\nOAuthClientId=0c1d5a3e\n"),
            0644);
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(oauthFile); });
        QVERIFY2(message.startsWith(QStringLiteral("Posta parolası okunamadı: bu hesap için kayıtlı parola yok")),
                 qPrintable(message));
    }

    // A gmail-only account: its key from the file, named from the account
    // file's folder, and no password looked for anywhere (no PasswordFile,
    // the credential store not asked).
    void serviceAccountKeyFromFile()
    {
        writeFile(workFile(QStringLiteral("gizli/key.json")), serviceAccountKeyJson());
        const int keychainReads = MailKeychainReadRequests();
        const QString file = writeAccount(accountText("siparis@zev.example", "smtp.gmail.com:587",
                                                      "SendVia=gmail\nServiceAccountKeyFile=gizli/key.json\n"));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_root.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });

        const MailAccount account = LoadMailAccountFrom(file);
        QCOMPARE(account.serviceAccountKeyFile, workFile(QStringLiteral("gizli/key.json")));
        QCOMPARE(account.serviceAccountKey, serviceAccountKeyJson());
        QVERIFY(account.password.isEmpty());
        QCOMPARE(MailKeychainReadRequests(), keychainReads);
    }

    void serviceAccountKeyFileMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0400") << 0400 << true;
        QTest::newRow("0640: the group reads") << 0640 << false;
        QTest::newRow("0620: the group writes") << 0620 << false;
        QTest::newRow("0604: others read") << 0604 << false;
        QTest::newRow("0644") << 0644 << false;
    }
    // A key that others may read is refused when the account is read, before
    // any road could send a request with it, with the command that mends it.
    void serviceAccountKeyFileMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, accepted);
        const QString keyFile = workFile(QStringLiteral("key.json"));
        writeFile(keyFile, serviceAccountKeyJson(), mode_t(mode));
        const QString file = writeAccount(accountText("siparis@zev.example", "smtp.gmail.com:587",
                                                      "SendVia=gmail\nServiceAccountKeyFile=key.json\n"));
        if (accepted) {
            QCOMPARE(LoadMailAccountFrom(file).serviceAccountKey, serviceAccountKeyJson());
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QCOMPARE(message, QStringLiteral("ServiceAccountKeyFile %1 grup ya da başkaları tarafından okunabilir veya "
                                         "yazılabilir (izinler %2); yalnızca size açık olmalı: chmod 600 %1 (hesap "
                                         "dosyası: %3)")
                              .arg(keyFile, QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0')), file));
    }

    void serviceAccountKeyFileContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // after the file's name
        const QString notAKey = QStringLiteral("bir Google hizmet hesabı anahtarı (JSON anahtar dosyası) değil: ");
        QTest::newRow("a password, not JSON") << QByteArray("Gizli-Parola_42\n") << notAKey + "JSON nesnesi değil";
        QTest::newRow("empty") << QByteArray() << notAKey + "JSON nesnesi değil";
        QTest::newRow("a user's key, not a service account's")
            << serviceAccountKeyJson({{"type", "authorized_user"}})
            << notAKey + QStringLiteral("\"type\" \"service_account\" değil");
        QTest::newRow("no private key") << serviceAccountKeyJson({{"private_key", QJsonValue()}})
                                        << notAKey
                                               + QStringLiteral(
                                                   "\"private_key\" yok ya da bir PEM özel anahtarı değil");
        QTest::newRow("token_uri in clear over the network")
            << serviceAccountKeyJson({{"token_uri", "http://oauth2.zev.example/token"}})
            << notAKey
                   + QStringLiteral("\"token_uri\" şifresiz http yalnızca bu bilgisayardaki bir hizmete "
                                    "kullanılabilir; imzalı anahtar isteği ağda açık metin olarak gönderilmez. "
                                    "https:// ile yazın");
        QTest::newRow("larger than 64 KiB") << serviceAccountKeyJson() + QByteArray(64 * 1024, ' ')
                                            << QStringLiteral("çok büyük (%1 bayt; en çok 64 KiB olabilir)")
                                                   .arg(serviceAccountKeyJson().size() + 64 * 1024);
    }
    // The message names the file and why, and never quotes the key.
    void serviceAccountKeyFileContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString keyFile = workFile(QStringLiteral("key.json"));
        writeFile(keyFile, content);
        const QString file = writeAccount(accountText("siparis@zev.example", "smtp.gmail.com:587",
                                                      "SendVia=gmail\nServiceAccountKeyFile=key.json\n"));
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QCOMPARE(message, QStringLiteral("ServiceAccountKeyFile ") + keyFile + QLatin1Char(' ') + reason
                              + QStringLiteral(" (hesap dosyası: ") + file + QLatin1Char(')'));
        QCOMPARE(keyMaterialIn(message.toUtf8()), QString());
    }

    void serviceAccountKeyFileNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "bulunamadı";
        // Opening a FIFO waits for a writer: refused without hanging.
        QTest::newRow("FIFO") << "fifo"
                              << "sıradan bir dosya değil";
        QTest::newRow("directory") << "directory"
                                   << "sıradan bir dosya değil";
    }
    void serviceAccountKeyFileNotAFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString keyFile = workFile(QStringLiteral("key.json"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(keyFile).constData(), 0600), 0);
        else if (kind == QLatin1String("directory"))
            QCOMPARE(::mkdir(QFile::encodeName(keyFile).constData(), 0700), 0);
        const QString file = writeAccount(accountText("siparis@zev.example", "smtp.gmail.com:587",
                                                      "SendVia=gmail\nServiceAccountKeyFile=key.json\n"));
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QCOMPARE(message, QStringLiteral("ServiceAccountKeyFile ") + keyFile + QLatin1Char(' ') + reason
                              + QStringLiteral(" (hesap dosyası: ") + file + QLatin1Char(')'));
    }

    // Neither key source named: the credential store is asked for the key
    // (under a key of its own), not for a password.
    void serviceAccountKeyMissTellsHowToStore()
    {
        const QByteArray mailbox = "yok-" + QByteArray::number(QCoreApplication::applicationPid()) + "@zev.example";
        const QString file = writeAccount(accountText(mailbox, "smtp.gmail.com:587", "SendVia=gmail\n"));
        const int keychainReads = MailKeychainReadRequests();
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.startsWith(QStringLiteral("Hizmet hesabının anahtarı okunamadı: ")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("hizmet \"orbek-mail\", anahtar \"service-account:")
                                  + QString::fromLatin1(mailbox) + QLatin1Char('"')),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("\"orbek --store-service-account-key < anahtar.json\"")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("ServiceAccountKeyFile")) && message.contains(file),
                 qPrintable(message));
        QCOMPARE(MailKeychainReadRequests(), keychainReads);
    }

    void serviceAccountKeyKeychainRoundTrip()
    {
        if (!secretServiceAvailable())
            QSKIP("no Secret Service on the D-Bus session bus");
        const QByteArray mailbox = "anahtar-" + QByteArray::number(QCoreApplication::applicationPid()) + "@zev.example";
        writeFile(userFile(), accountText(mailbox, "127.0.0.1", "SendVia=gmail\n"), 0644);
        FILE *in = inputWith(serviceAccountKeyJson());
        FILE *out = std::tmpfile();
        FILE *err = std::tmpfile();
        const int exitCode = RunStoreServiceAccountKey(ObtainMailAccountFile, in, out, err);
        const QByteArray outText = readAll(out);
        const QByteArray errText = readAll(err);
        std::fclose(in);
        std::fclose(out);
        std::fclose(err);
        const MailAccount account = ReadMailAccountSettings(userFile());
        const auto removeEntry = qScopeGuard([&] {
            auto *job = new QKeychain::DeletePasswordJob(QLatin1String(MailPasswordService));
            job->setKey(ServiceAccountKeyStoreKey(account));
            QEventLoop loop;
            connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
            job->start();
            loop.exec();
        });
        QVERIFY2(exitCode == 0, errText.constData());
        QCOMPARE(keyMaterialIn(outText + errText), QString());
        QCOMPARE(ObtainMailAccount().serviceAccountKey, serviceAccountKeyJson());

        // The same mailbox's SMTP road looks for its password, and does not
        // find the key there.
        writeFile(userFile(), accountText(mailbox, "127.0.0.1", "SendVia=smtp, gmail\n"), 0644);
        const QString message = ThrownMessage<MailAccountError>([&] { ObtainMailAccount(); });
        QVERIFY2(message.startsWith(QStringLiteral("Posta parolası okunamadı: bu hesap için kayıtlı parola yok")),
                 qPrintable(message));
    }

    void encipheredKeyOnlyFromRootsFile_data()
    {
        QTest::addColumn<bool>("rootOwned");
        QTest::addColumn<QString>("enciphered"); // "key", "for another mailbox", "not a key"
        QTest::addColumn<int>("caMode");         // 0: no CaFile
        QTest::addColumn<QString>("refusal");    // the message's start; empty: accepted
        QTest::newRow("root's file") << true << "key" << 0 << QString();
        QTest::newRow("root's file and CaFile") << true << "key" << 0644 << QString();
        QTest::newRow("a user's own file")
            << false << "key" << 0
            << "ServiceAccountKeyEnciphered yalnızca root'un yazabildiği sistem genelindeki hesap dosyasında kabul "
               "edilir";
        QTest::newRow("CaFile anyone can write")
            << true << "key" << 0666 << "ServiceAccountKeyEnciphered taşıyan hesabın CaFile dosyası";
        QTest::newRow("made for another mailbox")
            << true << "for another mailbox" << 0
            << "ServiceAccountKeyEnciphered çözülemedi: değer bu hesabın posta kutusu (MakerMailbox "
               "siparis@zev.example) için üretilmemiş ya da sonradan değiştirilmiş; bu hesap için \"orbek "
               "--encipher-service-account-key --account DOSYA < anahtar.json\" ile yeniden üretin";
        QTest::newRow("opens, but holds no key")
            << true << "not a key" << 0
            << "ServiceAccountKeyEnciphered ile verilen değer bir Google hizmet hesabı anahtarı (JSON anahtar "
               "dosyası) değil: JSON nesnesi değil (hesap dosyası: ";
    }
    void encipheredKeyOnlyFromRootsFile()
    {
        QFETCH(bool, rootOwned);
        QFETCH(QString, enciphered);
        QFETCH(int, caMode);
        QFETCH(QString, refusal);
        if (::geteuid() != 0)
            QSKIP("needs root to make root's files (the test command runs as root in CI)");
        const QString folder = workFile(QStringLiteral("sistem"));
        const QString file = folder + QStringLiteral("/mail-account.ini");
        MailAccount maker = MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("127.0.0.1"));
        if (enciphered == QLatin1String("for another mailbox"))
            maker.makerMailbox = QStringLiteral("baska@zev.example");
        const QByteArray plain = enciphered == QLatin1String("not a key") ? Password : serviceAccountKeyJson();
        QByteArray keys =
            "SendVia=gmail\nServiceAccountKeyEnciphered=" + EncipherServiceAccountKey(plain, maker).toLatin1() + "\n";
        if (caMode != 0) {
            writeFile(folder + QStringLiteral("/ca.pem"), "-----BEGIN CERTIFICATE-----\n", mode_t(caMode));
            keys += "CaFile=ca.pem\n";
        }
        writeFile(file, accountText("siparis@zev.example", "127.0.0.1", keys), 0644);
        if (!rootOwned) {
            chownTo(file, 65534);
            chownTo(folder, 65534);
        }
        if (refusal.isEmpty()) {
            QCOMPARE(LoadMailAccountFrom(file).serviceAccountKey, serviceAccountKeyJson());
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { LoadMailAccountFrom(file); });
        QVERIFY2(message.startsWith(refusal), qPrintable(message));
        QCOMPARE(keyMaterialIn(message.toUtf8()), QString());
        QVERIFY(!message.contains(QString::fromUtf8(Password)));
    }

    void storeKeyCommand_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("keys"); // the account's keys after MakerMailbox
        QTest::addColumn<QString>("refusal"); // the end of err; empty: stored
        const QByteArray server = "MailServerHost=smtp.gmail.com:587\n";
        const QByteArray gmail = server + "SendVia=gmail\n";
        QTest::newRow("the key from a pipe") << serviceAccountKeyJson() << gmail << QString();
        QTest::newRow("an account without MailServerHost")
            << serviceAccountKeyJson() << QByteArray("SendVia=gmail\n") << QString();
        QTest::newRow("an account not yet on the Gmail road") << serviceAccountKeyJson() << server << QString();
        QTest::newRow("not a key")
            << QByteArray("{\"type\": \"authorized_user\"}\n") << gmail
            << "Standart girdi bir Google hizmet hesabı anahtarı (JSON anahtar dosyası) değil: \"type\" "
               "\"service_account\" değil; kaydedilmedi.\n";
        QTest::newRow("nothing") << QByteArray() << gmail << "Standart girdi boş; kaydedilmedi.\n";
        QTest::newRow("blank lines only") << QByteArray("\n \r\n") << gmail << "Standart girdi boş; kaydedilmedi.\n";
        QTest::newRow("larger than 64 KiB") << serviceAccountKeyJson() + QByteArray(64 * 1024, ' ') << gmail
                                            << "Standart girdi çok büyük (en çok 64 KiB); kaydedilmedi.\n";
        QTest::newRow("the account reads its key from a file")
            << serviceAccountKeyJson() << gmail + "ServiceAccountKeyFile=key.json\n"
            << "; kimlik deposuna kaydedilen anahtar kullanılmazdı. Kimlik deposunu kullanmak için önce o satırı "
               "hesap dosyasından silin ("
                   + userFile() + ").\n";
    }
    // The key is stored under the mailbox's own entry, and the report names
    // the service account and the entry, never the key.
    void storeKeyCommand()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, keys);
        QFETCH(QString, refusal);
        writeFile(userFile(), accountWithoutServer(keys), 0644);
        const KeyCommandRun run = runKeyCommand(input);
        QCOMPARE(keyMaterialIn(run.out + run.err), QString());
        if (!refusal.isEmpty()) {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.writes, 0);
            QCOMPARE(run.out, QByteArray());
            QVERIFY2(QString::fromUtf8(run.err).endsWith(refusal), run.err.constData());
            return;
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.writes, 1);
        QCOMPARE(run.writtenKey, QStringLiteral("service-account:siparis@zev.example"));
        QCOMPARE(run.writtenBytes, serviceAccountKeyJson());
        QCOMPARE(
            QString::fromUtf8(run.out),
            QStringLiteral("Hizmet hesabının anahtarı kaydedildi: orbek-siparis@zev-proje.iam.gserviceaccount.com, "
                           "işletim sisteminin kimlik deposu (%1), hizmet \"orbek-mail\", anahtar "
                           "\"service-account:siparis@zev.example\".\n")
                .arg(CredentialStoreName()));
        QCOMPARE(run.err, QByteArray());
    }

    void storeKeyCommandFailureKeepsKeyOut_data()
    {
        QTest::addColumn<QString>("echoed"); // what the store's error quotes
        QTest::newRow("the whole key file") << "json";
        QTest::newRow("the private key") << "pem";
    }
    // A store whose error text echoes what it was given.
    void storeKeyCommandFailureKeepsKeyOut()
    {
        QFETCH(QString, echoed);
        writeFile(userFile(), accountText("siparis@zev.example", "smtp.gmail.com:587", "SendVia=gmail\n"), 0644);
        const KeyCommandRun run =
            runKeyCommand(serviceAccountKeyJson(), QString(), [&](const MailAccount &, const QByteArray &key) {
                const QByteArray quoted = echoed == QLatin1String("json") ? key : testKeyPem();
                throw MailAccountError(QStringLiteral("arka uç reddetti: ") + QString::fromLatin1(quoted));
            });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("arka uç reddetti: (gizli)"), run.err.constData());
        QCOMPARE(keyMaterialIn(run.out + run.err), QString());
        QCOMPARE(run.out, QByteArray());
    }

    // A key is not typed: from a terminal nothing is read, and the message
    // says how to give the file.
    void storeKeyCommandRefusesTerminal()
    {
        writeFile(userFile(), accountText("siparis@zev.example", "smtp.gmail.com:587", "SendVia=gmail\n"), 0644);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([&] { ::close(master); });
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        FILE *in = std::fopen(::ptsname(master), "r");
        QVERIFY(in);
        const auto closeIn = qScopeGuard([&] { std::fclose(in); });
        FILE *out = std::tmpfile();
        FILE *err = std::tmpfile();
        int writes = 0;
        const int exitCode = RunStoreServiceAccountKey(ObtainMailAccountFile, in, out, err,
                                                       [&](const MailAccount &, const QByteArray &) { ++writes; });
        const QByteArray outText = readAll(out);
        const QString errText = QString::fromUtf8(readAll(err));
        std::fclose(out);
        std::fclose(err);
        QCOMPARE(exitCode, 1);
        QCOMPARE(writes, 0);
        QCOMPARE(outText, QByteArray());
        QCOMPARE(errText, QStringLiteral("Anahtar terminalden yazılmaz: Google'ın JSON anahtar dosyasını standart "
                                         "girdiye yönlendirin, örnek: orbek --store-service-account-key < "
                                         "anahtar.json; kaydedilmedi.\n"));
    }

    void encipherKeyCommand_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("named");        // --account names the maker's file
        QTest::addColumn<QByteArray>("server"); // its MailServerHost; empty: none
        QTest::addColumn<QString>("refusal");   // the whole of err; empty: a line is printed
        const QByteArray gmailSmtp = "smtp.gmail.com:587";
        QTest::newRow("the key from a pipe, for the named account")
            << serviceAccountKeyJson() << true << gmailSmtp << QString();
        QTest::newRow("an account without MailServerHost")
            << serviceAccountKeyJson() << true << QByteArray() << QString();
        QTest::newRow("no --account") << serviceAccountKeyJson() << false << gmailSmtp
                                      << "Anahtar hesabın MakerMailbox'ına bağlı şifrelenir: hesap dosyasını --account "
                                         "DOSYA ile verin, örnek: orbek --encipher-service-account-key --account DOSYA "
                                         "< anahtar.json; şifrelenmedi.\n";
        QTest::newRow("not a key") << QByteArray("Gizli-Parola_42\n") << true << gmailSmtp
                                   << "Standart girdi bir Google hizmet hesabı anahtarı (JSON anahtar dosyası) değil: "
                                      "JSON nesnesi değil; şifrelenmedi.\n";
    }
    // The printed line opens for the named account's mailbox, and only there.
    void encipherKeyCommand()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, named);
        QFETCH(QByteArray, server);
        QFETCH(QString, refusal);
        // The maker's file before the line goes in: not root's, still usable.
        const QString accountFile =
            writeAccount(server.isEmpty() ? accountWithoutServer("SendVia=gmail\n")
                                          : accountText("siparis@zev.example", server, "SendVia=gmail\n"));
        const KeyCommandRun run = runKeyCommand(input, named ? accountFile : QStringLiteral("-"));
        QCOMPARE(keyMaterialIn(run.out + run.err), QString());
        if (!refusal.isEmpty()) {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(QString::fromUtf8(run.err), refusal);
            return;
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("Şifrelenen anahtar: hizmet hesabı orbek-siparis@zev-proje.iam.gserviceaccount.com, "
                                "MakerMailbox siparis@zev.example için\n"));
        QVERIFY2(run.out.startsWith("ServiceAccountKeyEnciphered=k1:") && run.out.endsWith("\n")
                     && run.out.count('\n') == 1,
                 run.out.constData());
        const QString value = QString::fromLatin1(run.out.mid(28).trimmed());
        MailAccount maker =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("smtp.gmail.com:587"));
        QCOMPARE(DecipherServiceAccountKey(value, maker), serviceAccountKeyJson());
        maker.makerMailbox = QStringLiteral("baska@zev.example");
        QVERIFY(!ThrownMessage<MailAccountError>([&] { DecipherServiceAccountKey(value, maker); }).isEmpty());
    }

    void storeCommandFromPipe_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("stored"); // empty: nothing stored
        QTest::addColumn<QString>("reason");

        QTest::newRow("LF") << Password + "\n" << QString::fromUtf8(Password) << QString();
        QTest::newRow("CR LF, rest ignored") << Password + "\r\nsonra\n" << QString::fromUtf8(Password) << QString();
        QTest::newRow("no line end") << Password << QString::fromUtf8(Password) << QString();
        QTest::newRow("nothing") << QByteArray() << QString() << "boş";
        QTest::newRow("empty line") << QByteArray("\n") << QString() << "boş";
        QTest::newRow("not UTF-8") << QByteArray("\xff"
                                                 "abc\n")
                                   << QString() << "UTF-8";
        QTest::newRow("too long") << QByteArray(5000, 'x') + "\n" << QString() << "uzun";
    }

    void storeCommandFromPipe()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, stored);
        QFETCH(QString, reason);
        writeFile(userFile(), accountText("siparis@zev.example", "posta.zev.example:2525", ""), 0644);

        const StoreRun run = runStore(input);
        const QString err = QString::fromUtf8(run.err);
        QVERIFY2(err.contains(QStringLiteral("siparis@zev.example (posta.zev.example) posta hesabının parolası: ")),
                 run.err.constData());
        if (stored.isEmpty()) {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.writes, 0);
            QVERIFY2(err.contains(reason), run.err.constData());
            QVERIFY(!run.err.contains("abc") && !run.err.contains("xxxx"));
            return;
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.writes, 1);
        QCOMPARE(run.writtenKey, QStringLiteral("siparis@zev.example@posta.zev.example"));
        QCOMPARE(run.writtenPassword, stored);
        QVERIFY2(QString::fromUtf8(run.out).contains(QLatin1String("kaydedildi")), run.out.constData());
        QVERIFY(!run.out.contains(Password) && !run.err.contains(Password));
    }

    void storeCommandKey_data()
    {
        QTest::addColumn<QByteArray>("keys"); // the account's keys after MakerMailbox
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("prompt");
        const QByteArray server = "MailServerHost=posta.zev.example:2525\n";
        QTest::newRow("password account") << server << "siparis@zev.example@posta.zev.example"
                                          << "siparis@zev.example (posta.zev.example) posta hesabının parolası: ";
        QTest::newRow("OAuth account of the same mailbox and server")
            << server + "OAuthTokenUrl=https://login.zev.example/kiraci/token\nOAuthClientId=0c1d5a3e\n"
            << "oauth:siparis@zev.example|0c1d5a3e|https://login.zev.example/kiraci/token"
            << "siparis@zev.example hesabının istemci sırrı (OAuthClientId 0c1d5a3e, OAuthTokenUrl "
               "https://login.zev.example/kiraci/token): ";
        QTest::newRow("Graph account without MailServerHost")
            << QByteArray(
                   "SendVia=graph\nOAuthTokenUrl=https://login.zev.example/kiraci/token\nOAuthClientId=0c1d5a3e\n")
            << "oauth:siparis@zev.example|0c1d5a3e|https://login.zev.example/kiraci/token"
            << "siparis@zev.example hesabının istemci sırrı (OAuthClientId 0c1d5a3e, OAuthTokenUrl "
               "https://login.zev.example/kiraci/token): ";
        QTest::newRow("OAuth account with another token URL")
            << server + "OAuthTokenUrl=https://kotu.example/token\nOAuthClientId=0c1d5a3e\n"
            << "oauth:siparis@zev.example|0c1d5a3e|https://kotu.example/token"
            << "siparis@zev.example hesabının istemci sırrı (OAuthClientId 0c1d5a3e, OAuthTokenUrl "
               "https://kotu.example/token): ";
        QTest::newRow("OAuth account with another client id")
            << server + "OAuthTokenUrl=https://login.zev.example/kiraci/token\nOAuthClientId=baska\n"
            << "oauth:siparis@zev.example|baska|https://login.zev.example/kiraci/token"
            << "siparis@zev.example hesabının istemci sırrı (OAuthClientId baska, OAuthTokenUrl "
               "https://login.zev.example/kiraci/token): ";
    }
    // The secret is stored for where it goes: an OAuth account's under its
    // token URL and client id, never where the same mailbox's password is,
    // and with or without a server.
    void storeCommandKey()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, key);
        QFETCH(QString, prompt);
        writeFile(userFile(), accountWithoutServer(keys), 0644);
        const StoreRun run = runStore(Password + "\n");
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.writtenKey, key);
        QVERIFY2(QString::fromUtf8(run.err).contains(prompt), run.err.constData());
        QVERIFY2(QString::fromUtf8(run.out).contains(QStringLiteral("anahtar \"") + key + QLatin1Char('"')),
                 run.out.constData());
    }

    void storeCommandFailureKeepsPasswordOut()
    {
        writeFile(userFile(), accountText("siparis@zev.example", "127.0.0.1", ""), 0644);
        // A store whose error text echoes what it was given.
        const StoreRun run = runStore(Password + "\n", [](const MailAccount &, const QString &password) {
            throw MailAccountError(QStringLiteral("arka uç reddetti: ") + password);
        });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(QString::fromUtf8(run.err).contains(QStringLiteral("arka uç reddetti")), run.err.constData());
        QVERIFY(!run.err.contains(Password) && !run.out.contains(Password));
        QVERIFY(run.out.isEmpty());
    }

    void storeCommandRefusals_data()
    {
        QTest::addColumn<QByteArray>("account"); // empty: no account file
        QTest::addColumn<QString>("reason");

        QTest::newRow("no account") << QByteArray() << "bulunamadı";
        QTest::newRow("account with PasswordFile") << accountText() << "PasswordFile";
        QTest::newRow("bad account") << accountText("siparis@zev.example", "127.0.0.1:0", "") << "MailServerHost";
        QTest::newRow("an account whose only road is gmail")
            << accountText("siparis@zev.example", "smtp.gmail.com:587", "SendVia=gmail\n")
            << "Gmail yolu parola kullanmaz, Google hizmet hesabının anahtarıyla gönderir. Anahtarı \"orbek "
               "--store-service-account-key < anahtar.json\" ile kaydedin";
    }

    void storeCommandRefusals()
    {
        QFETCH(QByteArray, account);
        QFETCH(QString, reason);
        if (!account.isEmpty()) {
            writeFile(QFileInfo(userFile()).dir().filePath(QStringLiteral("pw.txt")), "eski\n");
            writeFile(userFile(), account, 0644);
        }
        const StoreRun run = runStore(Password + "\n");
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.writes, 0);
        QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
        // Refused before asking: nothing was read for a store that won't happen.
        QVERIFY(!QString::fromUtf8(run.err).contains(QStringLiteral("parolası:")));
    }

    // On a terminal the typed password must not be echoed back, and the
    // terminal must be as before afterwards.
    void storeCommandOnTerminalDoesNotEcho()
    {
        writeFile(userFile(), accountText("siparis@zev.example", "127.0.0.1", ""), 0644);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([&] { ::close(master); });
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        FILE *in = ::fdopen(slave, "r");
        QVERIFY(in);
        const auto closeIn = qScopeGuard([&] { std::fclose(in); });
        struct termios before;
        QCOMPARE(::tcgetattr(slave, &before), 0);
        QVERIFY2(before.c_lflag & ECHO, "a new terminal echoes; the test needs that to mean anything");

        int errPipe[2];
        QCOMPARE(::pipe(errPipe), 0);
        FILE *err = ::fdopen(errPipe[1], "w");
        FILE *out = std::tmpfile();
        int exitCode = -1;
        QString written;
        std::thread command([&] {
            exitCode = RunStoreMailPassword(ObtainMailAccountFile, in, out, err,
                                            [&](const MailAccount &, const QString &password) { written = password; });
            std::fclose(err);
        });
        // The prompt comes after echo is off: type only once it is there.
        QByteArray prompt;
        char c;
        while (!prompt.endsWith(": ") && ::read(errPipe[0], &c, 1) == 1)
            prompt.append(c);
        const QByteArray typed = Password + "\n";
        const bool typedAll = ::write(master, typed.constData(), size_t(typed.size())) == typed.size();
        if (!typedAll)
            ::write(master, "\n", 1); // let the command end either way
        command.join();
        QByteArray rest;
        while (::read(errPipe[0], &c, 1) == 1)
            rest.append(c);
        ::close(errPipe[0]);
        const QByteArray outText = readAll(out);
        std::fclose(out);
        QVERIFY(typedAll);

        QCOMPARE(exitCode, 0);
        QCOMPARE(written, QString::fromUtf8(Password));
        QByteArray echoed;
        QCOMPARE(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
        char buffer[256];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            echoed.append(buffer, n);
        QVERIFY2(!echoed.contains(Password), echoed.constData());
        QVERIFY(!prompt.contains(Password) && !rest.contains(Password) && !outText.contains(Password));
        struct termios after;
        QCOMPARE(::tcgetattr(slave, &after), 0);
        QCOMPARE(after.c_lflag, before.c_lflag);
    }
};

QTEST_GUILESS_MAIN(TestMailAccount)
#include "tst_mailaccount.moc"
