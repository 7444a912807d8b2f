#pragma once

// Drives the modal order window the way a user does: keys into the fields,
// clicks on the buttons. Shared by the order window's tests.

#include "MessageBoxes.h"
#include "PhoneEdit.h"
#include "ProgramOptions.h"
#include "UpgSiparis.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace orbek::test {

// Writes `lines` to the account file `file` and has the next orders read
// it, for reference number 1234567. False when the file cannot be written.
inline bool orderOnAccount(const QString &file, const QString &lines)
{
    QFile ini(file);
    if (!ini.open(QIODevice::WriteOnly) || ini.write(lines.toUtf8()) < 0)
        return false;
    ini.close();
    ProgramOptions options;
    options.accountFile = file;
    options.refNoGiven = true;
    options.refNo = QStringLiteral("1234567");
    ProgramOptions::setCurrent(options);
    return true;
}

// Types a text key by key. "\n" presses Enter and "\v" Shift+Enter; letters
// outside ASCII (ç, ğ, ı, İ, ö, ş, ü ...) arrive as key events carrying the
// letter, as a Turkish keyboard sends them (QTest::keyClicks takes ASCII
// only).
inline void typeText(QWidget *widget, const QString &text)
{
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\n'))
            QTest::keyClick(widget, Qt::Key_Return);
        else if (ch == QLatin1Char('\v'))
            QTest::keyClick(widget, Qt::Key_Return, Qt::ShiftModifier);
        else if (ch.unicode() >= 0x20 && ch.unicode() < 0x7f)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(ch.toUpper().unicode()), QString(ch), Qt::NoModifier);
    }
}

// Digits into a phone field from its first position.
inline void typePhone(PhoneEdit *edit, const QString &digits)
{
    edit->setFocus(Qt::TabFocusReason);
    edit->setCursorPosition(0);
    typeText(edit, digits);
}

struct TypedEntries
{
    QString programs; // "\n" for a new line
    QString name;
    QString tel; // digits typed; empty leaves the field untouched
    QString cep;
    QString faks;
    QString email;
};

inline void fillOrderWindow(TfrmUpgSiparis *w, const TypedEntries &e)
{
    typeText(w->MemoUrun, e.programs);
    typeText(w->edAdi, e.name);
    if (!e.tel.isEmpty())
        typePhone(w->edTel, e.tel);
    if (!e.cep.isEmpty())
        typePhone(w->edCep, e.cep);
    if (!e.faks.isEmpty())
        typePhone(w->edFaks, e.faks);
    typeText(w->edEmail, e.email);
}

// What the fields hold, for "nothing was lost" checks.
struct WindowEntries
{
    QString programs, name, tel, cep, faks, email;
    bool operator==(const WindowEntries &o) const
    {
        return programs == o.programs && name == o.name && tel == o.tel && cep == o.cep && faks == o.faks
               && email == o.email;
    }
};

inline WindowEntries entriesOf(const TfrmUpgSiparis *w)
{
    return {w->MemoUrun->toPlainText(), w->edAdi->text(),       w->edTel->orderText(),
            w->edCep->orderText(),      w->edFaks->orderText(), w->edEmail->text()};
}

inline char *toString(const WindowEntries &e)
{
    return QTest::toString(QStringList{e.programs, e.name, e.tel, e.cep, e.faks, e.email}.join(QLatin1Char('|')));
}

inline WindowEntries emptyEntries()
{
    const QString blanks(12, QLatin1Char(' '));
    return {QString(), QString(), blanks, blanks, blanks, QString()};
}

// The order text as it must leave: the eight lines, each ending in CR LF.
// Line breaks inside a value become line ends of their own.
inline QString expectedOrderText(const QString &refText, const QString &programs, const QString &name,
                                 const QString &tel, const QString &cep, const QString &faks, const QString &email)
{
    const QStringList lines = {
        QStringLiteral("İşlem = Yıllık Güncelleme Siparişi"),
        QStringLiteral("Referans No =") + refText,
        QStringLiteral("Program =") + programs,
        QStringLiteral("Adı Soyadı =") + name,
        QStringLiteral("Sabit Telefon =") + tel,
        QStringLiteral("Cep Telefonu =") + cep,
        QStringLiteral("Faks =") + faks,
        QStringLiteral("E-Posta =") + email,
    };
    QString text;
    for (QString line : lines) {
        line.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        text += line + QLatin1String("\r\n");
    }
    return text;
}

inline QString orderSentText()
{
    return QStringLiteral("E-posta gönderildi en kısa zamanda konu ile ilgili olarak bilgilendirileceksiniz");
}

// Runs the order command with `drive` acting inside the modal window once it
// is up. Whatever `drive` leaves behind (a failed check returns early), the
// window is closed afterwards, so a broken test cannot hang in exec().
inline void runOrderCommand(const std::function<void(TfrmUpgSiparis *)> &drive,
                            const std::function<void()> &command = ShowOrderWindow)
{
    QTimer::singleShot(0, [drive] {
        TfrmUpgSiparis *w = frmUpgSiparis;
        if (!w || !QTest::qWaitForWindowExposed(w)) {
            QTest::qFail("the order window did not come up", __FILE__, __LINE__);
        } else {
            w->activateWindow();
            if (!QTest::qWaitForWindowActive(w))
                qWarning("the order window did not become active");
            drive(w);
        }
        if (frmUpgSiparis && frmUpgSiparis->isVisible())
            frmUpgSiparis->QDialog::done(QDialog::Rejected);
    });
    command();
}

} // namespace orbek::test
