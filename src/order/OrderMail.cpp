/*
 * Builds the order mail in two stages: MakerMail fills in the date, sender, recipient and headers,
 * then OrderMail takes that mail by value and adds author, subject and body. OrderMail reads the
 * sender address, so MakerMail's result has to be its input.
 */
#include "OrderMail.h"

#include <QTime>

namespace orbek {

namespace {
// Plain ASCII, as the subject's fixed words.
const QString OrderDisplayName = QStringLiteral("ZEV Otomatik Siparis Sistemi");
} // namespace

MailMessage MakerMail(const QString &makerMailbox, const QDate &today)
{
    MailMessage mail;
    mail.date = QDateTime(today, QTime(0, 0, 0));
    mail.priority = MailPriority::High;
    mail.sender = MailAddress{QString(), makerMailbox};
    mail.recipients = {MailAddress{QString(), makerMailbox}};
    mail.messageId = MailMessage::newMessageId(makerMailbox);
    mail.setExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("ZEV Mail Sender"));
    return mail;
}

MailMessage OrderMail(MailMessage makerMail, const QString &customerEmail, const QString &refNoText,
                      const QString &orderText, const QString &customerName, OrderFrom from)
{
    if (from == OrderFrom::CustomerAddress) {
        makerMail.setFromText(OrderDisplayName + QLatin1Char('<') + customerEmail + QLatin1Char('>'));
    } else {
        // From repeats the Sender's mailbox, so both headers name the same address.
        makerMail.from = MailAddress{OrderDisplayName, makerMail.sender.address};
        // A name of blanks only counts as none; any other name goes in untrimmed, unlike the
        // address.
        const bool named = !customerName.trimmed().isEmpty();
        makerMail.replyTo = MailAddress{named ? customerName : QString(), customerEmail.trimmed()};
    }
    // Reference "1234" gives "Referans No=1234 icin Yillik Guncelleme Siparisi".
    makerMail.subject = QStringLiteral("Referans No=") + refNoText + QStringLiteral(" icin Yillik Guncelleme Siparisi");
    makerMail.body = orderText;
    return makerMail;
}

QString TestMailSubject(const QString &what)
{
    return QStringLiteral("orbek deneme postası (%1)").arg(what);
}

OrderFrom OrderFromOf(const MailAccount &account)
{
    return account.fromCustomerAddress ? OrderFrom::CustomerAddress : OrderFrom::MakerMailbox;
}

} // namespace orbek
