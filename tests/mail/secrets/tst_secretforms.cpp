// What a server quotes back is shown without the secret that was sent to
// it, in any of the forms it was sent in, and a terminal is never handed
// a server's control characters.
#include "SecretForms.h"

#include <QtTest>

using namespace orbek;

class TestSecretForms : public QObject
{
    Q_OBJECT

private slots:
    void cutsEveryForm_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("sent"); // a whole login line as sent, if any
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString secret = QStringLiteral("Gizli/Şifre+1=");
        QTest::newRow("clear") << secret << QByteArray() << QStringLiteral("535 bad password Gizli/Şifre+1= for you")
                               << QStringLiteral("535 bad password (gizli) for you");
        // base64 of the UTF-8 of "Gizli/Şifre+1=", as AUTH LOGIN sends it
        QTest::newRow("base64") << secret << QByteArray() << QStringLiteral("got R2l6bGkvxZ5pZnJlKzE9")
                                << QStringLiteral("got (gizli)");
        QTest::newRow("percent-encoded, as a form field carries it")
            << secret << QByteArray() << QStringLiteral("client_secret=Gizli%2F%C5%9Eifre%2B1%3D&scope=x")
            << QStringLiteral("client_secret=(gizli)&scope=x");
        // "\0maker@zev.test\0pw-1" in base64: the AUTH PLAIN payload
        QTest::newRow("login line and its payload")
            << QStringLiteral("pw-1") << QByteArray("AUTH PLAIN AG1ha2VyQHpldi50ZXN0AHB3LTE=")
            << QStringLiteral("535 AUTH PLAIN AG1ha2VyQHpldi50ZXN0AHB3LTE= refused; AG1ha2VyQHpldi50ZXN0AHB3LTE= again")
            << QStringLiteral("535 (gizli) refused; (gizli) again");
        QTest::newRow("every occurrence") << QStringLiteral("abc1") << QByteArray() << QStringLiteral("abc1abc1 xabc1")
                                          << QStringLiteral("(gizli)(gizli) x(gizli)");
        // A one-letter secret is cut where it stands, and never inside the
        // hidden text put in for a longer form.
        QTest::newRow("short secret") << QStringLiteral("i") << QByteArray() << QStringLiteral("bir aQ==")
                                      << QStringLiteral("b(gizli)r (gizli)");
        QTest::newRow("nothing to cut") << QStringLiteral("pw-1") << QByteArray()
                                        << QStringLiteral("535 5.7.8 Authentication credentials invalid")
                                        << QStringLiteral("535 5.7.8 Authentication credentials invalid");
    }
    void cutsEveryForm()
    {
        QFETCH(QString, secret);
        QFETCH(QByteArray, sent);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        SecretForms forms;
        forms.addSecret(secret);
        if (!sent.isEmpty()) {
            forms.addSent(sent);
            forms.addSent(sent.mid(sent.lastIndexOf(' ') + 1));
        }
        QCOMPARE(forms.cut(text), shown);
        forms.clear();
        QCOMPARE(forms.cut(text), text);
    }

    void controlsMadeVisible_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("title-setting escape")
            << QStringLiteral("220 \x1b]0;pwned\x07 ready") << QStringLiteral("220 \\x1B]0;pwned\\x07 ready");
        QTest::newRow("carriage return hiding a line") << QStringLiteral("ok\rfake") << QStringLiteral("ok\\x0Dfake");
        QTest::newRow("C1 CSI and DEL") << QStringLiteral("a") + QChar(0x9b) + QStringLiteral("2J") + QChar(0x7f)
                                        << QStringLiteral("a\\x9B2J\\x7F");
        // They reorder or hide what is printed: after U+202E, "exe.txt" reads "txt.exe".
        QTest::newRow("format characters: right-to-left override, isolates, zero-width space, a tag")
            << QStringLiteral("a\u202Eexe.txt b\u2066c\u2069d\u200Be") + QString::fromUcs4(U"\U000E0041")
            << QStringLiteral("a\\u202Eexe.txt b\\u2066c\\u2069d\\u200Be\\U000E0041");
        QTest::newRow("line feed, tab and Turkish letters stay")
            << QStringLiteral("Sonuç:\tçalışıyor\nİkinci") << QStringLiteral("Sonuç:\tçalışıyor\nİkinci");
    }
    void controlsMadeVisible()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(VisibleControls(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestSecretForms)
#include "tst_secretforms.moc"
