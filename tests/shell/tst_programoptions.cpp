#include "ProgramOptions.h"

#include <QtTest>

using namespace orbek;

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
        QTest::addColumn<bool>("store");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("terminal"); // runs without a window
        QTest::newRow("none") << QStringList{"orbek"} << "" << false << "" << false << false << false;
        QTest::newRow("account and ref") << QStringList{"orbek", "--account", "/a.ini", "--ref-no", "-42"} << "/a.ini"
                                         << true << "-42" << false << false << false;
        QTest::newRow("with equals") << QStringList{"orbek", "--account=/b.ini", "--ref-no=7"} << "/b.ini" << true
                                     << "7" << false << false << false;
        QTest::newRow("store password") << QStringList{"orbek", "--store-mail-password"} << "" << false << "" << true
                                        << false << true;
        QTest::newRow("show account file") << QStringList{"orbek", "--show-account-file", "--account", "/c.ini"}
                                           << "/c.ini" << false << "" << false << false << true;
        // A Qt option still in the list (before the application took it)
        // is an error, but the command is recognised all the same.
        QTest::newRow("store password after a Qt option")
            << QStringList{"orbek", "-platform", "offscreen", "--store-mail-password"} << "" << false << "" << true
            << true << true;
        QTest::newRow("missing value") << QStringList{"orbek", "--ref-no"} << "" << true << "" << false << true
                                       << false;
        QTest::newRow("unknown") << QStringList{"orbek", "--password=x"} << "" << false << "" << false << true << false;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, account);
        QFETCH(bool, refNoGiven);
        QFETCH(QString, refNo);
        QFETCH(bool, store);
        QFETCH(bool, error);
        QFETCH(bool, terminal);
        const ProgramOptions o = ProgramOptions::parse(args);
        QCOMPARE(o.accountFile, account);
        QCOMPARE(o.refNoGiven, refNoGiven);
        QCOMPARE(o.refNo, refNo);
        QCOMPARE(o.storeMailPassword, store);
        QCOMPARE(!o.error.isEmpty(), error);
        QCOMPARE(o.isTerminalCommand(), terminal);
    }
};

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_programoptions.moc"
