#include "MailMessage.h"

#include <QRandomGenerator>
#include <QTimeZone>

namespace orbek {

namespace {

bool isPrintableAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Longer plain texts are encoded, which folds them: no header line may pass
// the 998-octet limit.
constexpr int MaxPlainHeaderText = 900;

void appendHeader(QByteArray &out, const char *name, const QByteArray &value)
{
    if (value.isEmpty())
        return;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

} // namespace

MailAddress MailAddress::parse(const QString &text)
{
    MailAddress result;
    const int open = text.indexOf(QLatin1Char('<'));
    const int close = open >= 0 ? text.indexOf(QLatin1Char('>'), open + 1) : -1;
    if (open < 0 || close < 0) {
        result.address = text.trimmed();
        return result;
    }
    QString name = text.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"'))) {
        name = name.mid(1, name.size() - 2);
        name.replace(QLatin1String("\\\""), QLatin1String("\""));
        name.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    }
    result.name = name;
    result.address = text.mid(open + 1, close - open - 1).trimmed();
    return result;
}

void MailMessage::clear()
{
    *this = MailMessage();
}

void MailMessage::setExtraHeader(const QString &name, const QString &value)
{
    for (auto &header : extraHeaders) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    extraHeaders.append({name, value});
}

bool MailMessage::bodyFitsEightBit() const
{
    const QByteArray content = normalizeLineBreaks(body).toUtf8();
    if (content.contains('\0'))
        return false;
    qsizetype start = 0;
    while (start <= content.size()) {
        qsizetype end = content.indexOf("\r\n", start);
        if (end < 0)
            end = content.size();
        if (end - start > 998)
            return false;
        start = end + 2;
    }
    return true;
}

QString MailMessage::singleLine(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool inBreak = false;
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (!inBreak)
                out += QLatin1Char(' ');
            inBreak = true;
        } else {
            out += c;
            inBreak = false;
        }
    }
    return out;
}

QString MailMessage::normalizeLineBreaks(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r')) {
            out += QLatin1String("\r\n");
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\r\n");
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray MailMessage::encodeQuotedPrintable(const QByteArray &crlfText)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(crlfText.size() * 3 / 2 + 16);
    qsizetype start = 0;
    while (start < crlfText.size()) {
        qsizetype end = crlfText.indexOf("\r\n", start);
        const bool hardBreak = end >= 0;
        if (!hardBreak)
            end = crlfText.size();
        QByteArray line;
        for (qsizetype i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(crlfText.at(i));
            const bool last = i + 1 == end;
            QByteArray token;
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
                token = QByteArray(1, char(c));
            } else {
                token = QByteArray("=") + hex[c >> 4] + hex[c & 0x0F];
            }
            // 75 characters and the "=" of a soft break make the 76 allowed.
            if (line.size() + token.size() > 75) {
                out += line;
                out += "=\r\n";
                line.clear();
            }
            line += token;
        }
        out += line;
        if (hardBreak)
            out += "\r\n";
        start = end + 2;
    }
    return out;
}

QByteArray MailMessage::dotStuff(const QByteArray &crlfText)
{
    QByteArray out;
    out.reserve(crlfText.size() + 16);
    bool lineStart = true;
    for (char c : crlfText) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

QByteArray MailMessage::encodedWords(const QString &text)
{
    // 45 octets of UTF-8 give 60 base64 characters: with "=?utf-8?B?" and
    // "?=" a word stays within the 75 that RFC 2047 allows. Words end on a
    // character boundary so each decodes on its own.
    constexpr int MaxOctets = 45;
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype len = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            len = 2;
        const QByteArray octets = text.mid(i, len).toUtf8();
        i += len - 1;
        if (chunk.size() + octets.size() > MaxOctets) {
            words.append(chunk);
            chunk.clear();
        }
        chunk += octets;
    }
    if (!chunk.isEmpty())
        words.append(chunk);
    QByteArray out;
    for (const QByteArray &word : words) {
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?utf-8?B?" + word.toBase64() + "?=";
    }
    return out;
}

