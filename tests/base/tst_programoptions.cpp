#include "ProgramOptions.h"

#include <QtTest>

using namespace orbek;

namespace {

// The one command the line asks for, by its option's name; "" for the
// windows.
QString commandOf(const ProgramOptions &o)
{
    QStringList asked;
    if (o.storeMailPassword)
        asked << "store-mail-password";
    if (o.showAccountFile)
        asked << "show-account-file";
    if (o.encipherMailPassword)
        asked << "encipher-mail-password";
    if (o.storeServiceAccountKey)
        asked << "store-service-account-key";
    if (o.encipherServiceAccountKey)
        asked << "encipher-service-account-key";
    if (o.checkAccount)
        asked << (o.sendTest ? "check-account+send-test" : "check-account");
    if (o.help)
        asked << "help";
    if (o.version)
        asked << "version";
    return asked.join(',');
}

} // namespace

class TestProgramOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("refNoGiven");
        QTest::addColumn<QString>("refNo");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error"); // text the message must hold; "" for none
        QTest::newRow("none") << QStringList{"orbek"} << "" << false << ""
                              << ""
                              << "";
        QTest::newRow("account and ref") << QStringList{"orbek", "--account", "/a.ini", "--ref-no", "-42"} << "/a.ini"
                                         << true << "-42"
                                         << ""
                                         << "";
        QTest::newRow("with equals") << QStringList{"orbek", "--account=/b.ini", "--ref-no=7"} << "/b.ini" << true
                                     << "7"
                                     << ""
                                     << "";
        QTest::newRow("store password") << QStringList{"orbek", "--store-mail-password"} << "" << false << ""
                                        << "store-mail-password"
                                        << "";
        QTest::newRow("show account file")
            << QStringList{"orbek", "--show-account-file", "--account", "/c.ini"} << "/c.ini" << false << ""
            << "show-account-file"
            << "";
        QTest::newRow("encipher password") << QStringList{"orbek", "--encipher-mail-password"} << "" << false << ""
                                           << "encipher-mail-password"
                                           << "";
        QTest::newRow("store service account key")
            << QStringList{"orbek", "--store-service-account-key", "--account", "/f.ini"} << "/f.ini" << false << ""
            << "store-service-account-key"
            << "";
        QTest::newRow("encipher service account key")
            << QStringList{"orbek", "--account=/g.ini", "--encipher-service-account-key"} << "/g.ini" << false << ""
            << "encipher-service-account-key"
            << "";
        QTest::newRow("a key and a password at once")
            << QStringList{"orbek", "--store-mail-password", "--store-service-account-key"} << "" << false << ""
            << "store-mail-password,store-service-account-key"
            << "birlikte verilemez: --store-mail-password, --store-service-account-key";
        QTest::newRow("storing and enciphering a key at once")
            << QStringList{"orbek", "--encipher-service-account-key", "--store-service-account-key"} << "" << false
            << ""
            << "store-service-account-key,encipher-service-account-key"
            << "birlikte verilemez: --store-service-account-key, --encipher-service-account-key";
        QTest::newRow("check account") << QStringList{"orbek", "--check-account"} << "" << false << ""
                                       << "check-account"
                                       << "";
        QTest::newRow("check account with a test mail")
            << QStringList{"orbek", "--send-test", "--check-account", "--account", "/e.ini"} << "/e.ini" << false << ""
            << "check-account+send-test"
            << "";
        // A test mail goes out only from the check that names the account's
        // roads; alone the option would silently do nothing.
        QTest::newRow("test mail without the check") << QStringList{"orbek", "--send-test"} << "" << false << ""
                                                     << ""
                                                     << "--send-test yalnızca --check-account ile verilebilir";
        QTest::newRow("help, short") << QStringList{"orbek", "-h"} << "" << false << ""
                                     << "help"
                                     << "";
        QTest::newRow("version, long") << QStringList{"orbek", "--version"} << "" << false << ""
                                       << "version"
                                       << "";
        // Qt's options are still in the line when it is first read (before
        // QApplication took them), values included: not an error, and the
        // value is not taken for an argument of ours.
        QTest::newRow("Qt options before a command")
            << QStringList{"orbek", "-platform", "offscreen", "--style=fusion", "-reverse", "--store-mail-password"}
            << "" << false << ""
            << "store-mail-password"
            << "";
        QTest::newRow("Qt option's value is not ours")
            << QStringList{"orbek", "-platform", "--ref-no", "--account", "/d.ini"} << "/d.ini" << false << ""
            << ""
            << "";
        QTest::newRow("missing value") << QStringList{"orbek", "--ref-no"} << "" << true << ""
                                       << ""
                                       << "--ref-no bir değer bekliyor";
        QTest::newRow("value to a command") << QStringList{"orbek", "--help=yes"} << "" << false << ""
                                            << "help"
                                            << "--help bir değer almaz";
        QTest::newRow("unknown long") << QStringList{"orbek", "--no-such-option"} << "" << false << ""
                                      << ""
                                      << "Bilinmeyen seçenek: --no-such-option";
        QTest::newRow("unknown with one dash") << QStringList{"orbek", "-x", "--show-account-file"} << "" << false << ""
                                               << "show-account-file"
                                               << "Bilinmeyen seçenek: -x";
        QTest::newRow("an argument that is no option") << QStringList{"orbek", "1234"} << "" << false << ""
                                                       << ""
                                                       << "Beklenmeyen argüman: 1234";
        QTest::newRow("two commands at once")
            << QStringList{"orbek", "--show-account-file", "--encipher-mail-password"} << "" << false << ""
            << "show-account-file,encipher-mail-password"
            << "birlikte verilemez: --show-account-file, --encipher-mail-password";
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, account);
        QFETCH(bool, refNoGiven);
        QFETCH(QString, refNo);
        QFETCH(QString, command);
        QFETCH(QString, error);
        const ProgramOptions o = ProgramOptions::parse(args);
        QCOMPARE(o.accountFile, account);
        QCOMPARE(o.refNoGiven, refNoGiven);
        QCOMPARE(o.refNo, refNo);
        QCOMPARE(commandOf(o), command);
        QCOMPARE(o.isTerminalCommand(), !command.isEmpty());
        if (error.isEmpty())
            QCOMPARE(o.error, QString());
        else
            QVERIFY2(o.error.contains(error), qPrintable(o.error));
    }

    // Error messages go to the terminal and to session logs; a value typed
    // after a wrong option name may be the password itself.
    void unknownOptionHidesItsValue()
    {
        const ProgramOptions o = ProgramOptions::parse({"orbek", "--password=Gizli-Parola-1"});
        QCOMPARE(o.error, QStringLiteral("Bilinmeyen seçenek: --password"));
    }

    void helpNamesEveryOptionInTurkish()
    {
        const QString help = ProgramOptions::helpText();
        for (const char *option :
             {"--account DOSYA", "--ref-no NUMARA", "--store-mail-password", "--show-account-file",
              "--encipher-mail-password", "--store-service-account-key", "--encipher-service-account-key",
              "--check-account", "--send-test", "-h, --help", "-v, --version"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        QVERIFY(help.contains(QStringLiteral("Seçenekler:")));
        // A key is given as a file on standard input, never typed.
        QVERIFY(help.contains(QStringLiteral("orbek --store-service-account-key [--account DOSYA] < anahtar.json")));
        QVERIFY(help.contains(QStringLiteral("orbek --encipher-service-account-key --account DOSYA < anahtar.json")));
        // Qt's own options are accepted but are not this program's to explain.
        QVERIFY(!help.contains(QStringLiteral("platform")));
    }
};

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_programoptions.moc"
