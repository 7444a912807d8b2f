/*
 * Composes the order mail in two steps: MakerMail sets the date, priority, mailbox and mail agent,
 * and OrderMail adds the customer, subject and text to that message.
 */
#include "OrderMail.h"

#include <QTime>

namespace orbek {

MailMessage MakerMail(const QString &makerMailbox, const QDate &today)
{
    MailMessage mail;
    mail.date = QDateTime(today, QTime(0, 0, 0));
    mail.priority = MailPriority::High;
    mail.sender = MailAddress{QString(), makerMailbox};
    mail.recipients = {MailAddress{QString(), makerMailbox}};
    mail.setExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("ZEV Mail Sender"));
    return mail;
}

// Takes the message by value, so an lvalue passed in stays unchanged and can serve again. Sender
// and recipient remain as they came.
MailMessage OrderMail(MailMessage makerMail, const QString &customerEmail, const QString &refNoText,
                      const QString &orderText)
{
    // The display name and the subject's fixed words are plain ASCII.
    makerMail.setFromText(QStringLiteral("ZEV Otomatik Siparis Sistemi<") + customerEmail + QLatin1Char('>'));
    makerMail.subject = QStringLiteral("Referans No=") + refNoText + QStringLiteral(" icin Yillik Guncelleme Siparisi");
    makerMail.body = orderText;
    return makerMail;
}

} // namespace orbek
