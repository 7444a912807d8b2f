// libFuzzer target for the message's wire form.
//
// From the input come a subject, a display name for From (the address is
// fixed) and a body. The message is written in both body encodings (8bit
// only when bodyFitsEightBit() allows it) and dot-stuffed; the result must
// be sound SMTP text, and a reader written here, independent of the code,
// must get the subject, the display name and the body back. Any broken
// property aborts, which libFuzzer reports as a finding.
//
// Input layout: the last byte picks how text is read from bytes (bit 0
// clear: UTF-8, bad sequences becoming U+FFFD; set: UTF-16 in byte pairs,
// low byte first). From the front come the subject and the display name,
// each ended by a backslash and any other character ("\\" stands for one
// backslash), then the body: the rest. Lone surrogates are left out of the
// UTF-16 texts: QString::toUtf8() writes each as "?", so such text cannot
// come back as it was given.

#include "MailMessage.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orbek;

namespace {

const QByteArray FromAddress = "musteri@ornek.test";

[[noreturn]] void finding(const char *form, const char *what, const QByteArray &where = {})
{
    std::fprintf(stderr, "mail message fuzzer: %s: %s", form, what);
    if (!where.isEmpty())
        std::fprintf(stderr, " (at hex %s)", where.left(48).toHex().constData());
    std::fprintf(stderr, "\n");
    std::abort();
}

QString decodeUtf8(const QByteArray &bytes, bool *wellFormed = nullptr)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (wellFormed)
        *wellFormed = !decoder.hasError();
    return text;
}

QString textFrom(const std::string &bytes, bool utf16)
{
    if (!utf16)
        return decodeUtf8(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QString text;
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&bytes](std::size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i])
                                     | static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const QChar c(unit(i));
        if (c.isHighSurrogate() && i + 1 < units && QChar(unit(i + 1)).isLowSurrogate()) {
            text += c;
            text += QChar(unit(++i));
        } else if (!c.isSurrogate()) {
            text += c;
        }
    }
    return text;
}

// What a header line may show of a text, as MailMessage::singleLine
// documents: each run of CR and LF becomes one blank; all else stays.
QString asOneLine(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r' || text.at(i) == u'\n') {
            out += u' ';
            while (i + 1 < text.size() && (text.at(i + 1) == u'\r' || text.at(i + 1) == u'\n'))
                ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// The body as it must arrive: CR LF, a lone CR and a lone LF each become
// CR LF, and a CR LF ends it; UTF-8.
QByteArray asCrlfBody(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'\r') {
            out += QLatin1String("\r\n");
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else if (text.at(i) == u'\n') {
            out += QLatin1String("\r\n");
        } else {
            out += text.at(i);
        }
    }
    return (out + QLatin1String("\r\n")).toUtf8();
}

// The lines of SMTP text, without their CR LF. Every line must end in
// CR LF, and no CR or LF may stand anywhere else.
QList<QByteArray> crlfLines(const char *form, const QByteArray &text)
{
    if (!text.endsWith("\r\n"))
        finding(form, "text does not end in CR LF", text.right(48));
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            finding(form, "bare CR", text.mid(i > 16 ? i - 16 : 0));
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            finding(form, "bare LF", text.mid(i > 16 ? i - 16 : 0));
    }
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast(); // the empty rest after the last LF
    for (QByteArray &line : lines)
        line.chop(1);
    return lines;
}

struct Header
{
    QByteArray name; // lower case
    QByteArray value;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The octet "=XX" at i stands for (hex digits in either case), or -1.
int escapedOctet(const QByteArray &text, qsizetype i)
{
    const auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0)
        return -1;
    return hex(text[i + 1]) * 16 + hex(text[i + 2]);
}

