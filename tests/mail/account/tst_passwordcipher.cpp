// PasswordEnciphered and ServiceAccountKeyEnciphered values travel in the
// maker's account file to every system: a value made by one build must open
// in every other. The values
// below were made once by the Linux build (OpenSSL) with
// "orbek --encipher-mail-password" (v1) or with Python's cryptography
// package (v2, v3, v4); the Windows build (CNG) must read them as they are.

#include "AccountSecretCipher.h"
#include "MailAccount.h"
#include "ThrownMessage.h"

#include <QtTest>

using namespace orbek;
using orbek::test::ThrownMessage;

// Runs table-driven checks on the enciphering of mail passwords and service account keys. Each
// `_data` method fills a table, and Qt Test calls the method of the same name once per row, where
// QFETCH reads the columns. Fixed values go straight to the decipher calls; the tests of this
// build's own output encipher first and then read back, with the same account or a changed one. A
// refusal is taken as the text of a MailAccountError and held against Turkish wording. The tests
// keep no state between them, but a table and the account its test builds repeat the same
// settings, so both must be changed together.
class TestPasswordCipher : public QObject
{
    Q_OBJECT

private slots:
    void valueFromAnotherBuild_data()
    {
        // Column names and types must match the QFETCH lines of the test below. Qt Test stores a
        // bare string literal streamed into a row as a QString, so literals and QStringLiteral can
        // be mixed in these columns.
        QTest::addColumn<QString>("enciphered");
        QTest::addColumn<QString>("server");   // MailServerHost of the account that reads it
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::addColumn<QString>("refusal");
        // Only the end of the message is compared, so this text also demands that a v1 refusal
        // stops here. The v2 refusals go on with advice to make the value again and need the
        // longer ending further down.
        const QString changed = QStringLiteral("değer bu programla üretilmemiş ya da sonradan değiştirilmiş");
        QTest::newRow("v1, Turkish letters and quotes")
            << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8="
            << "posta.zev.example:587" << QStringLiteral("Şifre ğüİ 1 \"=;") << QString();
        // The password has 52 characters, two of them ı with two bytes in UTF-8, so 54 bytes are
        // enciphered: three blocks of 16 and 6 bytes over. A fault in carrying on from one block
        // to the next would show here and not in the shorter value above.
        QTest::newRow("v1, longer than one block")
            << "v1:kABpheL2KuAIw1uh1sUPrfsmYdMStmigSm9SJek3g+tP/mJG7vAKiGe+nYk8/JK8BqYqX8UqJE/tacWOIGw7RGnVXN/"
               "26im5zDBK7iyAqa+NMg=="
            << "kotu.example" << QStringLiteral("Bakım hizmeti 2024: on altı bayttan uzun bir parola!") << QString();
        // The first value with one bit changed in the tag, then in the
        // ciphertext.
        QTest::newRow("v1, tag changed") << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf4="
                                         << "posta.zev.example:587" << QString() << changed;
        // One base64 character differs from the first value, 9 turned into t. Their base64 numbers
        // are 61 and 45, which are one bit (16) apart.
        QTest::newRow("v1, ciphertext changed") << "v1:XDOVsk0zn7xeUpZ98t7gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8="
                                                << "posta.zev.example:587" << QString() << changed;
        // Made with the same key for "orbek other purpose" (Python's
        // cryptography package): the purpose is bound in, so it must not
        // open as a mail password.
        QTest::newRow("v1, made for another purpose")
            << "v1:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1Ngn8PJ9sYxoqUdt7gk8EagQ=="
            << "posta.zev.example:587" << QString() << changed;
        // Made with Python's cryptography package for mailbox
        // siparis@zev.example on posta.zev.example, port 587.
        const QString v2 = QStringLiteral("v2:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1OPoqgEeBmQDZ+PwrkMV9Oeg==");
        // What stands between the fixed start of the message and this ending is not compared in
        // this test. The OAuth and Graph tests compare whole messages, with the account's settings
        // spelled out.
        const QString otherAccount = QStringLiteral("için üretilmemiş ya da sonradan değiştirilmiş; bu hesap için "
                                                    "\"orbek --encipher-mail-password --account DOSYA\" ile yeniden "
                                                    "üretin");
        // The same v2 value is read in three rows while the test keeps the mailbox fixed, so the
        // server column alone decides whether it opens.
        QTest::newRow("v2, its own account")
            << v2 << "posta.zev.example:587" << QStringLiteral("Şifre ğüİ 2") << QString();
        // The port stays 587, so it is the host alone that causes this refusal.
        QTest::newRow("v2, copied into an account with another host")
            << v2 << "kotu.example:587" << QString() << otherAccount;
        // Here the host matches and only the port differs, 2525 against 587. The row would wrongly
        // open if the port were dropped from what the value is bound to.
        QTest::newRow("v2, the same host on another port")
            << v2 << "posta.zev.example:2525" << QString() << otherAccount;
    }
    // Opens a value or expects its refusal, depending on the row. A refusal is checked by its
    // start and its end, so the part in between may be reworded without touching this table.
    void valueFromAnotherBuild()
    {
        QFETCH(QString, enciphered);
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        const MailAccount account = MailAccountAddress(QStringLiteral("siparis@zev.example"), server);
        // An empty password marks a refused row, so this table cannot hold a value made from an
        // empty password.
        if (!password.isEmpty()) {
            QCOMPARE(DecipherMailPassword(enciphered, account), password);
            // QCOMPARE leaves the method only when it fails. Without this return, a row that
            // opened correctly would go on to demand a refusal.
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered, account); });
        // This also catches a refused value that opens after all: no exception gives an empty
        // message, which lacks this start.
        QVERIFY2(message.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: ")), qPrintable(message));
        // Each refused row has to fill its refusal column, because endsWith is true for an empty
        // string and the check would then say nothing.
        QVERIFY2(message.endsWith(refusal), qPrintable(message));
    }

    // An OAuth account's secret goes to OAuthTokenUrl: its value binds that
    // URL and the client id too, and older forms, which bind neither, are
    // refused for it. The values were made with Python's cryptography
    // package for siparis@zev.example on posta.zev.example, port 587.
    void oauthValueFromAnotherBuild_data()
    {
        QTest::addColumn<QString>("enciphered");
        QTest::addColumn<QString>("tokenUrl"); // empty: an account without OAuth
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::addColumn<QString>("refusal");  // the whole message
        // The v3 rows all read this one value, and each refused one changes the reading account
        // instead. A refusal therefore comes from the account's settings and not from a damaged
        // value.
        const QString v3 = QStringLiteral("v3:AAECAwQFBgcICQoL0B3XWp3oAdfAKHQT5s+49XPRI/jgK78puJckS7UkNiUF1b3pQQ==");
        const QString url = QStringLiteral("https://login.zev.example/kiraci/token");
        const QString client = QStringLiteral("0c1d5a3e-istemci");
        QTest::newRow("v3, its own token service")
            << v3 << url << client << QStringLiteral("İstemci sırrı ğ 3") << QString();
        // The message quotes the settings of the account that reads, so it shows the other token
        // URL next to the unchanged client id. The account the value was made for is not named.
        QTest::newRow("v3, copied into an account with another token URL")
            << v3 << "https://kotu.example/token" << client << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: değer bu hesabın posta kutusu, sunucusu ve OAuth "
                              "istemcisi (MakerMailbox siparis@zev.example, MailServerHost posta.zev.example, port "
                              "587, OAuthTokenUrl https://kotu.example/token, OAuthClientId 0c1d5a3e-istemci) için "
                              "üretilmemiş ya da sonradan değiştirilmiş; bu hesap için \"orbek "
                              "--encipher-mail-password --account DOSYA\" ile yeniden üretin");
        // Counterpart of the row above: the token URL is right and the client id is wrong, which
        // shows that each of the two is bound on its own.
        QTest::newRow("v3, copied into an account with another client id")
            << v3 << url << "baska-istemci" << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: değer bu hesabın posta kutusu, sunucusu ve OAuth "
                              "istemcisi (MakerMailbox siparis@zev.example, MailServerHost posta.zev.example, port "
                              "587, OAuthTokenUrl https://login.zev.example/kiraci/token, OAuthClientId "
                              "baska-istemci) için üretilmemiş ya da sonradan değiştirilmiş; bu hesap için \"orbek "
                              "--encipher-mail-password --account DOSYA\" ile yeniden üretin");
        // With no token URL the refusal gives that as its reason, instead of the general text
        // about a value made for another account.
        QTest::newRow("v3, in an account without OAuth")
            << v3 << QString() << QString() << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: \"v3:\" değeri OAuth ile giriş yapan bir hesabın "
                              "istemci sırrı için üretilmiş, ama bu hesapta OAuthTokenUrl yok; bu hesap için \"orbek "
                              "--encipher-mail-password --account DOSYA\" ile yeniden üretin");
        // The v2 value of valueFromAnotherBuild, which opens for this
        // mailbox and server as a password account.
        QTest::newRow("v2 of the same mailbox and server, in an OAuth account")
            << "v2:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1OPoqgEeBmQDZ+PwrkMV9Oeg==" << url << client << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: bu hesap OAuth ile giriş yapıyor, ama \"v2:\" değeri "
                              "istemci sırrını OAuthTokenUrl ve OAuthClientId'ye bağlamıyor; sır başka bir adrese "
                              "gönderilebilirdi; bu hesap için \"orbek --encipher-mail-password --account DOSYA\" "
                              "ile yeniden üretin");
        // This is the first value of valueFromAnotherBuild, which opens there for a password
        // account on the same server. The refusal thus comes from the account's use of OAuth, and
        // its text differs from the v2 row's only in the form it names.
        QTest::newRow("v1, in an OAuth account")
            << "v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8=" << url << client << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: bu hesap OAuth ile giriş yapıyor, ama \"v1:\" değeri "
                              "istemci sırrını OAuthTokenUrl ve OAuthClientId'ye bağlamıyor; sır başka bir adrese "
                              "gönderilebilirdi; bu hesap için \"orbek --encipher-mail-password --account DOSYA\" "
                              "ile yeniden üretin");
    }
    // Compares the whole message, unlike valueFromAnotherBuild. Any change to the wording, the
    // order of the settings or the advice at the end has to be made in the table as well.
    void oauthValueFromAnotherBuild()
    {
        QFETCH(QString, enciphered);
        QFETCH(QString, tokenUrl);
        QFETCH(QString, clientId);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        MailAccount account =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("posta.zev.example:587"));
        // Mailbox and server are the same for all rows; these two fields are what varies. The row
        // without OAuth leaves both empty.
        account.oauthTokenUrl = tokenUrl;
        account.oauthClientId = clientId;
        if (!password.isEmpty()) {
            QCOMPARE(DecipherMailPassword(enciphered, account), password);
            return;
        }
        QCOMPARE(ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered, account); }), refusal);
    }

    // An OAuth account without the SMTP road hands its token to no mail
    // server: its v4 value binds the mailbox, the token service and client,
    // and the Graph road's URL and scope, never MailServerHost. The v4 value
    // was made with Python's cryptography package for siparis@zev.example on
    // the Graph road alone (GraphUrl and GraphScope as by default); the v3
    // value is oauthValueFromAnotherBuild's, made for posta.zev.example:587
    // while every account had to name a server.
    void graphValueFromAnotherBuild_data()
    {
        QTest::addColumn<QString>("enciphered");
        // The names in this column are matched as plain strings in graphValueFromAnotherBuild. A
        // new name needs a branch there, because an unknown one leaves the account unchanged.
        QTest::addColumn<QString>("change");   // how the reading account differs from the Graph account made for
        QTest::addColumn<QString>("password"); // empty: refused
        QTest::addColumn<QString>("refusal");  // the whole message
        const QString v4 = QStringLiteral("v4:EBESExQVFhcYGRobovaprkS3gKh6olCcId96JcfmWi5o5g6kUWBIP489QNIN59eDDA==");
        const QString v3 = QStringLiteral("v3:AAECAwQFBgcICQoL0B3XWp3oAdfAKHQT5s+49XPRI/jgK78puJckS7UkNiUF1b3pQQ==");
        const QString makeAgain =
            QStringLiteral("; bu hesap için \"orbek --encipher-mail-password --account DOSYA\" ile yeniden üretin");
        // Builds the refusal for a v4 value from the settings of the reading account, so a row
        // passes the changed setting in its place and the usual ones elsewhere. All five texts go
        // into one arg call, which fills the places in a single pass: a percent sign with a digit
        // inside a URL is not taken for another place.
        const auto notMadeFor = [&](const QString &mailbox, const QString &url, const QString &client,
                                    const QString &graphUrl, const QString &graphScope) {
            return QStringLiteral("PasswordEnciphered çözülemedi: değer bu hesabın posta kutusu, OAuth istemcisi ve "
                                  "Graph yolu (MakerMailbox %1, OAuthTokenUrl %2, OAuthClientId %3, GraphUrl %4, "
                                  "GraphScope %5) için üretilmemiş ya da sonradan değiştirilmiş")
                       .arg(mailbox, url, client, graphUrl, graphScope)
                   + makeAgain;
        };
        // These five must equal what the test puts into its account before applying the change;
        // otherwise the expected messages would name settings the account does not have.
        const QString mailbox = QStringLiteral("siparis@zev.example");
        const QString url = QStringLiteral("https://login.zev.example/kiraci/token");
        const QString client = QStringLiteral("0c1d5a3e-istemci");
        const QString graphUrl = QStringLiteral("https://graph.microsoft.com");
        const QString graphScope = QStringLiteral("https://graph.microsoft.com/.default");
        QTest::newRow("v4, its own account") << v4 << "" << QStringLiteral("İstemci sırrı ğ 4") << QString();
        // The change fills in host and port while Graph stays the only road. The value must still
        // open, since the server is no part of what v4 binds.
        QTest::newRow("v4, the account names a server it does not use")
            << v4 << "server" << QStringLiteral("İstemci sırrı ğ 4") << QString();
        QTest::newRow("v4, another token URL")
            << v4 << "url" << QString()
            << notMadeFor(mailbox, QStringLiteral("https://kotu.example/token"), client, graphUrl, graphScope);
        QTest::newRow("v4, another client id")
            << v4 << "client" << QString()
            << notMadeFor(mailbox, url, QStringLiteral("baska-istemci"), graphUrl, graphScope);
        QTest::newRow("v4, another mailbox")
            << v4 << "mailbox" << QString()
            << notMadeFor(QStringLiteral("baska@zev.example"), url, client, graphUrl, graphScope);
        QTest::newRow("v4, another GraphUrl")
            << v4 << "graph url" << QString()
            << notMadeFor(mailbox, url, client, QStringLiteral("https://kotu.example"), graphScope);
        // The last of five rows that each alter one bound setting and leave the other four as
        // made. Together they show that none of the five can be left out of the binding unnoticed.
        QTest::newRow("v4, another GraphScope")
            << v4 << "graph scope" << QString()
            << notMadeFor(mailbox, url, client, graphUrl, QStringLiteral("https://outlook.office365.com/.default"));
        // This change names a server too, so the refusal cannot come from a missing
        // MailServerHost. What matters is that SMTP is in the list of roads, even though Graph is
        // there as well.
        QTest::newRow("v4, in an account with the SMTP road too")
            << v4 << "smtp too" << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: \"v4:\" değeri istemci sırrını bir posta sunucusuna "
                              "bağlamıyor, ama bu hesabın smtp yolu oturum anahtarını MailServerHost'a gönderir")
                   + makeAgain;
        // The account becomes a plain SMTP one with a server and no OAuth settings. The expected
        // text gives the missing OAuthTokenUrl as the reason, not the SMTP road that the row above
        // is refused for.
        QTest::newRow("v4, in an account without OAuth")
            << v4 << "no oauth" << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: \"v4:\" değeri OAuth ile giriş yapan bir hesabın "
                              "istemci sırrı için üretilmiş, ama bu hesapta OAuthTokenUrl yok")
                   + makeAgain;
        // Graph is the only road here as well, yet the older v3 value opens because host and port
        // are still filled in with what it was made for.
        QTest::newRow("v3, in the Graph account that names its server")
            << v3 << "server" << QStringLiteral("İstemci sırrı ğ 3") << QString();
        // The same value and the same road without the server: v3 has nothing to check its host
        // against, and the message says so instead of claiming that the value was changed.
        QTest::newRow("v3, in a Graph account without MailServerHost")
            << v3 << "" << QString()
            << QStringLiteral("PasswordEnciphered çözülemedi: \"v3:\" değeri MailServerHost'a bağlı, ama bu hesapta "
                              "MailServerHost yok")
                   + makeAgain;
    }
    // Builds the account the v4 value was made for, applies the one change the row names, and then
    // checks the message and the opened text together.
    void graphValueFromAnotherBuild()
    {
        QFETCH(QString, enciphered);
        QFETCH(QString, change);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        // Filled field by field and not through MailAccountAddress, so that no server is named
        // unless the row's change asks for one.
        MailAccount account;
        account.makerMailbox = QStringLiteral("siparis@zev.example");
        account.sendVia = {MailRoadKind::Graph};
        account.oauthTokenUrl = QStringLiteral("https://login.zev.example/kiraci/token");
        account.oauthClientId = QStringLiteral("0c1d5a3e-istemci");
        account.graphUrl = QStringLiteral("https://graph.microsoft.com");
        account.graphScope = QStringLiteral("https://graph.microsoft.com/.default");
        // Three changes need a server: one is about naming it, and the other two put SMTP among
        // the roads. They are handled apart from the chain below because two of them have a branch
        // there as well.
        if (change == QLatin1String("server") || change == QLatin1String("smtp too")
            || change == QLatin1String("no oauth")) {
            account.host = QStringLiteral("posta.zev.example");
            account.port = 587;
        }
        // At most one branch applies. A misspelt change would fall through all of them and read
        // with the unchanged account; a refused v4 row would then open and fail on its missing
        // message.
        if (change == QLatin1String("url"))
            account.oauthTokenUrl = QStringLiteral("https://kotu.example/token");
        else if (change == QLatin1String("client"))
            account.oauthClientId = QStringLiteral("baska-istemci");
        else if (change == QLatin1String("mailbox"))
            account.makerMailbox = QStringLiteral("baska@zev.example");
        else if (change == QLatin1String("graph url"))
            account.graphUrl = QStringLiteral("https://kotu.example");
        else if (change == QLatin1String("graph scope"))
            account.graphScope = QStringLiteral("https://outlook.office365.com/.default");
        else if (change == QLatin1String("smtp too"))
            account.sendVia = {MailRoadKind::Smtp, MailRoadKind::Graph};
        else if (change == QLatin1String("no oauth")) {
            // Graph is replaced and not joined by SMTP here, which together with the cleared OAuth
            // fields gives an ordinary password account.
            account.sendVia = {MailRoadKind::Smtp};
            account.oauthTokenUrl = account.oauthClientId = QString();
        }
        // Declared outside the lambda so that it outlives the call. It stays empty if deciphering
        // throws, which is what a refused row has in its password column.
        QString opened;
        const QString message =
            ThrownMessage<MailAccountError>([&] { opened = DecipherMailPassword(enciphered, account); });
        // Opened and refused rows share these two checks: the first needs an empty message and the
        // right text, the second the exact message and no text. No early return is needed as in
        // the tests above.
        QCOMPARE(message, refusal);
        QCOMPARE(opened, password);
    }

    // What this build enciphers opens only for the account it was made for:
    // the mailbox, and with OAuth the token URL and the client id; on the
    // Graph road alone ("v4:") GraphUrl too, and never once SMTP is a road.
    void valueOpensOnlyForItsAccount_data()
    {
        // No refusal text is listed here, since the test checks only how the message starts. An
        // empty change means that the value must open; any other means that it must be refused.
        QTest::addColumn<bool>("oauth");
        QTest::addColumn<QString>("change"); // what differs in the account that reads it
        QTest::addColumn<QString>("prefix"); // "v4:": made for the Graph road alone, without MailServerHost
        QTest::newRow("password account, as made") << false << ""
                                                   << "v2:";
        QTest::newRow("password account, another mailbox") << false << "mailbox"
                                                           << "v2:";
        QTest::newRow("OAuth account, as made") << true << ""
                                                << "v3:";
        QTest::newRow("OAuth account, another mailbox") << true << "mailbox"
                                                        << "v3:";
        QTest::newRow("OAuth account, another token URL") << true << "url"
                                                          << "v3:";
        // The host and path of the token URL stay the same and only a port, 8443, is added.
        // Comparing host names alone would let this one through.
        QTest::newRow("OAuth account, the token URL on another port") << true << "port"
                                                                      << "v3:";
        QTest::newRow("OAuth account, another client id") << true << "client"
                                                          << "v3:";
        // Both OAuth fields are emptied in the reader, while the value was made with them. This is
        // the reverse of reading a v2 value in an OAuth account.
        QTest::newRow("OAuth account read as a password account") << true << "no oauth"
                                                                  << "v3:";
        QTest::newRow("Graph account, as made") << true << ""
                                                << "v4:";
        QTest::newRow("Graph account, another mailbox") << true << "mailbox"
                                                        << "v4:";
        QTest::newRow("Graph account, another token URL") << true << "url"
                                                          << "v4:";
        QTest::newRow("Graph account, another client id") << true << "client"
                                                          << "v4:";
        QTest::newRow("Graph account, another GraphUrl") << true << "graph url"
                                                         << "v4:";
        // The token URL, client id and Graph settings all still match, so only the added road and
        // its server can cause the refusal.
        QTest::newRow("Graph account read with the SMTP road too") << true << "smtp too"
                                                                   << "v4:";
    }
    // Makes a value for one account and reads it with a copy that differs in at most one respect.
    // As the value is made in the same run, this tests that both directions agree, which the fixed
    // values cannot show.
    void valueOpensOnlyForItsAccount()
    {
        QFETCH(bool, oauth);
        QFETCH(QString, change);
        QFETCH(QString, prefix);
        MailAccount maker =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("posta.zev.example:587"));
        if (oauth) {
            maker.oauthTokenUrl = QStringLiteral("https://login.zev.example/kiraci/token");
            maker.oauthClientId = QStringLiteral("0c1d5a3e");
        }
        // The prefix column does two jobs: it shapes the account here and is checked against the
        // result below. Rows with v4 must also set oauth, or the account would have the Graph road
        // without a token URL and client id. Only the host is cleared; the port keeps its value.
        if (prefix == QLatin1String("v4:")) {
            maker.host.clear();
            maker.sendVia = {MailRoadKind::Graph};
            maker.graphUrl = QStringLiteral("https://graph.microsoft.com");
            maker.graphScope = QStringLiteral("https://graph.microsoft.com/.default");
        }
        // Copied only once the maker is complete, so the reader starts with every setting and the
        // change below is the sole difference. Changing the maker after this point would add a
        // second one.
        MailAccount reader = maker;
        if (change == QLatin1String("mailbox"))
            reader.makerMailbox = QStringLiteral("baska@zev.example");
        else if (change == QLatin1String("url"))
            reader.oauthTokenUrl = QStringLiteral("https://kotu.example/kiraci/token");
        else if (change == QLatin1String("port"))
            reader.oauthTokenUrl = QStringLiteral("https://login.zev.example:8443/kiraci/token");
        else if (change == QLatin1String("client"))
            reader.oauthClientId = QStringLiteral("0c1d5a3f");
        else if (change == QLatin1String("no oauth"))
            reader.oauthTokenUrl = reader.oauthClientId = QString();
        else if (change == QLatin1String("graph url"))
            reader.graphUrl = QStringLiteral("https://kotu.example");
        else if (change == QLatin1String("smtp too")) {
            // The maker's host was cleared for the Graph road, so it is put back here to give the
            // added SMTP road a server.
            reader.host = QStringLiteral("posta.zev.example");
            reader.sendVia = {MailRoadKind::Smtp, MailRoadKind::Graph};
        }
        const QString enciphered = EncipherMailPassword(QStringLiteral("parola-9"), maker);
        // The caller does not choose the form; it follows from the account: v2 for a password, v3
        // for OAuth with a server, v4 for OAuth on the Graph road alone.
        QVERIFY2(enciphered.startsWith(prefix), qPrintable(enciphered));
        if (change.isEmpty()) {
            QCOMPARE(DecipherMailPassword(enciphered, reader), QStringLiteral("parola-9"));
            return;
        }
        const QString message = ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered, reader); });
        QVERIFY2(message.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: ")), qPrintable(message));
        // The message may end up before a user or in a log, so the password itself must not be
        // part of it.
        QVERIFY2(!message.contains(QStringLiteral("parola-9")), qPrintable(message));
    }

    // A service account's key, enciphered with Python's cryptography
    // package for MakerMailbox siparis@zev.example: it opens there as the
    // bytes it was made from, and nowhere else; a password's value never
    // opens as a key, nor a key's as a password.
    void keyValueFromAnotherBuild_data()
    {
        QTest::addColumn<QString>("enciphered");
        QTest::addColumn<QString>("mailbox");
        // The sense is turned round from the password tables: there an empty password marks a
        // refusal, here an empty refusal marks a value that opens.
        QTest::addColumn<QString>("refusal"); // the whole message; empty: opens
        const QString k1 = QStringLiteral(
            "k1:AAECAwQFBgcICQoLb4/QV4jgQITAecPH5ssVJzZK3buwa/nBmqh12Sf8+tc0plcJadkAIHejhYWQOQ+DsqNmzyHrTZ4dw+rty3Oe/"
            "Y79sYThHbn2WMPF9MskgB5OwYhR7imyAkeFaZfBo5kF8BwB5GWv3iCu34Q=");
        const QString v2 = QStringLiteral("v2:AAECAwQFBgcICQoL0TPNSIrgQnp/mAxmJJ1OPoqgEeBmQDZ+PwrkMV9Oeg==");
        // Starts without a separator because the messages lead into it differently: some end with
        // a semicolon, others with the word for the key.
        const QString madeAgain = QStringLiteral("bu hesap için \"orbek --encipher-service-account-key --account DOSYA "
                                                 "< anahtar.json\" ile yeniden üretin");
        QTest::newRow("its own mailbox") << k1 << "siparis@zev.example" << QString();
        QTest::newRow("copied into an account for another mailbox")
            << k1 << "baska@zev.example"
            << QStringLiteral("ServiceAccountKeyEnciphered çözülemedi: değer bu hesabın posta kutusu (MakerMailbox "
                              "baska@zev.example) için üretilmemiş ya da sonradan değiştirilmiş; ")
                   + madeAgain;
        QString changed = k1;
        // The value ends in 4, Q and =, so size - 3 is the 4. Base64 numbers 56 and 57 differ in
        // their lowest bit, and that bit is data. In the Q after it, the two lowest bits are only
        // padding, so turning it into R would leave the bytes as they were.
        changed[changed.size() - 3] = QLatin1Char('5'); // a bit of the tag
        QTest::newRow("tag changed") << changed << "siparis@zev.example"
                                     << QStringLiteral("ServiceAccountKeyEnciphered çözülemedi: değer bu hesabın posta "
                                                       "kutusu (MakerMailbox siparis@zev.example) için üretilmemiş ya "
                                                       "da sonradan değiştirilmiş; ")
                                            + madeAgain;
        // The v2 password value of valueFromAnotherBuild, made for the same
        // mailbox: as it is, and as if it were a key's.
        QTest::newRow("a password's v2 value")
            << v2 << "siparis@zev.example"
            << QStringLiteral("ServiceAccountKeyEnciphered çözülemedi: \"v2:\" değeri bir posta parolası için "
                              "üretilmiş (PasswordEnciphered), hizmet hesabının anahtarı değil; anahtarı ")
                   + madeAgain;
        QTest::newRow("a Graph account's v4 value")
            << "v4:EBESExQVFhcYGRobovaprkS3gKh6olCcId96JcfmWi5o5g6kUWBIP489QNIN59eDDA=="
            << "siparis@zev.example"
            << QStringLiteral("ServiceAccountKeyEnciphered çözülemedi: \"v4:\" değeri bir posta parolası için "
                              "üretilmiş (PasswordEnciphered), hizmet hesabının anahtarı değil; anahtarı ")
                   + madeAgain;
        // mid(3) drops the three characters of "v2:" and keeps the rest intact. The value now
        // passes the prefix check and has the right mailbox, yet it must fail as if changed: the
        // two kinds are kept apart by more than their prefix.
        QTest::newRow("a password's v2 value passed off as k1:")
            << QStringLiteral("k1:") + v2.mid(3) << "siparis@zev.example"
            << QStringLiteral("ServiceAccountKeyEnciphered çözülemedi: değer bu hesabın posta kutusu (MakerMailbox "
                              "siparis@zev.example) için üretilmemiş ya da sonradan değiştirilmiş; ")
                   + madeAgain;
        // Four base64 characters are valid but give just three bytes, so this row reaches the "too
        // short" half of the message, not the "not base64" half.
        QTest::newRow("cut short") << "k1:AAAA"
                                   << "siparis@zev.example"
                                   << "ServiceAccountKeyEnciphered çözülemedi: değer bozuk (base64 değil ya da çok "
                                      "kısa)";
        QTest::newRow("another format") << "anahtar"
                                        << "siparis@zev.example"
                                        << "ServiceAccountKeyEnciphered çözülemedi: değer \"k1:\" ile başlamıyor; "
                                           "\"orbek --encipher-service-account-key\" ile üretilmeli";
    }
    // Reads each value as a key. The one that opens is also tried as a password, so that both
    // directions of the mix-up are covered by this table and its test.
    void keyValueFromAnotherBuild()
    {
        QFETCH(QString, enciphered);
        QFETCH(QString, mailbox);
        QFETCH(QString, refusal);
        const MailAccount account = MailAccountAddress(mailbox, QStringLiteral("smtp.gmail.com:587"));
        if (refusal.isEmpty()) {
            // Bytes are compared, not parsed JSON: a changed space or another encoding of the ö
            // would fail, even if the content meant the same.
            QCOMPARE(DecipherServiceAccountKey(enciphered, account),
                     QByteArray("{\"type\": \"service_account\", \"client_email\": "
                                "\"gönderici@zev-proje.iam.gserviceaccount.com\"}"));
            // ... and it is no password.
            const QString asPassword =
                ThrownMessage<MailAccountError>([&] { DecipherMailPassword(enciphered, account); });
            // The refusal lists the forms the password side expects and leaves out "v1:". Only the
            // start is compared, so what follows is free to change.
            QVERIFY2(asPassword.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: değer \"v2:\", \"v3:\" ya da "
                                                          "\"v4:\" ile başlamıyor")),
                     qPrintable(asPassword));
            return;
        }
        QCOMPARE(ThrownMessage<MailAccountError>([&] { DecipherServiceAccountKey(enciphered, account); }), refusal);
    }

    // What this build enciphers: a fresh nonce each time, nothing in clear,
    // and it opens for the mailbox it was made for.
    void keyRoundTrip()
    {
        const QByteArray key = "{\"type\": \"service_account\", \"private_key\": \"gizli-anahtar ğ\"}";
        const MailAccount account =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("smtp.gmail.com:587"));
        // Key and account are the same in both calls, so any difference between the results has to
        // come from the enciphering itself. A repeated nonce would give two equal values and fail
        // the check below.
        const QString first = EncipherServiceAccountKey(key, account);
        const QString second = EncipherServiceAccountKey(key, account);
        QVERIFY2(first.startsWith(QStringLiteral("k1:")) && first != second, qPrintable(first));
        QVERIFY(!first.contains(QStringLiteral("gizli")));
        QCOMPARE(DecipherServiceAccountKey(first, account), key);
        // Both values open after both were made, so each carries its own nonce and does not depend
        // on which was enciphered last.
        QCOMPARE(DecipherServiceAccountKey(second, account), key);
        // The server is no part of the binding: the key goes to Google.
        const MailAccount otherServer =
            MailAccountAddress(QStringLiteral("siparis@zev.example"), QStringLiteral("127.0.0.1"));
        QCOMPARE(DecipherServiceAccountKey(first, otherServer), key);
    }

    // The POSIX build loads the system's cipher library on first use. Run
    // as is, a password goes there and back; run by the test
    // tst_passwordcipher_without_library, a library of that name without
    // the cipher comes first, and both ways say so instead of failing
    // silently or crashing.
    void cipherLibraryAsFound()
    {
        const QString password = QStringLiteral("Gizli parola ğ");
        const MailAccount account = MailAccountAddress(QStringLiteral("a@b.example"), QStringLiteral("127.0.0.1"));
        // The variable only tells the test which outcome to expect. Unset or empty, it asks for
        // the round trip; with any other content, the run must have been started with the lacking
        // library in place, or the refusals below do not come.
        if (qEnvironmentVariableIsEmpty("ORBEK_TEST_CIPHER_LIBRARY_LACKS_CIPHER")) {
            QCOMPARE(DecipherMailPassword(EncipherMailPassword(password, account), account), password);
            return;
        }
        const QString enciphering = ThrownMessage<MailAccountError>([&] { EncipherMailPassword(password, account); });
        QVERIFY2(enciphering.startsWith(QStringLiteral("Parola şifrelenemedi: şifreleme kitaplığı yüklenemedi (")),
                 qPrintable(enciphering));
        // EVP_CIPHER_CTX_new is a function of OpenSSL's libcrypto. Its name in the message tells a
        // library that was found but lacks the cipher from one that was not found at all.
        QVERIFY2(enciphering.contains(QStringLiteral("EVP_CIPHER_CTX_new")), qPrintable(enciphering));
        const QString deciphering = ThrownMessage<MailAccountError>([&] {
            // A fixed value is needed because nothing can be enciphered in this run. It is the
            // well-formed first v1 value, so the refusal is about the library and not about the
            // form of the value.
            DecipherMailPassword("v1:XDOVsk0zn7xeUpZ9897gafcqXGSO945g9DmhKvUs+f2e0d2GtYJnIcTGTad4Kf8=", account);
        });
        QVERIFY2(
            deciphering.startsWith(QStringLiteral("PasswordEnciphered çözülemedi: şifreleme kitaplığı yüklenemedi (")),
            qPrintable(deciphering));
    }
};

// Supplies a main that needs no display, since nothing here uses the GUI. The include after it is
// required because a class with Q_OBJECT is declared in a .cpp file, and moc's output for it has
// to be compiled where the class is visible.
QTEST_GUILESS_MAIN(TestPasswordCipher)
#include "tst_passwordcipher.moc"
