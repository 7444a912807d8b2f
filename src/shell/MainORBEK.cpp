#include "MainORBEK.h"

#include "AppIcon.h"
#include "ApplicationTitle.h"
#include "ErrorReport.h"
#include "ReturnPressesButton.h"
#include "ShadowLabel.h"
#include "UiLook.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace orbek {

TfrmMainORBEK *frmMainORBEK = nullptr;

namespace {
std::function<void()> &orderCommand()
{
    static std::function<void()> command;
    return command;
}
} // namespace

void TfrmMainORBEK::setOrderCommand(std::function<void()> command)
{
    orderCommand() = std::move(command);
}

TfrmMainORBEK::TfrmMainORBEK(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint),
      m_placement(this, QStringLiteral("TfrmMainORBEK"))
{
    setUpWindow();
    buildHeader();
    buildPicture();
    buildOrderCommand();
    buildMessageLine();
    buildBottomBand();
    setInitialFocus();
    startMessageTimer();
}

void TfrmMainORBEK::setUpWindow()
{
    setObjectName(QStringLiteral("frmMainORBEK"));
    setWindowTitle(ApplicationTitle() + QLatin1Char(' '));
    setWindowIcon(AppIcon::icon());
    setFixedSize(ClientWidth, ClientHeight);
    setFont(UiLook::segoe(11));
    setAutoFillBackground(true);
}

void TfrmMainORBEK::buildHeader()
{
    RxLabel1 = new ShadowLabel(QLatin1Char(' ') + ApplicationTitle() + QLatin1Char(' '), this);
    RxLabel1->setObjectName(QStringLiteral("RxLabel1"));
    RxLabel1->setGeometry(0, 0, ClientWidth, 29);
    RxLabel1->setFont(UiLook::segoe(19, true));
    RxLabel1->setBackground(QColor(171, 171, 171)); // the platform's application workspace grey
    RxLabel1->setTextColour(Qt::white);
    RxLabel1->setShadowColour(Qt::black);

    Shape1 = new QFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(0, 29, ClientWidth, 1);
    Shape1->setStyleSheet(QStringLiteral("background-color: rgb(68, 68, 68);"));
}

void TfrmMainORBEK::buildPicture()
{
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(48, 128, 128, 128);
    Image2->setAlignment(Qt::AlignCenter);
    Image2->setAttribute(Qt::WA_TranslucentBackground);
    // From the icon: drawn once, and at twice the pixels on a screen of twice the density.
    Image2->setPixmap(AppIcon::icon().pixmap(128));
    Image2->setAccessibleName(QStringLiteral("Program simgesi"));
}

void TfrmMainORBEK::buildOrderCommand()
{
    acSiparis = new QAction(QStringLiteral(" Yıllık Güncelleme Sipariş Et"), this);
    acSiparis->setObjectName(QStringLiteral("acSiparis"));

    BitBtn2 = new QPushButton(acSiparis->text(), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(252, 195, 288, 41);
    BitBtn2->setFont(UiLook::segoe(11, true));
    BitBtn2->setAutoDefault(false);
    PressOnReturn(BitBtn2);
    // The button shows and runs the action, as a bound control does.
    connect(BitBtn2, &QPushButton::clicked, acSiparis, &QAction::trigger);
    connect(acSiparis, &QAction::changed, BitBtn2, [this] {
        BitBtn2->setText(acSiparis->text());
        BitBtn2->setEnabled(acSiparis->isEnabled());
    });
    ConnectHandler(acSiparis, &QAction::triggered, this, [this] { acSiparisExecute(); });
}

void TfrmMainORBEK::buildMessageLine()
{
    lblMesaj = new QLabel(this);
    lblMesaj->setObjectName(QStringLiteral("lblMesaj"));
    lblMesaj->setGeometry(112, 328, 505, 81);
    lblMesaj->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblMesaj->setWordWrap(true);
    lblMesaj->setFont(UiLook::segoe(13, true));
    lblMesaj->setTextFormat(Qt::PlainText);
    UiLook::setTextColour(lblMesaj, UiLook::alertRed());
    // Its name is the text it shows; the description says what the line is for.
    lblMesaj->setAccessibleDescription(QStringLiteral("Durum iletisi"));
}

void TfrmMainORBEK::buildBottomBand()
{
    constexpr int panelHeight = 41;
    constexpr int bevelHeight = 5;
    const UiLook::BottomBand band = UiLook::addBottomBand(this, bevelHeight, panelHeight);
    BevelFormAlt = band.bevel;
    PanelAlt = band.panel;

    btnKapat = new QPushButton(QStringLiteral("&Kapat"), PanelAlt);
    btnKapat->setObjectName(QStringLiteral("btnKapat"));
    btnKapat->setGeometry(553, 4, 84, 33);
    btnKapat->setFont(UiLook::segoe(11, true));
    btnKapat->setAutoDefault(false);
    PressOnReturn(btnKapat);
    ConnectHandler(btnKapat, &QPushButton::clicked, this, [this] { btnKapatClick(); });
}

void TfrmMainORBEK::setInitialFocus()
{
    setTabOrder(BitBtn2, btnKapat);
    BitBtn2->setFocus(Qt::OtherFocusReason);
}

void TfrmMainORBEK::startMessageTimer()
{
    // One-shot: clears whatever the message line shows about a second after
    // the window was made.
    TimerForMesaj = new QTimer(this);
    TimerForMesaj->setObjectName(QStringLiteral("TimerForMesaj"));
    TimerForMesaj->setInterval(1000);
    ConnectHandler(TimerForMesaj, &QTimer::timeout, this, [this] { TimerForMesajTimer(); });
    TimerForMesaj->start();
}

TfrmMainORBEK::~TfrmMainORBEK()
{
    RunHandler([this] { m_placement.saveIfNotSaved(); });
    if (frmMainORBEK == this)
        frmMainORBEK = nullptr;
}

void TfrmMainORBEK::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placementRestored || event->spontaneous())
        return;
    m_placementRestored = true;
    RunHandler([this] { m_placement.restore(); });
}

void TfrmMainORBEK::closeEvent(QCloseEvent *event)
{
    // The window may always close; its placement is written here, and a
    // failure to write it is reported without keeping the window open.
    RunHandler([this] { m_placement.save(); });
    event->accept();
}

void TfrmMainORBEK::ShowMesaj(const QString &text, bool alert)
{
    UiLook::setTextColour(lblMesaj, alert ? UiLook::alertRed() : palette().color(QPalette::ButtonText));
    lblMesaj->setText(text);
    announceMessage();
    QCoreApplication::processEvents();
}

void TfrmMainORBEK::announceMessage()
{
    // A new text appears without the focus moving: a screen reader would
    // not read it unless told. (An emptied line has nothing to say.)
    if (lblMesaj->text().isEmpty())
        return;
    QAccessibleEvent alert(lblMesaj, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void TfrmMainORBEK::TimerForMesajTimer()
{
    if (lblMesaj)
        lblMesaj->clear();
    TimerForMesaj->stop();
    QCoreApplication::processEvents();
}

void TfrmMainORBEK::acSiparisExecute()
{
    if (orderCommand())
        orderCommand()();
}

void TfrmMainORBEK::btnKapatClick()
{
    close();
}

} // namespace orbek
