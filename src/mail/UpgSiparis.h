#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace orbek {

class PhoneEdit;
class ShadowLabel;

// The annual update order window: the customer lists the programs to be
// updated, gives name, phones and e-mail address, and sends the order to
// the maker by mail. Shown modally by ShowOrderWindow and destroyed after
// each showing, so every order starts with empty entries.
//
// Neither button closes by a dialog result: "&Gönder" closes only after the
// mail has gone out, "&İptal" and the close box only when no mail is being
// sent. While the order mail is on its way (the dispatcher keeps the event
// loop running) the window cannot close: an attempt to close cancels the
// exchange instead, which then ends as a failed send with every entry kept.
// Escape closes nothing: there is no cancel button; during a send it
// cancels the exchange like "&İptal".
class TfrmUpgSiparis : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmUpgSiparis(QWidget *parent = nullptr);
    ~TfrmUpgSiparis() override;

    static constexpr int ClientWidth = 632;
    static constexpr int ClientHeight = 477;

    ShadowLabel *lblBaslik = nullptr;
    QFrame *BevelBaslik = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QPlainTextEdit *MemoUrun = nullptr;
    QLabel *Label42 = nullptr;
    QLineEdit *edAdi = nullptr;
    QLabel *Label25 = nullptr;
    PhoneEdit *edTel = nullptr;
    QLabel *Label28 = nullptr;
    PhoneEdit *edCep = nullptr;
    QLabel *Label29 = nullptr;
    PhoneEdit *edFaks = nullptr;
    QLabel *Label30 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edEmail = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QPlainTextEdit *memoForMail = nullptr;
    QFrame *BevelFormAlt = nullptr;
    QWidget *PanelAlt = nullptr;
    QPushButton *btnGonder = nullptr;
    QWidget *Bevel6 = nullptr;
    QPushButton *btnKapat = nullptr;

    // Event handlers.
    void FormCreate();
    void btnGonderClick();
    void btnKapatClick();

    // True from the moment the order mail is handed over until the
    // dispatcher returns (or the exchange it runs is still under way).
    bool sendRunning() const;

    // Places the window in the middle of the screen it will open on.
    void centerOnScreen();

    // The eight order lines, each ending in CR LF, as they stand after the
    // last send attempt (the text of memoForMail).
    QString orderTextOfMemo() const;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SendOrder();

    bool m_sending = false;   // the order mail is on its way
    bool m_inGonder = false;  // btnGonderClick is running (a box may be up)
};

// The order window while it exists; empty between order commands (start-up
// fills it once, ShowOrderWindow destroys the window after each showing).
extern TfrmUpgSiparis *frmUpgSiparis;

// The reference number as the last order command read it: "Okunamadı" for
// 0, else its plain decimal text. Kept for the whole run of the program.
extern QString RefNoText;

// The order command: makes sure the order window exists, reads the
// reference number into RefNoText and the window, shows the window modally
// and destroys it when it has closed.
void ShowOrderWindow();

// How the window hands the order over: SendOrderMail unless replaced. Tests
// of the window alone put their own in place; an empty one restores
// SendOrderMail. Returns the one that was installed before.
using OrderMailSender =
    std::function<bool(const QString &customerEmail, const QString &refText, const QString &orderText)>;
OrderMailSender InstallOrderMailSender(OrderMailSender sender);

} // namespace orbek
