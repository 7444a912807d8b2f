// libFuzzer target for the SMTP reply reader.
//
// The input is what a server sends, cut into chunks: each chunk's length is
// two bytes taken from the end of the input (the last two bytes give the
// first chunk's length, high byte last), its bytes come from the front. The
// chunks are appended one by one and, after each, next() is called until it
// asks for more, as the client does. Every answer is compared with a small
// line-by-line reading of the same bytes written here; the reader's buffer
// must stay bounded. Any broken property aborts, which libFuzzer reports as
// a finding.

#include "SmtpReply.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;

namespace {

constexpr qsizetype MaxLineLength = SmtpReplyReader::MaxLineLength;
constexpr qsizetype MaxLines = SmtpReplyReader::MaxLines;

[[noreturn]] void finding(const char *what, qsizetype appended, qsizetype repliesSoFar)
{
    std::fprintf(stderr, "smtp reply fuzzer: %s (after %lld bytes appended, %lld replies complete)\n", what,
                 static_cast<long long>(appended), static_cast<long long>(repliesSoFar));
    std::abort();
}

struct ModelReply
{
    int code = 0;
    QList<QByteArray> texts; // each line after "ddd" and its separator
    qsizetype end = 0;       // offset just past the LF of the reply's last line
};

struct Model
{
    QList<ModelReply> replies; // the well-formed replies before any fault
    qsizetype badAt = -1;      // once this many bytes are in, the stream is malformed; -1: never
};

// RFC 5321 section 4.2, line by line: "ddd" (2..5, 0..5, 0..9), then end of
// line, " " (last line) or "-" (more follow); every line of a reply carries
// the first line's code; at most MaxLines lines of at most MaxLineLength
// octets, not counting the line end (LF, or CR LF).
Model readModel(const QByteArray &s)
{
    Model m;
    ModelReply current;
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = s.indexOf('\n', start);
        // Once a line has MaxLineLength + 2 octets and no LF, not even a
        // CR LF to come can save it: malformed from that octet on.
        if ((lf < 0 ? s.size() : lf) - start >= MaxLineLength + 2) {
            m.badAt = start + MaxLineLength + 2;
            return m;
        }
        if (lf < 0)
            return m;
        QByteArray line = s.mid(start, lf - start);
        start = lf + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // RFC 5321 section 4.2: Reply-code = %x32-35 %x30-35 %x30-39.
        const auto digit = [&line](qsizetype i, char low, char high) { return line[i] >= low && line[i] <= high; };
        const bool wellFormed = line.size() <= MaxLineLength && line.size() >= 3 && digit(0, '2', '5')
                                && digit(1, '0', '5') && digit(2, '0', '9')
                                && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!wellFormed) {
            m.badAt = start;
            return m;
        }
        const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (!current.texts.isEmpty() && code != current.code) {
            m.badAt = start;
            return m;
        }
        current.code = code;
        current.texts.append(line.mid(4));
        if (line.size() == 3 || line[3] == ' ') {
            current.end = start;
            m.replies.append(current);
            current = ModelReply();
        } else if (current.texts.size() >= MaxLines) {
            m.badAt = start; // line MaxLines may not announce another
            return m;
        }
    }
}

// Plain UTF-8: every octet sequence decoded, a leading U+FEFF kept.
QString utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    QList<QByteArray> chunks;
    QByteArray stream;
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegral<std::uint16_t>();
        const std::vector<char> bytes = provider.ConsumeBytes<char>(length);
        chunks.append(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        stream += chunks.last();
    }
    const Model model = readModel(stream);

    SmtpReplyReader reader;
    qsizetype appended = 0;
    qsizetype complete = 0;
    for (const QByteArray &chunk : chunks) {
        reader.append(chunk);
        appended += chunk.size();
        for (;;) {
            SmtpReply reply;
            const SmtpReplyReader::Result result = reader.next(reply);
            if (result == SmtpReplyReader::Result::NeedMore) {
                if (reader.pendingBytes() > MaxLineLength + 1 + chunk.size())
                    finding("more bytes held than one line and the last chunk", appended, complete);
                if (model.badAt >= 0 && model.badAt <= appended)
                    finding("NeedMore on a malformed stream", appended, complete);
                qsizetype due = 0;
                while (due < model.replies.size() && model.replies.at(due).end <= appended)
                    ++due;
                if (complete != due)
                    finding("NeedMore while a complete reply waits", appended, complete);
                break;
            }
            if (result == SmtpReplyReader::Result::Malformed) {
                if (model.badAt < 0 || model.badAt > appended)
                    finding("Malformed on well-formed bytes", appended, complete);
                if (complete != model.replies.size())
                    finding("Malformed before every well-formed reply was given", appended, complete);
                if (reader.error().isEmpty())
                    finding("Malformed without an error text", appended, complete);
                return 0; // the reader must not be used on
            }
            if (reply.code < 200 || reply.code > 559)
                finding("Complete with a code outside 200..559", appended, complete);
            if (reply.lines.isEmpty() || reply.lines.size() > MaxLines)
                finding("Complete with no lines or more than MaxLines", appended, complete);
            if (complete >= model.replies.size())
                finding("Complete where the bytes hold no further well-formed reply", appended, complete);
            const ModelReply &expected = model.replies.at(complete);
            if (expected.end > appended)
                finding("Complete before the reply's last line arrived", appended, complete);
            if (reply.code != expected.code)
                finding("Complete with another code than the lines carry", appended, complete);
            if (reply.lines.size() != expected.texts.size())
                finding("Complete with another number of lines than were sent", appended, complete);
            for (qsizetype i = 0; i < expected.texts.size(); ++i) {
                if (reply.lines.at(i) != utf8(expected.texts.at(i)))
                    finding("a line's text is not its bytes after the code as UTF-8", appended, complete);
            }
            ++complete;
        }
    }
    return 0;
}
