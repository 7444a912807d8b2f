#pragma once

#include "MailAccount.h"
#include "MailMessage.h"
#include "MailRoads.h"
#include "OAuthTokenSource.h"
#include "OrderMail.h"
#include "SmtpClient.h"

#include <QWidget>

#include <functional>

namespace orbek {

struct OrderPost;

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
    // An OAuth account's token, held for the program's run (OAuthTokenSource).
    OAuthTokenSource Tokens;

    // Starts a new mail to the maker (MakerMail): everything emptied, date
    // today at 00:00:00, priority high, Sender and the only recipient
    // MakerMailbox.
    void PrepareMakerMail();
    // Connects, sends, disconnects. True when the server took the mail;
    // false after a send failure, which has been shown in an error box.
    // A connect failure leaves as SmtpConnectError; a second send while one
    // runs as SmtpBusyError.
    bool SendPreparedMail();

    // How often FormCreate has run in this program (all windows together).
    static int formCreateRuns();

    // The text in front of every send failure in the error box.
    static QString failurePrefix();

    // Ends the road that is running, if any, as a failure.
    void abortRunningRoad();

private:
    friend bool SendOrderMail(const QString &, const QString &, const QString &, const QString &, const OrderPost *);

    void FormCreate();
    // Loads the account if it is not loaded yet, at most once in one send;
    // false (with the reason kept) when it is missing or incomplete.
    bool ensureAccount();
    // SendPreparedMail's work, inside a send already marked as running:
    // the account's roads in order (RoadsInOrder), each named on the step
    // line as it is tried; the order service road is given `order`.
    bool transmitPreparedMail(const OrderPost *order = nullptr);
    // The failure that ended the send; may leave as SmtpConnectError.
    void reportFailure(const MailRoadError &error);
    static void showFailure(const QString &why);

    MailAccount m_account;
    OrderFrom m_orderFrom = OrderFrom::MakerMailbox;
    bool m_accountLoaded = false;
    int m_accountReadInSend = -1;
    QString m_accountError;
    // Made with the account and kept with it: each keeps its own token.
    RoadsInOrder m_roads;
};

// The program's one reference to the mail window; empty until first use.
extern TfrmZMailGonder2ZEV *frmZMailGonder2ZEV;

// Sends the annual update order to the maker. True when the server took
// it; false when sending failed (the error box has been shown). A connect
// failure, or a second order while one is under way, leaves as an exception.
// The customer's name, as typed, goes with their address into Reply-To.
// `order` (the window's entries and the order's key) goes to the order
// service road, which posts the order itself; without it that road refuses.
bool SendOrderMail(const QString &customerEmail, const QString &refText, const QString &orderText,
                   const QString &customerName = QString(), const OrderPost *order = nullptr);

// Whether a mail is on its way: from the moment SendOrderMail or
// SendPreparedMail takes it (the account may still be being read) until it
// returns. The windows stay live meanwhile and ask this before they act.
bool MailSendInProgress();
// Ends the running exchange as a send failure ("iptal edildi").
void CancelMailSend();

// Tests of the order window alone put a stand-in in place of the exchange;
// an empty one restores the real one. The dispatcher still marks the send
// as running around the stand-in. Returns the one installed before.
using OrderMailSender = std::function<bool(const QString &customerEmail, const QString &refText,
                                           const QString &orderText, const QString &customerName)>;
OrderMailSender InstallOrderMailSender(OrderMailSender sender);

} // namespace orbek
