#include "SmtpReply.h"

#include <QStringDecoder>

namespace orbek {

namespace {

bool isDigit(char c, char lowest = '0', char highest = '9')
{
    return c >= lowest && c <= highest;
}

// RFC 5321 section 4.2: Reply-code = %x32-35 %x30-35 %x30-39.
bool startsWithReplyCode(const QByteArray &line)
{
    return line.size() >= 3 && isDigit(line[0], '2', '5') && isDigit(line[1], '0', '5') && isDigit(line[2]);
}

} // namespace

QString SmtpReply::text() const
{
    QString out;
    for (const QString &line : lines)
        out += line + QLatin1String("\r\n");
    return out;
}

void SmtpReplyReader::clear()
{
    m_buffer.clear();
    m_partial = SmtpReply();
    m_error.clear();
}

SmtpReplyReader::Result SmtpReplyReader::malformed(const QString &why)
{
    m_error = why;
    m_buffer.clear();
    m_partial = SmtpReply();
    return Result::Malformed;
}

SmtpReplyReader::Result SmtpReplyReader::next(SmtpReply &reply)
{
    const QString tooLong = QStringLiteral("Sunucunun yanıt satırı %1 karakteri aşıyor").arg(MaxLineLength);
    for (;;) {
        const qsizetype nl = m_buffer.indexOf('\n');
        if (nl < 0) {
            // A CR may still wait for its LF: one more than the limit.
            if (m_buffer.size() > MaxLineLength + 1)
                return malformed(tooLong);
            return Result::NeedMore;
        }
        QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineLength)
            return malformed(tooLong);
        if (!startsWithReplyCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return malformed(QStringLiteral("Sunucudan geçersiz bir yanıt satırı geldi"));
        const int code = line.left(3).toInt();
        if (!m_partial.lines.isEmpty() && code != m_partial.code)
            return malformed(QStringLiteral("Sunucunun yanıtında satırlar farklı kodlar taşıyor"));
        m_partial.code = code;
        // Stateless and keeping a leading U+FEFF: the text as the server sent it.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        m_partial.lines.append(utf8.decode(line.mid(4)));
        const bool more = line.size() > 3 && line[3] == '-';
        if (!more) {
            reply = m_partial;
            m_partial = SmtpReply();
            return Result::Complete;
        }
        if (m_partial.lines.size() >= MaxLines)
            return malformed(QStringLiteral("Sunucunun yanıtı %1 satırı aşıyor").arg(MaxLines));
    }
}

} // namespace orbek
