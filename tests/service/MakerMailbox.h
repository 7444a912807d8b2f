#pragma once

#include "RealMta.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orbek::test {

// Writes `bytes` to `path`, readable by its owner only, as a PasswordFile
// must be.
bool WritePrivateFile(const QString &path, const QByteArray &bytes);

// [MailAccount] lines of the maker siparis@zev.test whose server is at
// 127.0.0.1:`port`, then `extra`.
QString MakerAccount(quint16 port, const QString &extra);
// The same, with STARTTLS required and `mta`'s private CA trusted.
QString StartTlsAccount(const RealMta &mta, quint16 port, const QString &extra);

// The Message-ID header of a delivered mail file, "<...>"; empty without.
QString MessageIdOf(const QString &file);

// What came to the mailbox since a moment: the Message-IDs of the mails,
// oldest first, space-separated, and the first mail's Subject, Reply-To
// address and body.
struct NewMail
{
    QString messageIds;
    QString subject;
    QString replyTo;
    QString body;
};

// The maker's mailbox behind an order service: a RealMta and the account
// that delivers to it. Postfix takes seconds to come up, so a test program
// starts one for all its tests and tells their mails apart by Message-ID.
class MakerMailbox
{
public:
    // False and why in `error` when the servers did not come up.
    bool start(QString &error);
    RealMta &mta() { return m_mta; }
    // [MailAccount] lines: the maker's mailbox over STARTTLS, with a login
    // whose password is in a private file.
    QString accountLines() const;
    // Files of the delivered mails, oldest first.
    QStringList mails() const { return m_mta.deliveredMessages(); }
    // The mails filed since `before` (what mails() gave then), oldest first.
    QStringList mailsSince(const QStringList &before) const;
    NewMail newMail(const QStringList &before) const;

private:
    QTemporaryDir m_dir;
    RealMta m_mta;
    QString m_passwordFile;
};

} // namespace orbek::test
