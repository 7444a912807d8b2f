#pragma once

#include "MailSendSteps.h"
#include "OrderPost.h"
#include "OrderText.h"

#include <QDialog>
#include <QString>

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

    ShadowLabel *lblBaslik = nullptr;   // the title band
    QFrame *BevelBaslik = nullptr;      // the line under the title band
    QLabel *Label9 = nullptr;           // bold line under the title: the step of a running send
    QLabel *Label1 = nullptr;           // the explanatory text
    QLabel *Label5 = nullptr;           // "Referans No "
    QLabel *Label6 = nullptr;           // the reference number (RefNoText)
    QLabel *Label7 = nullptr;           // "Güncellenecek Programlar"
    QPlainTextEdit *MemoUrun = nullptr; // the programs to be updated
    QLabel *Label42 = nullptr;          // "Adı Soyadı"
    QLineEdit *edAdi = nullptr;
    QLabel *Label25 = nullptr; // "Sabit Telefon"
    PhoneEdit *edTel = nullptr;
    QLabel *Label28 = nullptr; // "Cep Telefonu"
    PhoneEdit *edCep = nullptr;
    QLabel *Label29 = nullptr; // "Faks"
    PhoneEdit *edFaks = nullptr;
    QLabel *Label30 = nullptr; // "E-Posta"
    QLabel *Label2 = nullptr;  // the red "*" that marks the e-mail field as required
    QLineEdit *edEmail = nullptr;
    QLabel *Label3 = nullptr;              // the red "*" of the legend under the fields
    QLabel *Label4 = nullptr;              // the legend: fields marked so are required
    QPlainTextEdit *memoForMail = nullptr; // hidden work area where the order text is put together
    QFrame *BevelFormAlt = nullptr;        // the line above the bottom band
    QWidget *PanelAlt = nullptr;           // the bottom band with the two buttons
    QPushButton *btnGonder = nullptr;      // "&Gönder"
    QWidget *Bevel6 = nullptr;             // 4-pixel spacer between the buttons
    QPushButton *btnKapat = nullptr;       // "&İptal"

    // Event handlers.
    void FormCreate();
    void btnGonderClick();
    void btnKapatClick();

    // Places the window in the middle of the screen it will open on.
    void centerOnScreen();

    // The eight order lines, each ending in CR LF, as they stand after the
    // last send attempt (the text of memoForMail).
    QString orderTextOfMemo() const;

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildHeader();
    void buildReferenceLine();
    void buildFields();
    void buildRequiredLegend();
    void buildWorkArea();
    void buildBottomBand();
    void setTabOrderOfFields();
    void tieLabelsToFields();
    void showSendStep(MailSendStep step, const QString &road);

    // The entries as the order reads them at this moment.
    OrderEntries typedEntries() const;
    void SendOrder();

    // The order's Idempotency-Key: made at the first "&Gönder" of these
    // entries, kept while the window is open and they stay as they were,
    // so that sending again after a lost answer is never a second order.
    OrderKey m_orderKey;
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

} // namespace orbek
