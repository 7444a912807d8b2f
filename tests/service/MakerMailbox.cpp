/*
 * Gives tests a real mail server to deliver to and reads back what arrived. start() brings the
 * server up and then stores its password in a private file; accountLines() turns that file's path,
 * the server's port and its CA into configuration text, so it needs a start() that succeeded. A
 * test keeps the list from mails() before it acts and passes it to newMail() afterwards, which
 * finds the new files by name and parses the first of them.
 */
#include "MakerMailbox.h"

#include "SmtpCatcher.h"

#include <QFile>
#include <QRegularExpression>

namespace orbek::test {

bool WritePrivateFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
           && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

QString MakerAccount(quint16 port, const QString &extra)
{
    // `extra` is put in last, so a "%1" inside it stays as it is.
    return QStringLiteral("MakerMailbox=siparis@zev.test\nMailServerHost=127.0.0.1:%1\n%2\n").arg(port).arg(extra);
}

QString StartTlsAccount(const RealMta &mta, quint16 port, const QString &extra)
{
    return MakerAccount(port, QStringLiteral("RequireTls=true\nCaFile=%1\n%2").arg(mta.caFile(), extra));
}

QString MessageIdOf(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Multiline lets ^ match at the start of a line within the mail, not just at its first
    // character. "Message-ID: <a@b>" gives "<a@b>", and without a match captured(1) is empty.
    static const QRegularExpression id(QStringLiteral("^Message-ID: (<[^>\\r\\n]*>)"),
                                       QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return id.match(QString::fromUtf8(f.readAll())).captured(1);
}

bool MakerMailbox::start(QString &error)
{
    if (!m_dir.isValid()) {
        error = QStringLiteral("no temporary folder for the password file");
        return false;
    }
    if (!m_mta.start()) {
        error = m_mta.error();
        return false;
    }
    m_passwordFile = m_dir.filePath(QStringLiteral("mail-password"));
    if (!WritePrivateFile(m_passwordFile, m_mta.password().toUtf8() + "\n")) {
        error = QStringLiteral("cannot write ") + m_passwordFile;
        return false;
    }
    return true;
}

QString MakerMailbox::accountLines() const
{
    return StartTlsAccount(m_mta, m_mta.port(), QStringLiteral("PasswordFile=") + m_passwordFile);
}

QStringList MakerMailbox::mailsSince(const QStringList &before) const
{
    QStringList since = mails();
    // Removing from the current list keeps its order: {a, b} before and {a, b, c} now leave {c}.
    since.removeIf([&](const QString &file) { return before.contains(file); });
    return since;
}

NewMail MakerMailbox::newMail(const QStringList &before) const
{
    NewMail got;
    const QStringList files = mailsSince(before);
    QStringList ids;
    for (const QString &file : files)
        ids << MessageIdOf(file);
    // Two mails give "<a> <b>". The early return below keeps files.first() from being called on an
    // empty list.
    got.messageIds = ids.join(QLatin1Char(' '));
    if (files.isEmpty())
        return got;
    const QJsonObject mail = SmtpCatcher::parse(files.first());
    got.subject = mail.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Subject")).toString();
    got.replyTo = mail.value(QStringLiteral("reply_to_addr")).toString();
    got.body = mail.value(QStringLiteral("body")).toString();
    return got;
}

} // namespace orbek::test
