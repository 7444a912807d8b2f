#include "UpgSiparis.h"

#include "CreateFormIfNeeded.h"
#include "EmailValidation.h"
#include "ErrorReport.h"
#include "MessageBoxes.h"
#include "PhoneEdit.h"
#include "ReferenceNumber.h"
#include "ShadowLabel.h"
#include "UiLook.h"
#include "ZMailGonder2ZEV.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTextBlock>
#include <QWindow>

namespace orbek {

TfrmUpgSiparis *frmUpgSiparis = nullptr;
QString RefNoText;

namespace {

const QChar CR(u'\r');
const QLatin1String CRLF("\r\n");

OrderMailSender &installedSender()
{
    static OrderMailSender sender;
    return sender;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// A label that takes the size of its text, placed at its top-left corner.
QLabel *autoSizeLabel(QWidget *parent, const char *name, const QString &text, const QFont &font, int left, int top)
{
    QLabel *label = makeLabel(parent, name, text, font);
    label->adjustSize();
    label->move(left, top);
    return label;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLineEdit *placeEdit(QLineEdit *edit, const char *name, int left, int top)
{
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, 200, 21);
    return edit;
}

// The lines of a text as a memo holds them: a CR LF, a lone CR or LF, and
// the editor's own paragraph and line separators each end a line.
QStringList memoLines(const QString &text)
{
    QString unified = text;
    unified.replace(CRLF, QLatin1String("\n"));
    unified.replace(CR, QLatin1Char('\n'));
    unified.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    unified.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return unified.split(QLatin1Char('\n'));
}

// The text of a memo as typed: its blocks joined by line breaks. Read block
// by block because toPlainText() would turn non-breaking blanks into blanks.
QString memoText(const QPlainTextEdit *memo)
{
    QStringList blocks;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        blocks.append(block.text());
    return memoLines(blocks.join(QLatin1Char('\n'))).join(QLatin1Char('\n'));
}

} // namespace

OrderMailSender InstallOrderMailSender(OrderMailSender sender)
{
    OrderMailSender previous = std::move(installedSender());
    installedSender() = std::move(sender);
    return previous;
}

TfrmUpgSiparis::TfrmUpgSiparis(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmUpgSiparis"));
    setWindowTitle(QStringLiteral("Yıllık Güncelleme Sipariş Etme"));
    // Dialog frame: title, system menu and close box; no minimise, no
    // maximise, no help button; not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(ClientWidth, ClientHeight);
    setSizeGripEnabled(false);
    setFont(UiLook::segoe(11));

    const QFont plain = UiLook::segoe(11);
    const QFont bold = UiLook::segoe(11, true);
    const QFont mark = UiLook::segoe(16, true);

    lblBaslik = new ShadowLabel(QStringLiteral(" Yıllık Güncelleme Sipariş Etme"), this);
    lblBaslik->setObjectName(QStringLiteral("lblBaslik"));
    lblBaslik->setGeometry(0, 0, ClientWidth, 27);
    lblBaslik->setFont(UiLook::segoe(19, true));
    lblBaslik->setBackground(palette().color(QPalette::Dark));
    lblBaslik->setTextColour(Qt::white);
    lblBaslik->setShadowColour(palette().color(QPalette::ButtonText));

    BevelBaslik = new QFrame(this);
    BevelBaslik->setObjectName(QStringLiteral("BevelBaslik"));
    BevelBaslik->setGeometry(0, 27, ClientWidth, 6);
    BevelBaslik->setFrameShape(QFrame::HLine);
    BevelBaslik->setFrameShadow(QFrame::Sunken);

    Label9 = makeLabel(this, "Label9", QString(), bold);
    Label9->setGeometry(20, 42, 581, 15);
    Label9->setWordWrap(true);

    Label1 = makeLabel(this, "Label1",
                       QStringLiteral("ZEV Yazılımın yayınladığı ürün ve mevzuat güncellemelerini kullanabilmek ve "
                                      "uzaktan destek hizmetlerinden yararlanabilmek için Yıllık güncelleme satın "
                                      "almalısınız. Lütfen aşağıdaki formu doldurup gönderiniz; ZEV Yazılım sizi en "
                                      "kısa zamanda bilgilendirecektir."),
                       plain);
    Label1->setGeometry(20, 67, 565, 39);
    Label1->setWordWrap(true);

    Label5 = autoSizeLabel(this, "Label5", QStringLiteral("Referans No "), bold, 76, 121);

    Label6 = makeLabel(this, "Label6", QString(), UiLook::segoe(13, true));
    Label6->setGeometry(174, 119, 183, 16);
    setTextColour(Label6, UiLook::alertRed());

    Label7 = makeLabel(this, "Label7", QStringLiteral("Güncellenecek Programlar"), bold);
    Label7->setGeometry(76, 147, 93, 35);
    Label7->setWordWrap(true);

    MemoUrun = new QPlainTextEdit(this);
    MemoUrun->setObjectName(QStringLiteral("MemoUrun"));
    MemoUrun->setGeometry(174, 147, 409, 94);
    // Tab moves on to the next field; a list of programs has no use for tabs.
    MemoUrun->setTabChangesFocus(true);

    Label42 = autoSizeLabel(this, "Label42", QStringLiteral("Adı Soyadı"), bold, 76, 252);
    edAdi = placeEdit(new QLineEdit(this), "edAdi", 174, 248);

    Label25 = autoSizeLabel(this, "Label25", QStringLiteral("Sabit Telefon"), bold, 76, 278);
    edTel = static_cast<PhoneEdit *>(placeEdit(new PhoneEdit(this), "edTel", 174, 274));

    Label28 = autoSizeLabel(this, "Label28", QStringLiteral("Cep Telefonu"), bold, 76, 303);
    edCep = static_cast<PhoneEdit *>(placeEdit(new PhoneEdit(this), "edCep", 174, 299));

    Label29 = autoSizeLabel(this, "Label29", QStringLiteral("Faks"), bold, 76, 328);
    edFaks = static_cast<PhoneEdit *>(placeEdit(new PhoneEdit(this), "edFaks", 174, 324));

    Label30 = autoSizeLabel(this, "Label30", QStringLiteral("E-Posta"), bold, 76, 353);
    Label2 = autoSizeLabel(this, "Label2", QStringLiteral("*"), mark, 159, 350);
    setTextColour(Label2, UiLook::alertRed());
    edEmail = placeEdit(new QLineEdit(this), "edEmail", 174, 349);

    Label3 = autoSizeLabel(this, "Label3", QStringLiteral("*"), mark, 70, 395);
    setTextColour(Label3, UiLook::alertRed());
    Label4 = autoSizeLabel(this, "Label4", QStringLiteral("İle İşaretli alanlara bilgi girilmesi zorunludur. "),
                           plain, 85, 394);

    // The order text is put together here; the customer never sees it.
    memoForMail = new QPlainTextEdit(this);
    memoForMail->setObjectName(QStringLiteral("memoForMail"));
    memoForMail->setGeometry(396, 246, 193, 46);
    memoForMail->setFocusPolicy(Qt::NoFocus);
    memoForMail->hide();

    constexpr int panelHeight = 33;
    constexpr int bevelHeight = 10;
    const UiLook::BottomBand band = UiLook::addBottomBand(this, bevelHeight, panelHeight);
    BevelFormAlt = band.bevel;
    PanelAlt = band.panel;

    // Right-aligned inside the panel's 2-pixel border: "&İptal" at the
    // edge, a 4-pixel spacer, then "&Gönder".
    constexpr int border = 2;
    constexpr int buttonWidth = 75;
    constexpr int buttonHeight = 25;
    constexpr int buttonTop = (panelHeight - buttonHeight) / 2;
    const int kapatLeft = ClientWidth - border - buttonWidth;
    const int spacerLeft = kapatLeft - 4;
    const int gonderLeft = spacerLeft - buttonWidth;

    btnGonder = new QPushButton(QStringLiteral("&Gönder"), PanelAlt);
    btnGonder->setObjectName(QStringLiteral("btnGonder"));
    btnGonder->setGeometry(gonderLeft, buttonTop, buttonWidth, buttonHeight);

    Bevel6 = new QWidget(PanelAlt);
    Bevel6->setObjectName(QStringLiteral("Bevel6"));
    Bevel6->setGeometry(spacerLeft, buttonTop, 4, buttonHeight);

    btnKapat = new QPushButton(QStringLiteral("&İptal"), PanelAlt);
    btnKapat->setObjectName(QStringLiteral("btnKapat"));
    btnKapat->setGeometry(kapatLeft, buttonTop, buttonWidth, buttonHeight);

    // No default button: Enter in a field must not send the order.
    for (QPushButton *button : {btnGonder, btnKapat}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    ConnectHandler(btnGonder, &QPushButton::clicked, this, [this] { btnGonderClick(); });
    ConnectHandler(btnKapat, &QPushButton::clicked, this, [this] { btnKapatClick(); });

    setTabOrder(MemoUrun, edAdi);
    setTabOrder(edAdi, edTel);
    setTabOrder(edTel, edCep);
    setTabOrder(edCep, edFaks);
    setTabOrder(edFaks, edEmail);
    setTabOrder(edEmail, btnGonder);
    setTabOrder(btnGonder, btnKapat);
    MemoUrun->setFocus(Qt::OtherFocusReason);

    FormCreate();
}

TfrmUpgSiparis::~TfrmUpgSiparis() = default;

void TfrmUpgSiparis::FormCreate()
{
    Label9->setText(QString());
}

void TfrmUpgSiparis::btnGonderClick()
{
    // The dispatcher keeps the event loop running while the mail goes out,
    // so a second press can arrive here before the first has finished: it
    // must not start a second order.
    if (m_inGonder || sendRunning())
        return;
    QScopedValueRollback<bool> busy(m_inGonder, true);

    QString message = QStringLiteral("E-Posta ");
    if (CheckEmailField(edEmail->text(), message, false))
        SendOrder();
    else
        ShowErrorBox(message + CR);
}

void TfrmUpgSiparis::SendOrder()
{
    const QString lines[] = {
        QStringLiteral("İşlem = Yıllık Güncelleme Siparişi"),
        QStringLiteral("Referans No =") + RefNoText,
        QStringLiteral("Program =") + memoText(MemoUrun),
        QStringLiteral("Adı Soyadı =") + edAdi->text(),
        QStringLiteral("Sabit Telefon =") + edTel->orderText(),
        QStringLiteral("Cep Telefonu =") + edCep->orderText(),
        QStringLiteral("Faks =") + edFaks->orderText(),
        QStringLiteral("E-Posta =") + edEmail->text(),
    };
    memoForMail->clear();
    for (const QString &line : lines)
        memoForMail->appendPlainText(memoLines(line).join(QLatin1Char('\n')));

    const QString orderText = orderTextOfMemo();
    const QString customerEmail = edEmail->text();

    QPointer<TfrmUpgSiparis> self(this);
    bool sent = false;
    m_sending = true;
    try {
        const OrderMailSender &sender = installedSender();
        sent = sender ? sender(customerEmail, RefNoText, orderText)
                      : SendOrderMail(customerEmail, RefNoText, orderText);
    } catch (...) {
        // A connect failure goes on to the default error report; the window
        // stays open with its entries and can send again.
        if (self)
            self->m_sending = false;
        throw;
    }
    if (!self)
        return;
    m_sending = false;

    if (!sent)
        return; // the dispatcher has shown why; everything typed stays
    ShowInfoBox(QStringLiteral("E-posta gönderildi en kısa zamanda konu ile ilgili olarak bilgilendirileceksiniz"));
    close();
}

void TfrmUpgSiparis::btnKapatClick()
{
    close();
}

bool TfrmUpgSiparis::sendRunning() const
{
    return m_sending || MailSendInProgress();
}

void TfrmUpgSiparis::done(int result)
{
    // Every way of closing (İptal, the close box, accept/reject) ends here.
    // Closing under a running exchange would let ShowOrderWindow destroy
    // the window once the dispatcher returns, and the entries with it: stop
    // the exchange instead and stay open; it ends as a failed send.
    if (sendRunning()) {
        RunHandler([] { CancelMailSend(); });
        return;
    }
    QDialog::done(result);
}

void TfrmUpgSiparis::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        // No button is the cancel button: Escape does not close the window.
        // During a send it stops the exchange, as "&İptal" does.
        if (sendRunning())
            RunHandler([] { CancelMailSend(); });
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmUpgSiparis::centerOnScreen()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // move() places the frame; centre the frame, not only the client area.
    winId();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize outer = size().grownBy(frame);
    const QRect area = screen->availableGeometry();
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

QString TfrmUpgSiparis::orderTextOfMemo() const
{
    // A memo's whole text: every line, the last one included, ends in CR LF.
    QString text;
    if (memoForMail->document()->isEmpty())
        return text; // no lines at all
    for (QTextBlock block = memoForMail->document()->begin(); block.isValid(); block = block.next()) {
        text += block.text();
        text += CRLF;
    }
    return text;
}

void ShowOrderWindow()
{
    // The order window is modal, but the dispatcher's event loop runs while
    // an order goes out; an order command arriving then must not open (and
    // later destroy) the window a second time.
    static bool showing = false;
    if (showing)
        return;
    QScopedValueRollback<bool> guard(showing, true);

    CreateFormIfNeeded(frmUpgSiparis);
    RefNoText = ReferenceNumberText(ObtainReferenceNumber());
    frmUpgSiparis->Label6->setText(RefNoText);
    frmUpgSiparis->centerOnScreen();

    QPointer<TfrmUpgSiparis> window(frmUpgSiparis);
    window->exec();

    delete window.data();
    frmUpgSiparis = nullptr;
}

} // namespace orbek