QByteArray MailMessage::headerPhrase(const QString &name)
{
    const QString line = singleLine(name);
    if (isPrintableAscii(line) && !line.contains(QLatin1String("=?"))) {
        QByteArray quoted = "\"";
        for (QChar c : line) {
            if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
                quoted += '\\';
            quoted += char(c.unicode());
        }
        quoted += '"';
        // The limit counts the quoted form, escapes included.
        if (quoted.size() <= MaxPlainHeaderText)
            return quoted;
    }
    return encodedWords(line);
}

QByteArray MailMessage::headerText(const QString &text)
{
    const QString line = singleLine(text);
    // "=?" in plain text would be read back as an encoded word: encode it.
    if (isPrintableAscii(line) && line.size() <= MaxPlainHeaderText && !line.contains(QLatin1String("=?")))
        return line.toLatin1();
    return encodedWords(line);
}

QByteArray MailMessage::formatMailbox(const MailAddress &address)
{
    const QByteArray addr = singleLine(address.address).toUtf8();
    if (address.name.isEmpty())
        return addr;
    const QByteArray phrase = headerPhrase(address.name);
    // A long name and address go on two lines, folded at the blank between
    // them, so that no header line passes the 998-octet limit.
    const bool fold = phrase.size() + addr.size() > MaxPlainHeaderText;
    return phrase + (fold ? "\r\n <" : " <") + addr + ">";
}

QByteArray MailMessage::formatDate(const QDateTime &date)
{
    static const char *const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = date.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(absOffset / 60, 2, 10, QLatin1Char('0'))
        .arg(absOffset % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

QString MailMessage::newMessageId(const QString &mailbox)
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bits;
    for (quint32 w : words)
        bits += QByteArray::number(w, 16).rightJustified(8, '0');
    return messageIdIn(QString::fromLatin1(bits), mailbox);
}

QString MailMessage::messageIdIn(const QString &left, const QString &mailbox)
{
    QString domain = mailbox.section(QLatin1Char('@'), -1);
    if (domain.isEmpty() || !mailbox.contains(QLatin1Char('@')))
        domain = QStringLiteral("localhost");
    return left + QLatin1Char('@') + domain;
}

QByteArray MailMessage::headerBlock(BodyEncoding encoding) const
{
    QByteArray out;
    appendHeader(out, "From", formatMailbox(from));
    appendHeader(out, "Reply-To", formatMailbox(replyTo));
    appendHeader(out, "Subject", headerText(subject));
    auto mailboxList = [](const QList<MailAddress> &list) {
        QByteArray value;
        for (const MailAddress &a : list) {
            if (a.address.isEmpty())
                continue;
            if (!value.isEmpty())
                value += ", ";
            value += formatMailbox(a);
        }
        return value;
    };
    appendHeader(out, "To", mailboxList(recipients));
    appendHeader(out, "Cc", mailboxList(ccList));
    // A Sender that is the From address says nothing more (RFC 5322
    // section 3.6.2: then it should not be written).
    if (sender.address.compare(from.address, Qt::CaseInsensitive) != 0)
        appendHeader(out, "Sender", singleLine(sender.address).toUtf8());
    if (date.isValid())
        appendHeader(out, "Date", formatDate(date));
    if (!messageId.isEmpty())
        appendHeader(out, "Message-ID", "<" + singleLine(messageId).toUtf8() + ">");
    if (priority == MailPriority::High)
        appendHeader(out, "X-Priority", "2");
    for (const auto &header : extraHeaders) {
        const QByteArray name = singleLine(header.first).toLatin1();
        if (!name.isEmpty())
            appendHeader(out, name.constData(), headerText(header.second));
    }
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += encoding == BodyEncoding::EightBit ? "Content-Transfer-Encoding: 8bit\r\n"
                                              : "Content-Transfer-Encoding: quoted-printable\r\n";
    return out;
}

QByteArray MailMessage::toWire(BodyEncoding encoding) const
{
    const QByteArray content = (normalizeLineBreaks(body) + QLatin1String("\r\n")).toUtf8();
    QByteArray out = headerBlock(encoding);
    out += "\r\n";
    out += encoding == BodyEncoding::EightBit ? content : encodeQuotedPrintable(content);
    return out;
}

} // namespace orbek
