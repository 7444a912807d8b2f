#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace orbek {

// One mailbox: an optional display name and the address.
struct MailAddress
{
    QString name;
    QString address;

    bool isEmpty() const { return name.isEmpty() && address.isEmpty(); }

    // Reads "Name<addr>", "\"Name\" <addr>", "<addr>" or a bare "addr".
    static MailAddress parse(const QString &text);
};

enum class MailPriority { Normal, High };

// How the body travels: quoted-printable survives any server; 8bit only
// where the server has offered 8BITMIME.
enum class BodyEncoding { QuotedPrintable, EightBit };

// The one message of the mail window: the fields that are in use and the
// wire form the SMTP client sends after DATA.
class MailMessage
{
public:
    QDateTime date; // invalid: unset, no Date header
    MailPriority priority = MailPriority::Normal;
    MailAddress from;
    MailAddress replyTo; // where the maker's "Reply" goes; empty: no Reply-To
    MailAddress sender;
    QList<MailAddress> recipients;
    QList<MailAddress> ccList;
    QList<MailAddress> bccList;
    QString subject;
    QString body;
    QString messageId;                           // "left@right", without angle brackets; empty: none
    QList<QPair<QString, QString>> extraHeaders; // written after X-Priority

    // Empties every field: no date, normal priority.
    void clear();

    // Sets From from "Name<addr>" text.
    void setFromText(const QString &text) { from = MailAddress::parse(text); }
    // Sets or replaces one extra header (e.g. "X-Mailer").
    void setExtraHeader(const QString &name, const QString &value);

    // True when the body can go as 8bit: no line longer than 998 octets.
    bool bodyFitsEightBit() const;

    // The message as RFC 5322 text: header lines, an empty line, the body
    // and CR LF. Every line ends in CR LF; nothing is dot-stuffed yet.
    QByteArray toWire(BodyEncoding encoding) const;

    // Header block only (each line with CR LF, no empty line after it).
    QByteArray headerBlock(BodyEncoding encoding) const;

    // --- building blocks, public for the client and for tests ---

    // Every line break (CR LF, bare LF, bare CR) becomes CR LF.
    static QString normalizeLineBreaks(const QString &text);
    // Quoted-printable of UTF-8 text whose lines end in CR LF; output lines
    // are at most 76 characters and end in CR LF (soft breaks "=" CR LF).
    static QByteArray encodeQuotedPrintable(const QByteArray &crlfText);
    // A "." at the start of a line gets a second one (SMTP transparency).
    static QByteArray dotStuff(const QByteArray &crlfText);
    // RFC 2047 B-encoded UTF-8 words, each at most 75 characters, joined by
    // CR LF and a blank (a folded header continuation).
    static QByteArray encodedWords(const QString &text);
    // A display name or unstructured text as it may stand in a header.
    static QByteArray headerPhrase(const QString &name);
    static QByteArray headerText(const QString &text);
    // "name" <addr>, encoded name <addr>, or the bare address.
    static QByteArray formatMailbox(const MailAddress &address);
    // RFC 5322 date-time with the local UTC offset.
    static QByteArray formatDate(const QDateTime &date);
    // A new message identifier: 128 random bits in hex, "@", the domain
    // of `mailbox` (RFC 5322 section 3.6.4: unique, and the right side
    // names the sender's domain, not the computer).
    static QString newMessageId(const QString &mailbox);
    // A message identifier whose left side the caller makes (one that must
    // stay the same for every copy of a mail), in the domain of `mailbox`
    // as above.
    static QString messageIdIn(const QString &left, const QString &mailbox);
    // No CR or LF may reach a header line: each run of them becomes a blank.
    static QString singleLine(const QString &text);
};

} // namespace orbek
