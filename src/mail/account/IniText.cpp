/*
 * Turns the bytes of an INI file into a flat list of section, name and value entries and answers
 * lookups on it. Parsing goes line by line: the current section carries over from one line to the
 * next, and the text after the first '=' goes through valueOf, which hands backslash escapes to
 * escaped. Duplicates are dropped while parsing, so a lookup can stop at its first match.
 */
#include "IniText.h"

#include <QStringDecoder>

namespace orbek {

namespace {

int digitValue(QChar c, int base)
{
    const int value = c.isDigit() ? c.digitValue()
                      : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                          ? 10 + (c.toLower().unicode() - 'a')
                          : -1;
    // A digit too large for the base ends the escape: "\18" is the character 1 followed by a plain
    // "8".
    return value < base ? value : -1;
}

// The character a backslash escape stands for; `i` is at the letter after
// the backslash and is left on the escape's last character.
QChar escaped(const QString &text, qsizetype &i)
{
    const QChar c = text.at(i);
    switch (c.unicode()) {
    case 'a': return QChar(0x07);
    case 'b': return QChar(0x08);
    case 'f': return QChar(0x0c);
    case 'n': return QChar(0x0a);
    case 'r': return QChar(0x0d);
    case 't': return QChar(0x09);
    case 'v': return QChar(0x0b);
    default: break;
    }
    const bool hex = c == QLatin1Char('x');
    const bool octal = c >= QLatin1Char('0') && c <= QLatin1Char('7');
    if (!hex && !octal)
        return c; // \" \' \\ \? and any other: the character itself
    const int base = hex ? 16 : 8;
    qsizetype end = hex ? i + 1 : i;
    uint code = 0;
    // The limit is on the value, not on the digit count: at most 0xfff * 16 + 15 = 0xffff, which
    // still fits one UTF-16 unit.
    for (int digit; end < text.size() && code <= 0xfff && (digit = digitValue(text.at(end), base)) >= 0; ++end)
        code = code * uint(base) + uint(digit);
    i = end - 1;
    return QChar(char16_t(code));
}

// The value after '=': quotes and escapes read, a comment cut off, the
// unquoted ends trimmed.
QString valueOf(const QString &raw)
{
    QString value;
    bool quoted = false;
    // For `ab "c " ; x` the blank after the closing quote is appended but keep stays at 5, so the
    // result is "ab c " with its quoted blank.
    qsizetype keep = 0; // the value's length up to its last quoted or non-blank character
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            keep = value.size();
            continue;
        }
        if (!quoted && c == QLatin1Char(';'))
            break;
        // Escapes count outside quotes too, so "\;" starts no comment and a literal backslash is
        // written twice; a lone one at the end stays as it is.
        if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            ++i;
            value += escaped(raw, i);
            keep = value.size();
            continue;
        }
        if (!quoted && c.isSpace() && value.isEmpty())
            continue; // blanks before the value
        value += c;
        if (quoted || !c.isSpace())
            keep = value.size();
    }
    value.truncate(keep);
    return value;
}

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniText IniText::parse(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    IniText ini;
    QString section = QStringLiteral("General");
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Also removes the CR of a CR LF line end.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        Key key{section, line.left(equals).trimmed(), valueOf(line.mid(equals + 1))};
        for (qsizetype i = 0; i < ini.m_keys.size(); ++i) {
            // Stepping back after the removal keeps the loop from skipping the entry that moves
            // into the gap.
            if (same(ini.m_keys.at(i).section, key.section) && same(ini.m_keys.at(i).name, key.name))
                ini.m_keys.removeAt(i--);
        }
        ini.m_keys << key;
    }
    return ini;
}

std::optional<QString> IniText::value(const QString &section, const QString &name) const
{
    for (const Key &key : m_keys) {
        if (same(key.section, section) && same(key.name, name))
            return key.value;
    }
    return std::nullopt;
}

bool IniText::hasSection(const QString &section) const
{
    // Only keys are stored, so a section header with no keys under it counts as absent.
    for (const Key &key : m_keys) {
        if (same(key.section, section))
            return true;
    }
    return false;
}

} // namespace orbek
