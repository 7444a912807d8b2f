#include "EmailValidation.h"

#include <limits>

namespace orbek {

namespace {

constexpr qsizetype MaxUserNameLength = 64;
constexpr qsizetype MaxDomainLength = 256;

constexpr char16_t unitOf(char c) noexcept
{
    return static_cast<unsigned char>(c);
}
constexpr char16_t unitOf(QChar c) noexcept
{
    return c.unicode();
}

// What the single pass below must tell apart. Hyphens count as plain there:
// they matter only beside a dot, where they are looked up directly.
enum CharClass : unsigned char { Refused, Plain, Dot, AtSign };

struct CharClassTable
{
    CharClass classOf[256];
};

constexpr CharClassTable makeCharClassTable()
{
    CharClassTable table{};
    for (unsigned c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        table.classOf[c] = !EmailAllowedChars.contains(byte) ? Refused
                           : byte == '.'                     ? Dot
                           : byte == '@'                     ? AtSign
                                                             : Plain;
    }
    return table;
}

constexpr CharClassTable CharClasses = makeCharClassTable();

constexpr CharClass classOf(char c) noexcept
{
    return CharClasses.classOf[static_cast<unsigned char>(c)];
}

// No member of EmailAllowedChars lies above 0x7F, so every unit from there up
// is refused; units beyond the table take the entry of 0x80, which is. The
// index is picked rather than branched on, which keeps a branch out of the
// scan loop.
constexpr CharClass classOf(QChar c) noexcept
{
    const char16_t unit = c.unicode();
    return CharClasses.classOf[unit < 0x80 ? unit : 0x80];
}

// Where a failing step writes its fault. Both writers return false, the
// verdict on the address, so that a step can end with "return out.fail(...)".
// Positions written out are 1-based.
struct FaultOutput
{
    int &code;
    int &position;

    bool fail(int faultCode) const noexcept
    {
        code = faultCode;
        return false;
    }

