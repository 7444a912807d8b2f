#include "UpgSiparis.h"

#include "CreateFormIfNeeded.h"
#include "EmailValidation.h"
#include "ErrorReport.h"
#include "MailSendSteps.h"
#include "MessageBoxes.h"
#include "PhoneEdit.h"
#include "ProgramInputs.h"
#include "ReferenceNumber.h"
#include "ReturnPressesButton.h"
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
#include <QScreen>
#include <QTextBlock>

namespace orbek {

TfrmUpgSiparis *frmUpgSiparis = nullptr;
QString RefNoText;

namespace {

const QChar CR(u'\r');
const QLatin1String CRLF("\r\n");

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

QLineEdit *placeEdit(QLineEdit *edit, const char *name, int left, int top)
{
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, 200, 21);
    return edit;
}

// The text of a memo as typed: its blocks joined by line breaks. Read block
// by block because toPlainText() would turn non-breaking blanks into blanks.
QString memoText(const QPlainTextEdit *memo)
{
    QStringList blocks;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
        blocks.append(block.text());
    return blocks.join(QLatin1Char('\n'));
}

} // namespace

TfrmUpgSiparis::TfrmUpgSiparis(QWidget *parent) : QDialog(parent)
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

    buildHeader();
    buildReferenceLine();
    buildFields();
    buildRequiredLegend();
    buildWorkArea();
    buildBottomBand();
    setTabOrderOfFields();
    tieLabelsToFields();
    FormCreate();
    // Only the dispatcher knows when a send is under way and how far it
    // has come; the window shows what it says.
    connect(&MailSendSteps::instance(), &MailSendSteps::reached, this,
            [this](MailSendStep step, const QString &road) { showSendStep(step, road); });
}

// The title band, the line under it, the empty line and the explanation.
void TfrmUpgSiparis::buildHeader()
{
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

    Label9 = makeLabel(this, "Label9", QString(), UiLook::segoe(11, true));
    Label9->setGeometry(20, 42, 581, 15);
    Label9->setWordWrap(true);

    Label1 = makeLabel(this, "Label1",
                       QStringLiteral("ZEV Yazılımın yayınladığı ürün ve mevzuat güncellemelerini kullanabilmek ve "
                                      "uzaktan destek hizmetlerinden yararlanabilmek için Yıllık güncelleme satın "
                                      "almalısınız. Lütfen aşağıdaki formu doldurup gönderiniz; ZEV Yazılım sizi en "
                                      "kısa zamanda bilgilendirecektir."),
                       UiLook::segoe(11));
    Label1->setGeometry(20, 67, 565, 39);
    Label1->setWordWrap(true);
}

void TfrmUpgSiparis::buildReferenceLine()
{
    Label5 = autoSizeLabel(this, "Label5", QStringLiteral("Referans No "), UiLook::segoe(11, true), 76, 121);

    Label6 = makeLabel(this, "Label6", QString(), UiLook::segoe(13, true));
    Label6->setGeometry(174, 119, 183, 16);
    UiLook::setTextColour(Label6, UiLook::alertRed());
}

// The entries, each beside its label.
void TfrmUpgSiparis::buildFields()
{
    const QFont bold = UiLook::segoe(11, true);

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
    Label2 = autoSizeLabel(this, "Label2", QStringLiteral("*"), UiLook::segoe(16, true), 159, 350);
    UiLook::setTextColour(Label2, UiLook::alertRed());
    Label2->setAccessibleName(QStringLiteral("Zorunlu alan"));
    edEmail = placeEdit(new QLineEdit(this), "edEmail", 174, 349);
}

// "* İle İşaretli alanlara bilgi girilmesi zorunludur."
void TfrmUpgSiparis::buildRequiredLegend()
{
    Label3 = autoSizeLabel(this, "Label3", QStringLiteral("*"), UiLook::segoe(16, true), 70, 395);
    UiLook::setTextColour(Label3, UiLook::alertRed());
    Label3->setAccessibleName(QStringLiteral("Yıldız işareti"));
    Label4 = autoSizeLabel(this, "Label4", QStringLiteral("İle İşaretli alanlara bilgi girilmesi zorunludur. "),
                           UiLook::segoe(11), 85, 394);
}

// The order text is put together here; the customer never sees it.
void TfrmUpgSiparis::buildWorkArea()
{
    memoForMail = new QPlainTextEdit(this);
    memoForMail->setObjectName(QStringLiteral("memoForMail"));
    memoForMail->setGeometry(396, 246, 193, 46);
    memoForMail->setFocusPolicy(Qt::NoFocus);
    memoForMail->hide();
}

// Right-aligned inside the panel's 2-pixel border: "&İptal" at the edge, a
// 4-pixel spacer, then "&Gönder". Neither is a default button: Enter in a
// field must not send the order.
void TfrmUpgSiparis::buildBottomBand()
{
    constexpr int panelHeight = 33;
    constexpr int bevelHeight = 10;
    const UiLook::BottomBand band = UiLook::addBottomBand(this, bevelHeight, panelHeight);
    BevelFormAlt = band.bevel;
    PanelAlt = band.panel;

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

    for (QPushButton *button : {btnGonder, btnKapat}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        PressOnReturn(button);
    }
    ConnectHandler(btnGonder, &QPushButton::clicked, this, [this] { btnGonderClick(); });
    ConnectHandler(btnKapat, &QPushButton::clicked, this, [this] { btnKapatClick(); });
}

