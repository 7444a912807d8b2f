// The order window on its own: what it hands over as the order, what it
// refuses, how it closes, and how it holds out while a mail is going out.
// The mail itself is taken by a stand-in here; tst_order_e2e sends it to a
// real SMTP server.
#include "ConfigFolder.h"
#include "tst_order_driver.h"

#include "AppException.h"
#include "ApplicationTitle.h"
#include "CreateFormIfNeeded.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "ProgramOptions.h"
#include "RecordingMessageBoxes.h"
#include "ShadowLabel.h"
#include "ZMailGonder2ZEV.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>

using namespace orbek;
using namespace orbek::test;

namespace {

// The members stand in the order in which the mail sender receives its arguments, because
// OrderCatcher fills them by position. All four are QString, so a swapped pair would still compile
// and only show up as a wrong value in a test.
struct SentOrder
{
    QString customerEmail, refText, orderText, customerName;
};

// Takes the orders in place of the mail dispatcher for its lifetime.
class OrderCatcher
{
public:
    // The result function gets the number of the call, counted from one, and its return value is
    // what the window sees as the outcome of the send. Without an argument every order is
    // accepted. A function may also throw, to play a failure that arrives as an exception.
    explicit OrderCatcher(std::function<bool(int call)> result = [](int) { return true; }) : m_result(std::move(result))
    {
        // The installed lambda holds this object's address, so the catcher must stay where it is
        // until its destructor has put the previous sender back. Catchers that overlap have to end
        // in the reverse order of their creation.
        m_previous = InstallOrderMailSender(
            [this](const QString &email, const QString &ref, const QString &text, const QString &name) {
                // The order is recorded before the result function runs. The call number can
                // therefore be read from the list size (first order: size 1, call 1), and an order
                // whose result function throws is still counted.
                orders.append({email, ref, text, name});
                return m_result(int(orders.size()));
            });
    }
    ~OrderCatcher() { InstallOrderMailSender(m_previous); }

    QList<SentOrder> orders;

private:
    std::function<bool(int)> m_result;
    OrderMailSender m_previous;
};

void setRefNoOption(const QString &value)
{
    ProgramOptions options;
    options.refNoGiven = value != QLatin1String("<none>");
    options.refNo = options.refNoGiven ? value : QString();
    ProgramOptions::setCurrent(options);
}

// Example: "E-Posta  girilmemiş\r" has 20 characters against 6 in the heading, so the message is
// filled up to 56. The message with "Yeri : 12\r" has 65 characters and grows to 71. The carriage
// return at the end of a message counts as a character, and the blanks come after it.
QString errorBoxText(const QString &message)
{
    // Built by hand rather than with ComposeBoxText: this is the text the
    // user reads. The longer of heading and message gets the blanks, up to
    // 6 more than the longer one's length and at least 56.
    const QChar cr(u'\r');
    QString heading = QStringLiteral("HATA  ");
    QString body = message;
    // A reference, so that the padding changes heading or body in place. With equal lengths the
    // heading is the one padded.
    QString &longer = body.size() > heading.size() ? body : heading;
    longer = longer.leftJustified(qMax(50, int(longer.size())) + 6, QLatin1Char(' '));
    return cr + heading + QString(3, cr) + body + QString(4, cr);
}

} // namespace