// RFC 2047 encoded word in UTF-8, B or Q; each must hold whole characters.
QString decodeWord(const char *form, const QByteArray &word)
{
    if (word.size() > 75)
        finding(form, "encoded word over 75 characters", word);
    if (word.size() < 6 || !word.startsWith("=?") || !word.endsWith("?="))
        finding(form, "text in an encoded header that is no encoded word", word);
    const QList<QByteArray> parts = word.mid(2, word.size() - 4).split('?');
    if (parts.size() != 3 || parts[0].toLower() != "utf-8")
        finding(form, "encoded word not in UTF-8 or not of three parts", word);
    QByteArray octets;
    const QByteArray &encoded = parts[2];
    if (parts[1] == "B" || parts[1] == "b") {
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            finding(form, "bad base64 in an encoded word", word);
        octets = *decoded;
    } else if (parts[1] == "Q" || parts[1] == "q") {
        for (qsizetype i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '_') {
                octets += ' ';
            } else if (encoded[i] == '=') {
                const int octet = escapedOctet(encoded, i);
                if (octet < 0)
                    finding(form, "bad =XX in an encoded word", word);
                octets += static_cast<char>(octet);
                i += 2;
            } else {
                octets += encoded[i];
            }
        }
    } else {
        finding(form, "encoded word neither B nor Q", word);
    }
    bool wellFormed = false;
    const QString text = decodeUtf8(octets, &wellFormed);
    if (!wellFormed)
        finding(form, "encoded word that is no whole UTF-8 on its own", word);
    return text;
}

// Encoded words separated by blanks, which the reader drops (RFC 2047
// section 6.2).
QString decodeWords(const char *form, const QByteArray &value)
{
    QString text;
    qsizetype i = 0;
    while (i < value.size()) {
        if (isBlank(value[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < value.size() && !isBlank(value[end]))
            ++end;
        text += decodeWord(form, value.mid(i, end - i));
        i = end;
    }
    return text;
}

// Unstructured header text: plain printable ASCII, or encoded words. Plain
// text must not hold "=?": a reader would take it for an encoded word.
QString readHeaderText(const char *form, const QByteArray &value)
{
    if (value.startsWith("=?"))
        return decodeWords(form, value);
    for (char c : value) {
        if (c < 0x20 || c > 0x7E)
            finding(form, "plain header text with a control or non-ASCII octet", value);
    }
    if (value.contains("=?"))
        finding(form, "plain header text holding \"=?\"", value);
    return QString::fromLatin1(value);
}

// A display name: a quoted string of printable ASCII or encoded words.
QString readDisplayName(const char *form, const QByteArray &phrase)
{
    if (phrase.startsWith("=?"))
        return decodeWords(form, phrase);
    if (phrase.size() < 2 || !phrase.startsWith('"') || !phrase.endsWith('"'))
        finding(form, "display name neither quoted nor encoded", phrase);
    QByteArray name;
    for (qsizetype i = 1; i + 1 < phrase.size(); ++i) {
        char c = phrase[i];
        if (c == '"')
            finding(form, "unescaped quote inside the display name", phrase);
        if (c == '\\') {
            if (i + 2 == phrase.size())
                finding(form, "display name's closing quote escaped", phrase);
            c = phrase[++i];
        }
        if (c < 0x20 || c > 0x7E)
            finding(form, "quoted display name with a control or non-ASCII octet", phrase);
        name += c;
    }
    return QString::fromLatin1(name);
}

// RFC 2045 section 6.7 as a reader applies it: blanks at a line's end are
// dropped (a transport may have added them), "=" at the end is a soft line
// break, "=XX" stands for one octet.
QByteArray readQuotedPrintable(const char *form, const QList<QByteArray> &lines)
{
    QByteArray out;
    for (QByteArray line : lines) {
        if (line.size() > 76)
            finding(form, "quoted-printable line over 76 characters", line);
        while (!line.isEmpty() && isBlank(line.back()))
            line.chop(1);
        const bool soft = line.endsWith('=');
        if (soft)
            line.chop(1);
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '=') {
                const int octet = escapedOctet(line, i);
                if (octet < 0)
                    finding(form, "bad =XX in the body", line);
                out += static_cast<char>(octet);
                i += 2;
            } else if (c == '\t' || (c >= 0x20 && c <= 0x7E)) {
                out += c;
            } else {
                finding(form, "octet left as it is that quoted-printable must encode", line);
            }
        }
        if (!soft)
            out += "\r\n";
    }
    return out;
}