void TfrmUpgSiparis::setTabOrderOfFields()
{
    setTabOrder(MemoUrun, edAdi);
    setTabOrder(edAdi, edTel);
    setTabOrder(edTel, edCep);
    setTabOrder(edCep, edFaks);
    setTabOrder(edFaks, edEmail);
    setTabOrder(edEmail, btnGonder);
    setTabOrder(btnGonder, btnKapat);
    MemoUrun->setFocus(Qt::OtherFocusReason);
}

// A screen reader names each field by the label a sighted user reads
// beside it; the star beside the address is said as a description.
void TfrmUpgSiparis::tieLabelsToFields()
{
    Label7->setBuddy(MemoUrun);
    Label42->setBuddy(edAdi);
    Label25->setBuddy(edTel);
    Label28->setBuddy(edCep);
    Label29->setBuddy(edFaks);
    Label30->setBuddy(edEmail);
    edEmail->setAccessibleDescription(Label2->accessibleName());
}

TfrmUpgSiparis::~TfrmUpgSiparis() = default;

void TfrmUpgSiparis::showSendStep(MailSendStep step, const QString &road)
{
    // The busy cursor with the arrow: the window stays usable (İptal and
    // Escape stop the exchange). With more than one road the line says
    // which one is being tried.
    const bool named = !road.isEmpty();
    switch (step) {
    case MailSendStep::Connecting:
        setCursor(Qt::BusyCursor);
        Label9->setText(named ? QStringLiteral("Sunucuya bağlanılıyor (%1)...").arg(road)
                              : QStringLiteral("Sunucuya bağlanılıyor..."));
        break;
    case MailSendStep::FetchingToken:
        setCursor(Qt::BusyCursor);
        Label9->setText(named ? QStringLiteral("Oturum anahtarı alınıyor (%1)...").arg(road)
                              : QStringLiteral("Oturum anahtarı alınıyor..."));
        break;
    case MailSendStep::Sending:
        setCursor(Qt::BusyCursor);
        Label9->setText(named ? QStringLiteral("%1 ile gönderiliyor...").arg(road)
                              : QStringLiteral("Sipariş gönderiliyor..."));
        break;
    case MailSendStep::Finished:
        unsetCursor();
        Label9->clear();
        break;
    }
}

void TfrmUpgSiparis::FormCreate()
{
    Label9->setText(QString());
}

void TfrmUpgSiparis::btnGonderClick()
{
    // The dispatcher keeps the event loop running while the mail goes out,
    // so a second press can arrive here before the first has finished: it
    // must not start a second order.
    if (MailSendInProgress())
        return;

    QString message = QStringLiteral("E-Posta ");
    if (CheckEmailField(edEmail->text(), message, false))
        SendOrder();
    else
        ShowErrorBox(message + CR);
}

OrderEntries TfrmUpgSiparis::typedEntries() const
{
    OrderEntries entries;
    entries.programs = memoText(MemoUrun);
    entries.name = edAdi->text();
    entries.landline = edTel->orderText();
    entries.mobile = edCep->orderText();
    entries.fax = edFaks->orderText();
    entries.email = edEmail->text();
    return entries;
}

void TfrmUpgSiparis::SendOrder()
{
    const OrderEntries entries = typedEntries();
    memoForMail->clear();
    for (const QString &line : OrderLines(entries, RefNoText))
        memoForMail->appendPlainText(line);
    const QString orderText = orderTextOfMemo();
    const QString customerEmail = edEmail->text();
    const QString customerName = edAdi->text();

    // A connect failure leaves SendOrderMail as an exception and goes on to
    // the default error report; the window stays open with its entries.
    const QPointer<TfrmUpgSiparis> self(this);
    const OrderPost order{entries, RefNoText, m_orderKey.keyFor(entries, RefNoText), false};
    const bool sent = SendOrderMail(customerEmail, RefNoText, orderText, customerName, &order);
    if (!self || !sent)
        return; // the dispatcher has shown why; everything typed stays
    ShowInfoBox(QStringLiteral("E-posta gönderildi en kısa zamanda konu ile ilgili olarak bilgilendirileceksiniz"));
    close();
}

void TfrmUpgSiparis::btnKapatClick()
{
    close();
}

void TfrmUpgSiparis::done(int result)
{
    // Every way of closing (İptal, the close box, accept/reject) ends here.
    // Closing under a running exchange would let ShowOrderWindow destroy
    // the window once the dispatcher returns, and the entries with it: stop
    // the exchange instead and stay open; it ends as a failed send.
    if (MailSendInProgress()) {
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
        if (MailSendInProgress())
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
    UiLook::centreOnScreen(this, screen);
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
    if (frmUpgSiparis && frmUpgSiparis->isVisible())
        return;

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
