#pragma once

#include "MailMessage.h"

#include <QDate>
#include <QString>

namespace orbek {

// Every mail to the maker starts as this one: dated `today` at 00:00:00,
// priority high, the maker's mailbox as Sender (no display name) and as the
// only recipient, and the program's mail agent in X-Mailer.
MailMessage MakerMail(const QString &makerMailbox, const QDate &today);

// The annual update order on a mail to the maker: the customer as From,
// with the display name "ZEV Otomatik Siparis Sistemi"; the reference number
// in the Subject; the order text as the whole body.
MailMessage OrderMail(MailMessage makerMail, const QString &customerEmail, const QString &refNoText,
                      const QString &orderText);

} // namespace orbek
