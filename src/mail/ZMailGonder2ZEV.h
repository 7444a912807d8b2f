#pragma once

#include "MailAccount.h"
#include "MailMessage.h"
#include "SmtpClient.h"

#include <QWidget>

namespace orbek {

// The hidden mail window: carries the one message and the one SMTP client
// and sends the prepared mail to the maker. Created on first use through
// CreateFormIfNeeded into frmZMailGonder2ZEV, never shown, kept to the end.
class TfrmZMailGonder2ZEV : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmZMailGonder2ZEV(QWidget *parent = nullptr);
    ~TfrmZMailGonder2ZEV() override;

    MailMessage IdMsgSend;
    SmtpClient SMTP;

    // Starts a new mail to the maker: everything emptied, date today at
    // 00:00:00, priority high, Sender and the only recipient MakerMailbox.
    void PrepareMakerMail();
    // Connects, sends, disconnects. True when the server took the mail;
    // false after a send failure, which has been shown in an error box.
    // A connect failure leaves as SmtpConnectError.
    bool SendPreparedMail();

    bool isSending() const { return m_sending; }

    // How often FormCreate has run in this program (all windows together).
    static int formCreateRuns();

    // The text in front of every send failure in the error box.
    static QString failurePrefix();

private:
    void FormCreate();
    // Loads the account if it is not loaded yet; false (with the reason
    // kept) when it is missing or incomplete.
    bool ensureAccount();

    MailAccount m_account;
    bool m_accountLoaded = false;
    QString m_accountError;
    bool m_sending = false;
};

// The program's one reference to the mail window; empty until first use.
extern TfrmZMailGonder2ZEV *frmZMailGonder2ZEV;

// Sends the annual update order to the maker. True when the server took
// it; false when sending failed (the error box has been shown). A connect
// failure, or a second order while one is under way, leaves as an exception.
bool SendOrderMail(const QString &customerEmail, const QString &refText, const QString &orderText);

// Whether a mail is going out right now (the window's controls stay live).
bool MailSendInProgress();
// Ends the running exchange as a send failure ("iptal edildi").
void CancelMailSend();

} // namespace orbek
