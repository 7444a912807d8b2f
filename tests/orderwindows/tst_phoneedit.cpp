// The phone fields as the order reads them: position for position, the
// literal blank kept, a blank for every unfilled position.
#include "PhoneEdit.h"

#include <QApplication>
#include <QtTest>

using orbek::PhoneEdit;

// Each row of orderText_data is a key script with the text the field must then hold. Qt Test runs
// orderText once per row with a new PhoneEdit, and play turns the script into key presses, so no
// state passes between rows. The Tab test stands apart because it needs a second widget to come
// from.
class PhoneEditTest : public QObject
{
    Q_OBJECT

private:
    // Plays a script of keys: plain characters are typed; {BS}, {DEL},
    // {HOME}, {END}, {LEFT} and {SELALL} press those keys.
    static void play(QWidget *w, const QString &script)
    {
        // A name missing from this table looks up as key 0 without modifiers, so a new {NAME} in a
        // script needs its entry here first.
        static const QHash<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> keys = {
            {QStringLiteral("BS"), {Qt::Key_Backspace, Qt::NoModifier}},
            {QStringLiteral("DEL"), {Qt::Key_Delete, Qt::NoModifier}},
            {QStringLiteral("HOME"), {Qt::Key_Home, Qt::NoModifier}},
            {QStringLiteral("END"), {Qt::Key_End, Qt::NoModifier}},
            {QStringLiteral("LEFT"), {Qt::Key_Left, Qt::NoModifier}},
            {QStringLiteral("SELALL"), {Qt::Key_A, Qt::ControlModifier}},
        };
        int i = 0;
        while (i < script.size()) {
            if (script.at(i) == QLatin1Char('{')) {
                // Every "{" in a script needs its "}". For "{BS}" at i = 0, end is 3, mid(1, 2)
                // gives "BS" and i moves on to 4.
                const int end = script.indexOf(QLatin1Char('}'), i);
                const auto key = keys.value(script.mid(i + 1, end - i - 1));
                QTest::keyClick(w, key.first, key.second);
                i = end + 1;
            } else {
                QTest::keyClick(w, script.at(i).toLatin1());
                ++i;
            }
        }
    }

private slots:
    void orderText_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");

        QTest::newRow("untouched") << QString() << QStringLiteral("            ");
        QTest::newRow("area code only") << QStringLiteral("0532") << QStringLiteral("0532        ");
        QTest::newRow("partly filled") << QStringLiteral("053212") << QStringLiteral("0532 12     ");
        QTest::newRow("full") << QStringLiteral("05321234567") << QStringLiteral("0532 1234567");
        QTest::newRow("typing past the end is refused")
            << QStringLiteral("053212345678") << QStringLiteral("0532 1234567");
        QTest::newRow("letters and signs refused") << QStringLiteral("0a5x3-2+1") << QStringLiteral("0532 1      ");
        // The blank leaves positions 2 and 3 unfilled, position 4 is the literal blank, and 123
        // lands on 5 to 7.
        QTest::newRow("blank jumps to the second group") << QStringLiteral("05 123") << QStringLiteral("05   123    ");
        QTest::newRow("typed then erased by backspace")
            << QStringLiteral("053212{BS}{BS}{BS}{BS}{BS}{BS}{BS}") << QStringLiteral("            ");
        QTest::newRow("typed then erased whole")
            << QStringLiteral("05321234567{SELALL}{DEL}") << QStringLiteral("            ");
        // The other digits must not shift left: a shift would put the number's digits in the wrong
        // positions of the order.
        QTest::newRow("digit deleted in the middle stays a gap")
            << QStringLiteral("05321234567{HOME}{DEL}") << QStringLiteral(" 532 1234567");
        QTest::newRow("last digit erased") << QStringLiteral("05321234567{BS}") << QStringLiteral("0532 123456 ");
        // Deleting leaves the cursor at position 0, so the 9 fills the gap and 532 stays where it
        // was.
        QTest::newRow("retyped after a gap") << QStringLiteral("0532{HOME}{DEL}9") << QStringLiteral("9532        ");
    }

    void orderText()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);

        PhoneEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.setFocus(Qt::TabFocusReason);
        edit.setCursorPosition(0);
        play(&edit, script);

        QCOMPARE(edit.orderText(), expected);
        QCOMPARE(edit.orderText().size(), 12);
        // What the user sees: "_" for each unfilled position.
        QString shown = expected;
        // Position 4 is the literal blank and stays a blank on screen; "0532 12     " is shown as
        // "0532 12_____".
        for (int i = 0; i < shown.size(); ++i)
            if (i != 4 && shown.at(i) == QLatin1Char(' '))
                shown[i] = QLatin1Char('_');
        QCOMPARE(edit.displayText(), shown);
    }

    void tabIntoFieldStartsAtFirstUnfilledPosition()
    {
        QWidget window;
        auto *before = new QLineEdit(&window);
        auto *edit = new PhoneEdit(&window);
        edit->move(0, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Tab moves the focus only inside the active window.
        QApplication::setActiveWindow(&window);
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(edit->hasFocus());
        // No setCursorPosition here, unlike in orderText: the digits land right only if focus by
        // Tab itself puts the cursor at position 0. The second group then follows without a typed
        // blank.
        QTest::keyClicks(edit, "0212");
        QTest::keyClicks(edit, "5551234");
        QCOMPARE(edit->orderText(), QStringLiteral("0212 5551234"));
    }
};

QTEST_MAIN(PhoneEditTest)
#include "tst_phoneedit.moc"
