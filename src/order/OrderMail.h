#pragma once

#include "MailAccount.h"
#include "MailMessage.h"

#include <QDate>
#include <QString>

namespace orbek {

// Every mail to the maker starts as this one: dated `today` at 00:00:00,
// priority high, the maker's mailbox as Sender (no display name) and as the
// only recipient, the program's mail agent in X-Mailer, and a new
// Message-ID in the maker's domain.
MailMessage MakerMail(const QString &makerMailbox, const QDate &today);

// Whose address the order mail gives as its author (From) and envelope
// sender. The customer's typed address is never verified, so by default
// the mail does not claim to come from it: servers that tie the sender to
// the login, Microsoft 365 and Gmail refuse or rewrite such a From.
enum class OrderFrom {
    MakerMailbox,    // From and envelope: MakerMailbox; Reply-To: the customer
    CustomerAddress, // From and envelope: the typed address (FromCustomerAddress=true)
};

// Whose address the account's orders name as their sender.
OrderFrom OrderFromOf(const MailAccount &account);

// The annual update order on a mail to the maker: From with the display
// name "ZEV Otomatik Siparis Sistemi" (see OrderFrom); the reference number
// in the Subject; the order text as the whole body. With OrderFrom::
// MakerMailbox, Reply-To names the customer (their name as typed, or the
// bare address when none was typed), so that the maker's reply reaches them.
MailMessage OrderMail(MailMessage makerMail, const QString &customerEmail, const QString &refNoText,
                      const QString &orderText, const QString &customerName = QString(),
                      OrderFrom from = OrderFrom::MakerMailbox);

// The Subject of a test mail, which no one takes for an order: "orbek
// deneme postası (<what>)". --send-test names the road in `what`, the
// order service a test order's own Subject.
QString TestMailSubject(const QString &what);

} // namespace orbek