// The tests act on the window inside the callback given to runOrderCommand, copy what they need
// into locals and compare afterwards. Two things require this: a failing QCOMPARE inside a lambda
// leaves only the lambda, and after a close or a successful send the window no longer exists.
// Reference options and the mail sender are shared by the whole program, so each test that changes
// them relies on cleanup or on a restoring object.
class OrderWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase stops the whole run, so no test goes on with a configuration
        // folder that could not be created.
        QVERIFY(m_config.isValid());
        orbek::test::UsePrivateConfigFolder(m_config.path()); // no settings file: no RefNo there
        SetApplicationTitle(QStringLiteral("Test Başlığı"));
    }

    void cleanup()
    {
        // setRefNoOption changes program-wide state; without this reset a reference number would
        // carry over into the next test.
        ProgramOptions::setCurrent(ProgramOptions());
        // Charges a window left behind to the test that left it, instead of letting the next test
        // start with it.
        QVERIFY(!frmUpgSiparis);
    }

    // The window as the customer sees it before typing anything.
    void windowLooksAsDesigned()
    {
        // The window is made directly here and not through runOrderCommand, so this test also has
        // to destroy it and empty the pointer at its end; cleanup checks for that.
        CreateFormIfNeeded(frmUpgSiparis);
        TfrmUpgSiparis *w = frmUpgSiparis;
        QCOMPARE(w->windowTitle(), QStringLiteral("Yıllık Güncelleme Sipariş Etme"));
        // Equal minimum and maximum sizes are what keep the user from resizing the window; the
        // fixed positions below depend on this size.
        QCOMPARE(w->minimumSize(), QSize(632, 477));
        QCOMPARE(w->maximumSize(), QSize(632, 477));
        QVERIFY(!(w->windowFlags()
                  & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));
        QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);

        QCOMPARE(w->lblBaslik->text(), QStringLiteral(" Yıllık Güncelleme Sipariş Etme"));
        QCOMPARE(w->lblBaslik->geometry(), QRect(0, 0, 632, 27));
        QCOMPARE(w->lblBaslik->font().pixelSize(), 19);
        QVERIFY(w->lblBaslik->font().bold());

        struct Placed
        {
            QWidget *widget;
            QRect place;
            // A value of -1 means that the font is not checked; bold is then ignored as well.
            int pixels;
            bool bold;
        };
        const Placed placed[] = {
            {w->Label9, {20, 42, 581, 15}, 11, true},      {w->Label1, {20, 67, 565, 39}, 11, false},
            {w->Label6, {174, 119, 183, 16}, 13, true},    {w->Label7, {76, 147, 93, 35}, 11, true},
            {w->MemoUrun, {174, 147, 409, 94}, -1, false},
        };
        for (const Placed &p : placed) {
            QVERIFY2(p.widget->geometry() == p.place, qPrintable(p.widget->objectName()));
            if (p.pixels > 0) {
                QCOMPARE(p.widget->font().pixelSize(), p.pixels);
                QCOMPARE(p.widget->font().bold(), p.bold);
            }
        }
        // These corners and the autoSized list below belong together by index, and the loop runs
        // over exactly nine pairs. A label added to one list needs its corner at the same place in
        // the other. Only the position is compared for these labels, not the size.
        const QPoint corners[] = {{76, 121}, {76, 252},  {76, 278}, {76, 303}, {76, 328},
                                  {76, 353}, {159, 350}, {70, 395}, {85, 394}};
        QWidget *autoSized[] = {w->Label5,  w->Label42, w->Label25, w->Label28, w->Label29,
                                w->Label30, w->Label2,  w->Label3,  w->Label4};
        for (int i = 0; i < 9; ++i)
            QVERIFY2(autoSized[i]->pos() == corners[i], qPrintable(autoSized[i]->objectName()));
        QCOMPARE(w->Label5->text(), QStringLiteral("Referans No "));
        QCOMPARE(w->Label4->text(), QStringLiteral("İle İşaretli alanlara bilgi girilmesi zorunludur. "));
        QVERIFY(w->Label1->text().startsWith(
            QStringLiteral("ZEV Yazılımın yayınladığı ürün ve mevzuat güncellemelerini kullanabilmek ve uzaktan "
                           "destek hizmetlerinden yararlanabilmek için Yıllık güncelleme satın almalısınız. ")));
        for (QLabel *mark : {w->Label2, w->Label3}) {
            QCOMPARE(mark->text(), QStringLiteral("*"));
            QCOMPARE(mark->font().pixelSize(), 16);
            QCOMPARE(mark->palette().color(QPalette::WindowText), QColor(217, 0, 0));
        }
        QCOMPARE(w->Label6->palette().color(QPalette::WindowText), QColor(217, 0, 0));

        const QPair<QWidget *, QPoint> edits[] = {{w->edAdi, {174, 248}},
                                                  {w->edTel, {174, 274}},
                                                  {w->edCep, {174, 299}},
                                                  {w->edFaks, {174, 324}},
                                                  {w->edEmail, {174, 349}}};
        for (const auto &e : edits) {
            QCOMPARE(e.first->pos(), e.second);
            QCOMPARE(e.first->width(), 200);
        }
        QCOMPARE(w->Label9->text(), QString()); // emptied by FormCreate
        QVERIFY(w->memoForMail->isHidden());
        // The panel ends flush with the window: 444 + 33 = 477, the fixed height.
        QCOMPARE(w->PanelAlt->geometry(), QRect(0, 444, 632, 33));
        QCOMPARE(w->btnKapat->size(), QSize(75, 25));
        // QRect::right() is the last column inside the rectangle, hence the extra 1. A button 75
        // wide that leaves 2 pixels free at the edge of 632 starts at 555 and ends at 629.
        QCOMPARE(w->btnKapat->geometry().right(), 632 - 2 - 1);
        // The same off-by-one as above: with btnKapat at 555, btnGonder must end at column 550,
        // which leaves 551 to 554 as the gap of 4.
        QCOMPARE(w->btnKapat->x() - w->btnGonder->geometry().right() - 1, 4);
        QCOMPARE(w->btnGonder->text(), QStringLiteral("&Gönder"));
        QCOMPARE(w->btnKapat->text(), QStringLiteral("&İptal"));
        QCOMPARE(w->btnGonder->shortcut(), QKeySequence(QKeyCombination(Qt::ALT, Qt::Key_G)));
        // 0x130 is the Unicode code point of the dotted capital İ, for which Qt::Key has no named
        // constant. The shortcut must be this letter and not Key_I, since the Turkish alphabet
        // treats the two as different letters.
        QCOMPARE(w->btnKapat->shortcut(), QKeySequence(QKeyCombination(Qt::ALT, Qt::Key(0x130))));
        // Both properties matter: in a QDialog an autoDefault button becomes the default button as
        // soon as it gets the focus, even if isDefault() was false before.
        for (QPushButton *b : {w->btnGonder, w->btnKapat})
            QVERIFY(!b->isDefault() && !b->autoDefault());

        delete frmUpgSiparis;
        frmUpgSiparis = nullptr;
    }

    void opensCentredWithFocusOnProgramsAndTabOrder()
    {
        QStringList visited;
        // Starts with the failing value, so the test passes only if the callback really got as far
        // as reading the memo.
        bool tabInMemo = true;
        QPoint centre, screenCentre;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            centre = w->frameGeometry().center();
            screenCentre = w->screen()->availableGeometry().center();
            // Focus arrives only once the window has been activated, which takes some turns of the
            // event loop; this waits for it before any key is sent.
            QTRY_COMPARE(QApplication::focusWidget(), w->MemoUrun);
            // A text editor normally takes Tab as a character. Here Tab has to leave the memo and
            // leave no tab character in the order text.
            QTest::keyClick(w->MemoUrun, Qt::Key_Tab);
            tabInMemo = w->MemoUrun->toPlainText().contains(QLatin1Char('\t'));
            // The Tab above has already moved the focus to edAdi, so each turn first notes the
            // focused widget and then moves on. The seventh entry is btnKapat and the eighth
            // MemoUrun, which shows that the order wraps round to its start.
            for (int i = 0; i < 8; ++i) {
                QWidget *focus = QApplication::focusWidget();
                visited << (focus ? focus->objectName() : QStringLiteral("<none>"));
                QTest::keyClick(focus ? focus : w, Qt::Key_Tab);
            }
        });
        QVERIFY(!tabInMemo);
        QCOMPARE(visited,
                 QStringList({"edAdi", "edTel", "edCep", "edFaks", "edEmail", "btnGonder", "btnKapat", "MemoUrun"}));
        // One pixel of difference is allowed, because the centre of a rectangle with an even side
        // is rounded to a whole pixel.
        QVERIFY2(qAbs(centre.x() - screenCentre.x()) <= 1 && qAbs(centre.y() - screenCentre.y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2 vs %3,%4")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(screenCentre.x())
                                .arg(screenCentre.y())));
    }

    void orderText_data()
    {
        QTest::addColumn<QString>("refOption");
        QTest::addColumn<QString>("refText");
        QTest::addColumn<QString>("programs");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tel");
        QTest::addColumn<QString>("cep");
        QTest::addColumn<QString>("faks");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("expected");

        // A phone number goes into the order as 12 characters: four digits, a blank, then up to
        // seven more, filled up with blanks. "02125551234" becomes "0212 5551234", "0212555"
        // becomes "0212 555" and four blanks, "0" is followed by eleven blanks, and an empty field
        // gives twelve.
        const QString blanks(12, QLatin1Char(' '));
        QTest::newRow("every field, several programs")
            << "1234567"
            << "1234567" << QStringLiteral("Şirket Muhasebesi\nİnsan Kaynakları\nÇek-Senet Takibi")
            << QStringLiteral("Ağrı Işıkçıoğlu") << "02125551234"
            << "05321234567"
            << "0212555"
            << "musteri@firma.com.tr"
            << expectedOrderText("1234567", QStringLiteral("Şirket Muhasebesi\nİnsan Kaynakları\nÇek-Senet Takibi"),
                                 QStringLiteral("Ağrı Işıkçıoğlu"), "0212 5551234", "0532 1234567", "0212 555    ",
                                 "musteri@firma.com.tr");
        // A reference of 0 is given but not accepted, so the window shows "Okunamadı" just as it
        // does for a missing or unreadable one. A negative number is accepted, as the next row
        // shows.
        QTest::newRow("only the e-mail, reference 0")
            << "0" << QStringLiteral("Okunamadı") << ""
            << ""
            << ""
            << ""
            << ""
            << "a@firma.com"
            << expectedOrderText(QStringLiteral("Okunamadı"), "", "", blanks, blanks, blanks, "a@firma.com");
        QTest::newRow("programs list ends with a line break")
            << "-42"
            << "-42"
            << "Muhasebe\n"
            << "Ali"
            << ""
            << ""
            << ""
            << "ali@firma.com"
            << expectedOrderText("-42", "Muhasebe\n", "Ali", blanks, blanks, blanks, "ali@firma.com");
        // The \v in the typed text stands for Shift+Enter and must come out as an ordinary line
        // break. The blank line and the line that starts with a dot have to be handed over
        // unchanged.
        QTest::newRow("shift+enter and blank lines in the list")
            << "<none>" << QStringLiteral("Okunamadı") << "Bordro\vStok\n\n.NET"
            << ""
            << ""
            << ""
            << ""
            << "x@firma.com"
            << expectedOrderText(QStringLiteral("Okunamadı"), "Bordro\nStok\n\n.NET", "", blanks, blanks, blanks,
                                 "x@firma.com");
        QTest::newRow("values kept as typed, blanks and all")
            << "garbage12" << QStringLiteral("Okunamadı") << "  Bordro  "
            << "  Ali  Veli "
            << ""
            << "0"
            << ""
            << "ali@firma.com"
            << expectedOrderText(QStringLiteral("Okunamadı"), "  Bordro  ", "  Ali  Veli ", blanks, "0           ",
                                 blanks, "ali@firma.com");
    }

    // "&Gönder" with a valid address: the order handed over exactly, the
    // confirmation shown, the window closed and destroyed.
    void orderText()
    {
        QFETCH(QString, refOption);
        QFETCH(QString, refText);
        QFETCH(QString, programs);
        QFETCH(QString, name);
        QFETCH(QString, tel);
        QFETCH(QString, cep);
        QFETCH(QString, faks);
        QFETCH(QString, email);
        QFETCH(QString, expected);

        setRefNoOption(refOption);
        ScopedRecordingBoxes boxes;
        OrderCatcher catcher;
        // Read before the click, because a successful send destroys the window together with its
        // labels.
        QString shownRef;
        // A QPointer turns null when its object is deleted, so it tells a destroyed window from
        // one that is merely hidden. The reference frmUpgSiparis is checked separately.
        QPointer<TfrmUpgSiparis> window;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            window = w;
            shownRef = w->Label6->text();
            fillOrderWindow(w, {programs, name, tel, cep, faks, email});
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });

        QCOMPARE(shownRef, refText);
        // The global RefNoText must agree with the label and with the order that was sent.
        QCOMPARE(RefNoText, refText);
        QCOMPARE(catcher.orders.size(), 1);
        QCOMPARE(catcher.orders[0].customerEmail, email);
        QCOMPARE(catcher.orders[0].refText, refText);
        QCOMPARE(catcher.orders[0].orderText, expected);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].text, ComposeBoxText(InfoHeading(), orderSentText(), QString()));
        QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconInformation);
        QCOMPARE(boxes->boxes[0].caption, QStringLiteral("Test Başlığı"));
        QVERIFY(!window);        // destroyed
        QVERIFY(!frmUpgSiparis); // and its reference emptied
    }

    void refusedAddress_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty") << "" << QStringLiteral("E-Posta  girilmemiş\r");
        // A single blank does not count as an empty address: it gets past that check and is
        // refused for the missing @ sign.
        QTest::newRow("one blank") << " " << QStringLiteral("E-Posta  Girilen email adresinde @ sembolü eksik\r");
        QTest::newRow("no at sign") << "user" << QStringLiteral("E-Posta  Girilen email adresinde @ sembolü eksik\r");
        // Counted from one, character 12 of "user@domain..test" is the first of the two dots.
        QTest::newRow("with a position") << "user@domain..test"
                                         << QStringLiteral(
                                                "E-Posta  Girilen email adresinde geçersiz karakter var Yeri : 12\r");
    }

    // A faulty address: the error box with the field's fault, nothing sent,
    // the window open with every entry; it can still be corrected and sent.
    void refusedAddress()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);

        ScopedRecordingBoxes boxes;
        OrderCatcher catcher;
        WindowEntries before, after;
        bool stillOpen = false;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            fillOrderWindow(
                w, {QStringLiteral("Bordro\nStok"), QStringLiteral("Gül Öztürk"), "02125551234", "0532", "", email});
            // Taken from the window and not from the values passed in, since a field may show its
            // text in another form than it was typed, as the phone fields do.
            before = entriesOf(w);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            after = entriesOf(w);
            stillOpen = w->isVisible();
            // Corrected, the same window sends.
            w->edEmail->clear();
            typeText(w->edEmail, QStringLiteral("gul@firma.com"));
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });

        QVERIFY(stillOpen);
        QCOMPARE(after, before);
        // First the refusal, then the confirmation of the corrected order. The catcher must hold
        // one order only, which proves that the refused address never reached the sender.
        QCOMPARE(boxes->boxes.size(), 2);
        QCOMPARE(boxes->boxes[0].text, errorBoxText(message));
        QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconError);
        QCOMPARE(boxes->boxes[1].flags, BoxFlags::IconInformation);
        QCOMPARE(catcher.orders.size(), 1);
        QCOMPARE(catcher.orders[0].customerEmail, QStringLiteral("gul@firma.com"));
    }

    void failedSendKeepsEverything_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("send failure (false)") << false;
        QTest::newRow("connect failure (exception)") << true;
    }

    // A failed send leaves the window open with its entries, and "&Gönder"
    // sends again.
    void failedSendKeepsEverything()
    {
        QFETCH(bool, throws);

        ScopedRecordingBoxes boxes;
        // The first call fails, either by returning false or by throwing, and the second succeeds.
        // Both kinds of failure must leave the window in the same state.
        OrderCatcher catcher([throws](int call) {
            if (call == 1 && throws)
                throw AppException(QStringLiteral("Sunucuya bağlanılamadı"));
            return call > 1;
        });
        WindowEntries before, after;
        bool stillOpen = false;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            fillOrderWindow(w, {QStringLiteral("Bordro"), QStringLiteral("Şule"), "", "05321234567", "",
                                QStringLiteral("sule@firma.com")});
            before = entriesOf(w);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            after = entriesOf(w);
            // The in-progress mark has to be gone after an exception too; otherwise the window
            // would go on refusing to send or close, and the second click would do nothing.
            stillOpen = w->isVisible() && !MailSendInProgress();
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });

        QVERIFY(stillOpen);
        QCOMPARE(after, before);
        QCOMPARE(catcher.orders.size(), 2);
        // The same text twice shows that the failed attempt neither used up nor changed the
        // entries.
        QCOMPARE(catcher.orders[1].orderText, catcher.orders[0].orderText);
        if (throws) {
            // The default error report: the message with a full stop.
            QCOMPARE(boxes->boxes.size(), 2);
            QCOMPARE(boxes->boxes[0].text, QStringLiteral("Sunucuya bağlanılamadı."));
            QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconError);
        } else {
            QCOMPARE(boxes->boxes.size(), 1); // the dispatcher's own box is not shown by the stand-in
        }
        QCOMPARE(boxes->boxes.last().flags, BoxFlags::IconInformation);
        QVERIFY(!frmUpgSiparis);
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("İptal clicked") << "click";
        QTest::newRow("Alt+İ") << "mnemonic";
        QTest::newRow("close box") << "close";
    }

    // Closing sends nothing; the next order command opens a new, empty
    // window. Escape alone closes nothing (there is no cancel button).
    void closing()
    {
        QFETCH(QString, how);

        setRefNoOption(QStringLiteral("77"));
        ScopedRecordingBoxes boxes;
        OrderCatcher catcher;
        QPointer<TfrmUpgSiparis> first;
        bool openAfterEscape = false;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            first = w;
            fillOrderWindow(w, {QStringLiteral("Bordro"), QStringLiteral("Ali"), "0212", "05321234567", "1",
                                QStringLiteral("ali@firma.com")});
            // Leaves a trace in a label that the user cannot edit. If the next order command
            // reused this window instead of making a new one, the check of label9 below would find
            // it.
            w->Label9->setText(QStringLiteral("eski"));
            // A key goes to the focused widget first and reaches the window only if that widget
            // ignores it. A line edit and a text editor may handle Escape differently, so both are
            // tried.
            QTest::keyClick(w->edAdi, Qt::Key_Escape);
            QTest::keyClick(w->MemoUrun, Qt::Key_Escape);
            QApplication::processEvents();
            openAfterEscape = w->isVisible();
            // The three ways take different paths: a mouse click, a shortcut and a close event.
            // The shortcut is sent with its text spelled out, because the letter lies outside the
            // character range that QTest::keyClick can work out from a key by itself.
            if (how == QLatin1String("click"))
                QTest::mouseClick(w->btnKapat, Qt::LeftButton);
            else if (how == QLatin1String("mnemonic"))
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key(0x130), QStringLiteral("İ"), Qt::AltModifier);
            else
                w->close();
            // A mnemonic presses its button with a short animation.
            QTRY_VERIFY(!w->isVisible());
        });
        QVERIFY(openAfterEscape);
        QVERIFY(!first);
        QVERIFY(!frmUpgSiparis);
        QVERIFY(catcher.orders.isEmpty());
        QVERIFY(boxes->boxes.isEmpty());

        WindowEntries second;
        QString label9, label6;
        // A different number from the 77 above, so that the label shows whether the reference is
        // read afresh for each window.
        setRefNoOption(QStringLiteral("-5"));
        runOrderCommand([&](TfrmUpgSiparis *w) {
            second = entriesOf(w);
            label9 = w->Label9->text();
            label6 = w->Label6->text();
            QTest::mouseClick(w->btnKapat, Qt::LeftButton);
        });
        QCOMPARE(second, emptyEntries());
        QCOMPARE(label9, QString());
        QCOMPARE(label6, QStringLiteral("-5"));
        QVERIFY(catcher.orders.isEmpty());
    }

    // While the order is out (the dispatcher runs the event loop), the
    // window neither sends twice nor closes; the order goes on, and the
    // window closes only after it has gone.
    void holdsOutWhileSending()
    {
        ScopedRecordingBoxes boxes;
        int calls = 0;
        bool openThroughout = true, runningInside = false;
        QPointer<TfrmUpgSiparis> window;
        // The sender refers to local variables of this test, so it has to be taken out again
        // before they go out of scope.
        OrderMailSender previous =
            InstallOrderMailSender([&](const QString &, const QString &, const QString &, const QString &) {
                ++calls;
                TfrmUpgSiparis *w = frmUpgSiparis;
                runningInside = MailSendInProgress();
                // What a user can do while the dispatcher serves the events.
                QEventLoop loop;
                // The timer fires only once loop.exec() below is running, so these actions happen
                // inside the send, as a user's would. The block must end with loop.quit(), or the
                // sender would never return.
                QTimer::singleShot(0, &loop, [&] {
                    QTest::mouseClick(w->btnGonder, Qt::LeftButton);
                    QTest::keyClick(w, Qt::Key_G, Qt::AltModifier);
                    QTest::qWait(250); // the mnemonic's click comes after its animation
                    // Collected with &&, so that a single moment with the window hidden is
                    // remembered through both sends.
                    openThroughout = openThroughout && w->isVisible();
                    QTest::keyClick(w->edEmail, Qt::Key_Escape);
                    openThroughout = openThroughout && w->isVisible();
                    QTest::mouseClick(w->btnKapat, Qt::LeftButton);
                    openThroughout = openThroughout && w->isVisible();
                    w->close();
                    openThroughout = openThroughout && w->isVisible();
                    // Called directly as well, because QDialog::reject() hides a dialog without a
                    // close event. A guard in the close event alone would not hold the window open
                    // here.
                    w->reject();
                    openThroughout = openThroughout && w->isVisible();
                    loop.quit();
                });
                loop.exec();
                // The first send fails and the second succeeds, so the clicks and close attempts
                // above are made during both. If one of the inner clicks started another send,
                // calls would end above 2.
                return calls > 1;
            });
        WindowEntries before, after;
        bool openAfterFailure = false;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            window = w;
            fillOrderWindow(
                w, {QStringLiteral("Bordro"), QStringLiteral("Ali"), "", "", "", QStringLiteral("ali@firma.com")});
            before = entriesOf(w);
            QTest::mouseClick(w->btnGonder, Qt::LeftButton); // the stand-in fails this one
            after = entriesOf(w);
            openAfterFailure = w->isVisible();
            QTest::mouseClick(w->btnGonder, Qt::LeftButton); // and takes this one
        });
        // Comes before the checks because a failing QVERIFY leaves the function at once, and the
        // sender would then stay installed with dead references.
        InstallOrderMailSender(previous);

        QVERIFY(runningInside);
        QVERIFY(openThroughout);
        QVERIFY(openAfterFailure);
        QCOMPARE(after, before);
        QCOMPARE(calls, 2);
        QCOMPARE(boxes->boxes.size(), 1);
        QCOMPARE(boxes->boxes[0].flags, BoxFlags::IconInformation);
        QVERIFY(!window);
    }

    void returnOnAFocusedButtonPressesIt_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("sent");
        // On btnKapat nothing is sent but the window still closes, so the number of orders and the
        // state of the window are given separately in each row.
        QTest::addColumn<bool>("stillOpen");
        QTest::newRow("Return on Gönder") << "btnGonder" << int(Qt::Key_Return) << 1 << false;
        QTest::newRow("Enter on Gönder") << "btnGonder" << int(Qt::Key_Enter) << 1 << false;
        QTest::newRow("Return on İptal") << "btnKapat" << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Return in the name field") << "edAdi" << int(Qt::Key_Return) << 0 << true;
        QTest::newRow("Return in the e-mail field") << "edEmail" << int(Qt::Key_Return) << 0 << true;
    }

    // No button is a default button: Return presses the focused button and
    // nothing else, so Return in a field never sends the order.
    void returnOnAFocusedButtonPressesIt()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, sent);
        QFETCH(bool, stillOpen);
        ScopedRecordingBoxes boxes;
        OrderCatcher catcher;
        bool open = false, anyDefault = true;
        runOrderCommand([&](TfrmUpgSiparis *w) {
            fillOrderWindow(
                w, {QStringLiteral("Bordro"), QStringLiteral("Ali"), "", "", "", QStringLiteral("ali@firma.com")});
            QWidget *target = w->findChild<QWidget *>(focus);
            target->setFocus(Qt::TabFocusReason);
            // Read after the focus has been set, since an autoDefault button would become the
            // default only at that moment.
            anyDefault = w->btnGonder->isDefault() || w->btnKapat->isDefault();
            QTest::keyClick(target, Qt::Key(key));
            open = w->isVisible();
        });
        QCOMPARE(catcher.orders.size(), sent);
        QCOMPARE(open, stillOpen);
        QVERIFY(!anyDefault);
    }

    void sendShowsItsStep_data()
    {
        QTest::addColumn<int>("outcome"); // 0 sent, 1 failed, 2 connect failure (exception)
        QTest::newRow("sent") << 0;
        QTest::newRow("failed") << 1;
        QTest::newRow("connect failure") << 2;
    }

    // While a send runs the window says so: busy cursor and the step in the
    // line under the title; both go when the send ends, however it ends.
    void sendShowsItsStep()
    {
        QFETCH(int, outcome);
        ScopedRecordingBoxes boxes;
        QStringList texts;
        QList<Qt::CursorShape> cursors;
        QString textAfter;
        // Starts as the busy cursor, so the final check fails unless an ordinary cursor was really
        // seen after the send.
        Qt::CursorShape cursorAfter = Qt::BusyCursor;
        // Notes the step line and the cursor together, so that entry n of one list belongs to the
        // same moment as entry n of the other.
        auto look = [&](TfrmUpgSiparis *w) {
            texts << w->Label9->text();
            cursors << w->cursor().shape();
        };
        OrderCatcher catcher([&](int) {
            // Looks before any step is reported: the connecting text and the busy cursor must
            // already be there when the sender is called.
            look(frmUpgSiparis);
            MailSendSteps::report(MailSendStep::Sending); // as the dispatcher does once the server answers
            look(frmUpgSiparis);
            if (outcome == 2)
                throw AppException(QStringLiteral("Sunucuya bağlanılamadı"));
            return outcome == 0;
        });
        // For a sent order and for an exception the box appears when the send has ended, and the
        // step line and cursor must be back to normal by then. Waiting until after the click would
        // be too late for a sent order, whose window is gone.
        boxes->onShow = [&](const BoxRequest &) {
            textAfter = frmUpgSiparis->Label9->text();
            cursorAfter = frmUpgSiparis->cursor().shape();
        };
        runOrderCommand([&](TfrmUpgSiparis *w) {
            fillOrderWindow(w, {QString(), QString(), "", "", "", QStringLiteral("ali@firma.com")});
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            if (outcome == 1) { // the stand-in shows no box of its own
                textAfter = w->Label9->text();
                cursorAfter = w->cursor().shape();
            }
        });
        QCOMPARE(texts,
                 QStringList({QStringLiteral("Sunucuya bağlanılıyor..."), QStringLiteral("Sipariş gönderiliyor...")}));
        QCOMPARE(cursors, QList<Qt::CursorShape>({Qt::BusyCursor, Qt::BusyCursor}));
        QCOMPARE(textAfter, QString());
        QCOMPARE(cursorAfter, Qt::ArrowCursor);
    }

    // With more than one road the line names the one being tried; the
    // next send, with one SMTP road, names none again.
    void sendStepNamesTheRoad()
    {
        ScopedRecordingBoxes boxes;
        QStringList texts;
        OrderCatcher catcher([&](int call) {
            // The first call left the road set to "Microsoft Graph" and nothing here resets it.
            // The text noted now must still be without a name, which shows that every send starts
            // without a road.
            if (call == 2) {
                texts << frmUpgSiparis->Label9->text();
                return false;
            }
            // As the dispatcher and the roads report an order that SMTP
            // could not take and Graph then did.
            for (const QString &road : {QStringLiteral("SMTP"), QStringLiteral("Microsoft Graph")}) {
                // The road has to be set before the step is reported, since the name belongs to
                // the line that the report brings up.
                MailSendSteps::setRoad(road);
                for (MailSendStep step :
                     {MailSendStep::Connecting, MailSendStep::FetchingToken, MailSendStep::Sending}) {
                    MailSendSteps::report(step);
                    texts << frmUpgSiparis->Label9->text();
                }
            }
            // A failure keeps the window open, so the same window can start the second send.
            return false;
        });
        runOrderCommand([&](TfrmUpgSiparis *w) {
            fillOrderWindow(w, {QString(), QString(), "", "", "", QStringLiteral("ali@firma.com")});
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
            texts << w->Label9->text();
            QTest::mouseClick(w->btnGonder, Qt::LeftButton);
        });
        // Eight entries: three steps for each of the two roads, the empty line after the first
        // send, and the plain connecting line of the second.
        QCOMPARE(texts, QStringList({QStringLiteral("Sunucuya bağlanılıyor (SMTP)..."),
                                     QStringLiteral("Oturum anahtarı alınıyor (SMTP)..."),
                                     QStringLiteral("SMTP ile gönderiliyor..."),
                                     QStringLiteral("Sunucuya bağlanılıyor (Microsoft Graph)..."),
                                     QStringLiteral("Oturum anahtarı alınıyor (Microsoft Graph)..."),
                                     QStringLiteral("Microsoft Graph ile gönderiliyor..."), QString(),
                                     QStringLiteral("Sunucuya bağlanılıyor...")}));
    }

private:
    // Lives as long as the test object, so the folder stays in place for all tests and is removed
    // from disk at the end.
    QTemporaryDir m_config;
};

// Creates the QApplication that the widgets need and runs the private slots. The moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(OrderWindowTest)
#include "tst_order.moc"
