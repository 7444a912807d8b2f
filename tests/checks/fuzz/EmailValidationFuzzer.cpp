// libFuzzer target for the e-mail address validator.
//
// Every input is judged three ways: as single-byte/UTF-8 text, as UTF-16
// (the input's bytes taken in pairs) and, when it is valid UTF-8, as the
// decoded QString. For each, the properties every answer must have are
// checked, and the answer is compared with a plain step-by-step model of the
// rules that copies the user name and the domain the obvious way. Any broken
// property aborts, which libFuzzer reports as a finding.

#include "EmailValidation.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace orbek;

namespace {

// Values left in Code and Position by the caller; the validator may change
// them only where it has something to report.
constexpr int PresetCode = 0x5eed;
constexpr int PresetPosition = -0x5eed;

struct Outcome
{
    bool ok = false;
    int code = PresetCode;
    int position = PresetPosition;

    bool operator==(const Outcome &o) const { return ok == o.ok && code == o.code && position == o.position; }
};

[[noreturn]] void finding(const char *path, const char *what, const Outcome &got, const Outcome *expected = nullptr)
{
    std::fprintf(stderr, "email fuzzer: %s: %s (result %d, code %d, position %d)", path, what, got.ok, got.code,
                 got.position);
    if (expected)
        std::fprintf(stderr, "; expected (result %d, code %d, position %d)", expected->ok, expected->code,
                     expected->position);
    std::fprintf(stderr, "\n");
    std::abort();
}

// Written out from the rules, independent of EmailAllowedChars.
bool allowedInModel(char16_t c)
{
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return true;
    for (char16_t sign : u"$%'+-./@_") {
        if (sign != 0 && c == sign)
            return true;
    }
    return false;
}

// The rules one by one, with 1-based positions and copied parts.
Outcome model(const QString &s)
{
    Outcome r;
    const auto fail = [&r](int code) {
        r.code = code;
        return r;
    };
    const auto failAt = [&r](int code, qsizetype position) {
        r.code = code;
        r.position = static_cast<int>(position);
        return r;
    };

    if (s.size() == 0)
        return fail(2);
    const qsizetype atPos = s.indexOf(u'@') + 1;
    if (atPos == 0)
        return fail(1);
    for (qsizetype i = 1; i <= s.size(); ++i) {
        if (!allowedInModel(s.at(i - 1).unicode()))
            return failAt(5, i);
    }
    const QString user = s.left(atPos - 1);
    const QString domain = s.mid(atPos);
    if (user.isEmpty())
        return fail(6);
    if (domain.isEmpty())
        return fail(7);
    if (domain.size() > 256)
        return fail(4);
    if (user.size() > 64)
        return fail(3);
    if (user.startsWith(u'.'))
        return failAt(5, 1);
    if (user.endsWith(u'.'))
        return failAt(5, user.size());
    const qsizetype pair = user.indexOf(QStringLiteral(".."));
    if (pair >= 0)
        return failAt(5, pair + 1);
    if (domain.startsWith(u'.'))
        return failAt(5, atPos + 1);
    if (domain.endsWith(u'.'))
        return failAt(5, s.size());

    int dotCount = 0;
    qsizetype lastDot = 0;
    qsizetype labelStart = 1;
    for (qsizetype j = 1; j <= domain.size(); ++j) {
        const QChar c = domain.at(j - 1);
        if (c == u'.') {
            if (domain.at(j) == u'.')
                return failAt(5, atPos + j);
            ++dotCount;
            lastDot = j;
            const QString label = domain.mid(labelStart - 1, j - labelStart);
            if (label.startsWith(u'-'))
                return failAt(5, atPos + labelStart);
            if (label.endsWith(u'-'))
                return failAt(5, atPos + j - 1);
            labelStart = j + 1;
        } else if (c == u'@') {
            return failAt(10, atPos + j);
        }
    }
    if (dotCount == 0)
        return fail(8);
    if (domain.mid(lastDot).size() < 2)
        return fail(9);
    r.ok = true;
    return r;
}

// What must hold for any answer, whatever the text. unitAt gives the
// character at a 0-based index.
template <typename UnitAt>
void checkProperties(const char *path, qsizetype length, UnitAt unitAt, const Outcome &got)
{
    if (got.ok) {
        if (got.code != PresetCode || got.position != PresetPosition)
            finding(path, "accepted, but Code or Position written", got);
        qsizetype atSigns = 0;
        qsizetype at = -1;
        for (qsizetype i = 0; i < length; ++i) {
            const char16_t c = unitAt(i);
            if (!EmailAllowedChars.contains(c))
                finding(path, "accepted a character outside the allowed set", got);
            if (c == u'@' && atSigns++ == 0)
                at = i;
        }
        if (atSigns != 1)
            finding(path, "accepted without exactly one at sign", got);
        if (at < 1 || at > 64)
            finding(path, "accepted with an empty or too long user name", got);
        if (length - at - 1 > 256)
            finding(path, "accepted with a too long domain", got);
        bool domainDot = false;
        for (qsizetype i = at + 1; i < length; ++i)
            domainDot = domainDot || unitAt(i) == u'.';
        if (!domainDot)
            finding(path, "accepted without a dot in the domain", got);
        return;
    }

    if (got.code < 1 || got.code > 10)
        finding(path, "refused with a code outside 1..10", got);
    if (got.code != EmailErrorInvalidChar && got.code != EmailErrorSecondAtSign) {
        if (got.position != PresetPosition)
            finding(path, "Position written with a code that has none", got);
        return;
    }
    if (got.position < 1 || got.position > length)
        finding(path, "Position outside the text", got);
    const char16_t c = unitAt(got.position - 1);
    if (got.code == EmailErrorSecondAtSign) {
        bool earlierAt = false;
        for (qsizetype i = 0; i < got.position - 1; ++i)
            earlierAt = earlierAt || unitAt(i) == u'@';
        if (c != u'@' || !earlierAt)
            finding(path, "code 10 does not point at a second at sign", got);
    } else if (EmailAllowedChars.contains(c) && c != u'.' && c != u'-') {
        finding(path, "code 5 points at an allowed character that is no dot or hyphen", got);
    }
}

void checkAgainstModel(const char *path, const QString &text, const Outcome &got)
{
    const Outcome expected = model(text);
    if (!(got == expected))
        finding(path, "differs from the step-by-step model", got, &expected);
}

Outcome judge(QStringView text)
{
    Outcome r;
    r.ok = ValidateEmailAddress(text, r.code, r.position);
    return r;
}

Outcome judge(QUtf8StringView text)
{
    Outcome r;
    r.ok = ValidateEmailAddress(text, r.code, r.position);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const auto length = static_cast<qsizetype>(size);

    // Single-byte text (code page 1254) and UTF-8 alike: one byte, one unit.
    const Outcome asBytes = judge(QUtf8StringView(bytes, length));
    checkProperties(
        "bytes", length, [data](qsizetype i) { return static_cast<char16_t>(data[i]); }, asBytes);
    // Latin-1 keeps one character per byte and maps no byte from 0x80 up to
    // ASCII, which is all the model needs to stand for the single-byte text.
    checkAgainstModel("bytes", QString::fromLatin1(bytes, length), asBytes);

    // The same bytes as UTF-16, lone surrogates and all.
    QString utf16(length / 2, Qt::Uninitialized);
    if (!utf16.isEmpty())
        std::memcpy(utf16.data(), data, static_cast<std::size_t>(utf16.size()) * sizeof(char16_t));
    const Outcome asUtf16 = judge(QStringView(utf16));
    checkProperties(
        "utf16", utf16.size(), [&utf16](qsizetype i) { return utf16.at(i).unicode(); }, asUtf16);
    checkAgainstModel("utf16", utf16, asUtf16);

    // Valid UTF-8: the decoded text must get the very answer the bytes got.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(QByteArrayView(bytes, length));
    if (!decoder.hasError()) {
        const Outcome asDecoded = judge(QStringView(decoded));
        if (!(asDecoded == asBytes))
            finding("utf8", "QString and UTF-8 answers differ", asDecoded, &asBytes);
    }

    // The field check agrees with the validator and only ever appends.
    const QString label = QStringLiteral("E-Posta ");
    QString message = label;
    const bool fieldOk = CheckEmailField(utf16, message, true);
    if (fieldOk != (utf16.isEmpty() || asUtf16.ok))
        finding("field", "CheckEmailField disagrees with the validator", asUtf16);
    if (fieldOk ? message != label : !message.startsWith(label + u' '))
        finding("field", "CheckEmailField message malformed", asUtf16);

    return 0;
}