    bool failAt(int faultCode, qsizetype index) const noexcept
    {
        code = faultCode;
        position = static_cast<int>(index + 1);
        return false;
    }
};

// What the single pass over the text notes: for each step that looks at
// characters, the first place where it would fail. Indexes are 0-based into
// the whole text.
struct ScanNotes
{
    qsizetype at = -1;       // the first at sign
    qsizetype refused = -1;  // the first character outside EmailAllowedChars
    qsizetype userPair = -1; // first dot of the leftmost ".." before the at sign
    // The domain scan: the first fault it meets and its code; dots and labels
    // as the scan sees them (labelStart: where the current label begins).
    qsizetype scanFault = -1;
    int scanCode = EmailErrorNone;
    qsizetype dotCount = 0;
    qsizetype lastDot = -1;
    qsizetype labelStart = 0;
};

// The character test. Returns true when the pass may stop: once both a refused
// character and the at sign are known, the answer is code 5 at the refused
// character whatever follows.
bool noteRefused(ScanNotes &notes, qsizetype i) noexcept
{
    if (notes.refused >= 0)
        return false;
    notes.refused = i;
    return notes.at >= 0;
}

// The first at sign starts the domain; a later one is a fault of the domain
// scan. Returns true when the pass may stop, as for noteRefused.
bool noteAtSign(ScanNotes &notes, qsizetype i) noexcept
{
    if (notes.at < 0) {
        notes.at = i;
        notes.labelStart = i + 1;
        return notes.refused >= 0;
    }
    if (notes.scanFault < 0) {
        notes.scanFault = i;
        notes.scanCode = EmailErrorSecondAtSign;
    }
    return false;
}

template <typename Char>
bool nextIsDot(const Char *text, qsizetype length, qsizetype i) noexcept
{
    return i + 1 < length && unitOf(text[i + 1]) == u'.';
}

// The domain label scan, at a dot after the at sign. If the domain turns out
// to begin or end with a dot, those faults are reported before anything noted
// here, so what is noted for such a dot does not matter; the reads stay inside
// the text.
template <typename Char>
void noteDomainDot(const Char *text, qsizetype length, qsizetype i, ScanNotes &notes) noexcept
{
    if (notes.scanFault >= 0)
        return;
    if (nextIsDot(text, length, i)) {
        notes.scanFault = i;
        notes.scanCode = EmailErrorInvalidChar;
        return;
    }
    ++notes.dotCount;
    notes.lastDot = i;
    // The label this dot ends is text[labelStart, i); it is empty only when
    // the domain begins with this dot, which is reported first. A hyphen may
    // neither begin nor end it.
    if (unitOf(text[notes.labelStart]) == u'-') {
        notes.scanFault = notes.labelStart;
        notes.scanCode = EmailErrorInvalidChar;
    } else if (unitOf(text[i - 1]) == u'-') {
        notes.scanFault = i - 1;
        notes.scanCode = EmailErrorInvalidChar;
    }
    notes.labelStart = i + 1;
}

// A dot: in the user name only the leftmost ".." is noted; in the domain it
// closes a label.
template <typename Char>
void noteDot(const Char *text, qsizetype length, qsizetype i, ScanNotes &notes) noexcept
{
    if (notes.at >= 0)
        noteDomainDot(text, length, i, notes);
    else if (notes.userPair < 0 && nextIsDot(text, length, i))
        notes.userPair = i;
}

// The one pass over the text. Plain characters, the most common by far, are
// passed over first; hyphens count as plain here.
template <typename Char>
ScanNotes scanAddress(const Char *text, qsizetype length) noexcept
{
    ScanNotes notes;
    for (qsizetype i = 0; i < length; ++i) {
        const CharClass charClass = classOf(text[i]);
        if (charClass == Plain)
            continue;
        if (charClass == Refused) {
            if (noteRefused(notes, i))
                break;
        } else if (charClass == AtSign) {
            if (noteAtSign(notes, i))
                break;
        } else {
            noteDot(text, length, i, notes);
        }
    }
    return notes;
}

// A missing at sign outranks a refused character.
bool checkCharacters(const ScanNotes &notes, const FaultOutput &out) noexcept
{
    if (notes.at < 0)
        return out.fail(EmailErrorNoAtSign);
    if (notes.refused >= 0) {
        if (notes.refused >= std::numeric_limits<int>::max())
            return out.fail(EmailErrorInternal); // position not representable
        return out.failAt(EmailErrorInvalidChar, notes.refused);
    }
    return true;
}

// The user name is text[0, at) and the domain text[at + 1, length). The
// domain is measured first: with both parts too long the code is 4.
bool checkPartLengths(qsizetype length, qsizetype at, const FaultOutput &out) noexcept
{
    const qsizetype userLength = at;
    const qsizetype domainLength = length - at - 1;
    if (userLength == 0)
        return out.fail(EmailErrorNoUserName);
    if (domainLength == 0)
        return out.fail(EmailErrorNoDomain);
    if (domainLength > MaxDomainLength)
        return out.fail(EmailErrorDomainTooLong);
    if (userLength > MaxUserNameLength)
        return out.fail(EmailErrorUserNameTooLong);
    return true;
}

// A leading dot, then a trailing dot, then the leftmost pair.
template <typename Char>
bool checkUserNameDots(const Char *text, const ScanNotes &notes, const FaultOutput &out) noexcept
{
    if (unitOf(text[0]) == u'.')
        return out.failAt(EmailErrorInvalidChar, 0);
    if (unitOf(text[notes.at - 1]) == u'.')
        return out.failAt(EmailErrorInvalidChar, notes.at - 1);
    if (notes.userPair >= 0)
        return out.failAt(EmailErrorInvalidChar, notes.userPair);
    return true;
}

// A leading or trailing dot of the domain comes before whatever the scan met.
template <typename Char>
bool checkDomainEdges(const Char *text, qsizetype length, qsizetype at, const FaultOutput &out) noexcept
{
    if (unitOf(text[at + 1]) == u'.')
        return out.failAt(EmailErrorInvalidChar, at + 1);
    if (unitOf(text[length - 1]) == u'.')
        return out.failAt(EmailErrorInvalidChar, length - 1);
    return true;
}

// The first fault of the domain label scan: a doubled dot, a hyphen at the end
// of a label that a dot closes, or a second at sign.
bool checkDomainScan(const ScanNotes &notes, const FaultOutput &out) noexcept
{
    if (notes.scanFault >= 0)
        return out.failAt(notes.scanCode, notes.scanFault);
    return true;
}

// The top-level label is judged by its length alone, hyphens included.
bool checkTopLevelLabel(qsizetype length, const ScanNotes &notes, const FaultOutput &out) noexcept
{
    if (notes.dotCount == 0)
        return out.fail(EmailErrorNoDot);
    if (length - 1 - notes.lastDot < 2)
        return out.fail(EmailErrorTopLevelTooShort);
    return true;
}

// The result is the first fault in a fixed order of steps, so that every
// address gets exactly one, predictable code. The text is read once: that pass
// notes, for each step that looks at characters, the first place where it
// would fail; the steps are then judged in their order from those notes.
template <typename Char>
bool validate(const Char *text, qsizetype length, int &code, int &position) noexcept
{
    const FaultOutput out{code, position};
    if (length == 0)
        return out.fail(EmailErrorEmpty);

    const ScanNotes notes = scanAddress(text, length);
    // Each check runs only when all before it passed; from checkPartLengths on
    // every character is allowed and the at sign is known.
    return checkCharacters(notes, out) && checkPartLengths(length, notes.at, out) && checkUserNameDots(text, notes, out)
           && checkDomainEdges(text, length, notes.at, out) && checkDomainScan(notes, out)
           && checkTopLevelLabel(length, notes, out);
}

} // namespace

bool ValidateEmailAddress(QStringView address, int &code, int &position) noexcept
{
    return validate(address.data(), address.size(), code, position);
}

bool ValidateEmailAddress(QUtf8StringView address, int &code, int &position) noexcept
{
    return validate(address.data(), address.size(), code, position);
}

QString EmailErrorText(int code)
{
    if (code >= 0 && code < static_cast<int>(EmailErrorMessages.size()))
        return EmailErrorMessages[static_cast<std::size_t>(code)].toString();
    return QStringLiteral(" Geçersiz Hata Kodu ");
}

bool CheckEmailField(const QString &value, QString &message, bool allowEmpty)
{
    if (value.isEmpty()) {
        if (allowEmpty)
            return true;
        message += u" girilmemiş";
        return false;
    }

    int code = EmailErrorNone;
    int position = 0;
    if (ValidateEmailAddress(QStringView(value), code, position))
        return true;

    message += u' ';
    message += EmailErrorText(code);
    if (position != 0) {
        message += u" Yeri : ";
        message += QString::number(position);
    }
    return false;
}

} // namespace orbek