void check(const char *form, const MailMessage &message, BodyEncoding encoding)
{
    const QByteArray wire = message.toWire(encoding);
    const QList<QByteArray> lines = crlfLines(form, wire);
    for (const QByteArray &line : lines) {
        if (line.size() > 998)
            finding(form, "line over 998 octets", line);
    }
    if (wire.contains('\0'))
        finding(form, "NUL octet");
    if (encoding == BodyEncoding::QuotedPrintable) {
        for (char c : wire) {
            if (static_cast<unsigned char>(c) > 0x7F)
                finding(form, "octet over 127 though the body is quoted-printable");
        }
    }

    // Dot-stuffed, no line is a lone "." (that ends the mail), and the
    // server's taking one leading dot off each line gives the text back.
    const QByteArray stuffed = MailMessage::dotStuff(wire);
    QByteArray unstuffed;
    for (const QByteArray &line : crlfLines(form, stuffed)) {
        if (line == ".")
            finding(form, "a lone \".\" line after dot-stuffing");
        unstuffed += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
    }
    if (unstuffed != wire)
        finding(form, "dot-stuffed text does not give the text back");

    // Header lines up to the first empty line, folded lines joined.
    QList<Header> headers;
    qsizetype i = 0;
    for (; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        const QByteArray &line = lines.at(i);
        if (isBlank(line[0])) {
            if (headers.isEmpty())
                finding(form, "the first header line is a continuation", line);
            headers.last().value += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 1 || line.mid(colon + 1, 1) != " ")
            finding(form, "header line not \"Name: value\"", line);
        headers.append({line.left(colon).toLower(), line.mid(colon + 2)});
    }
    if (i == lines.size())
        finding(form, "no empty line after the header");
    const auto only = [&](const char *name, bool required) {
        QList<QByteArray> values;
        for (const Header &h : headers) {
            if (h.name == name)
                values.append(h.value);
        }
        if (values.size() > 1 || (required && values.isEmpty()))
            finding(form, "a header missing or twice", name);
        return values.value(0);
    };

    const QString subject = readHeaderText(form, only("subject", false));
    if (subject != asOneLine(message.subject))
        finding(form, "the Subject does not decode to the subject given", only("subject", false));

    const QByteArray from = only("from", true);
    const QByteArray mailbox = " <" + FromAddress + ">";
    if (message.from.name.isEmpty()) {
        if (from != FromAddress)
            finding(form, "From without a name is not the bare address", from);
    } else {
        if (!from.endsWith(mailbox))
            finding(form, "From does not end in the address in angle brackets", from);
        const QString name = readDisplayName(form, from.chopped(mailbox.size()));
        if (name != asOneLine(message.from.name))
            finding(form, "From's display name does not decode to the name given", from);
    }

    const QByteArray transfer = only("content-transfer-encoding", true).toLower();
    QByteArray body;
    if (encoding == BodyEncoding::QuotedPrintable) {
        if (transfer != "quoted-printable")
            finding(form, "quoted-printable body under another Content-Transfer-Encoding", transfer);
        body = readQuotedPrintable(form, lines.mid(i + 1));
    } else {
        if (transfer != "8bit")
            finding(form, "8bit body under another Content-Transfer-Encoding", transfer);
        for (const QByteArray &line : lines.mid(i + 1))
            body += line + "\r\n";
    }
    if (body != asCrlfBody(message.body))
        finding(form, "the body does not decode to the body given");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool utf16 = (provider.ConsumeIntegral<std::uint8_t>() & 1) != 0;
    const std::string subject = provider.ConsumeRandomLengthString();
    const std::string name = provider.ConsumeRandomLengthString();
    const std::string body = provider.ConsumeRemainingBytesAsString();

    MailMessage message;
    message.subject = textFrom(subject, utf16);
    message.from.name = textFrom(name, utf16);
    message.from.address = QString::fromLatin1(FromAddress);
    message.body = textFrom(body, utf16);

    check("quoted-printable", message, BodyEncoding::QuotedPrintable);
    if (message.bodyFitsEightBit())
        check("8bit", message, BodyEncoding::EightBit);
    return 0;
}
