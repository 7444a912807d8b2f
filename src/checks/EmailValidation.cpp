#include "EmailValidation.h"

#include <limits>

namespace orbek {

namespace {

constexpr qsizetype MaxUserNameLength = 64;
constexpr qsizetype MaxDomainLength = 256;

constexpr char16_t unitOf(char c) noexcept { return static_cast<unsigned char>(c); }
constexpr char16_t unitOf(QChar c) noexcept { return c.unicode(); }

// What the single pass below must tell apart. Hyphens count as plain there:
// they matter only beside a dot, where they are looked up directly.
enum CharClass : unsigned char { Refused, Plain, Dot, AtSign };

struct CharClassTable
{
    CharClass classOf[256];
};

constexpr CharClassTable makeCharClassTable()
{
    CharClassTable table {};
    for (unsigned c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        table.classOf[c] = !EmailAllowedChars.contains(byte) ? Refused
                : byte == '.'                              ? Dot
                : byte == '@'                              ? AtSign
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

// The result is the first fault in a fixed order of steps, so that every
// address gets exactly one, predictable code. The text is read once: that pass
// notes, for each step that looks at characters, the first place where it
// would fail; the steps are then judged in their order from those notes.
// Indexes are 0-based into the whole text; positions written out are 1-based.
template <typename Char>
bool validate(const Char *text, qsizetype length, int &code, int &position) noexcept
{
    const auto fail = [&code](int faultCode) {
        code = faultCode;
        return false;
    };
    const auto failAt = [&code, &position](int faultCode, qsizetype index) {
        code = faultCode;
        position = static_cast<int>(index + 1);
        return false;
    };

    if (length == 0)
        return fail(EmailErrorEmpty);

    qsizetype at = -1;        // the first at sign
    qsizetype refused = -1;   // the first character outside EmailAllowedChars
    qsizetype userPair = -1;  // first dot of the leftmost ".." before the at sign
    // The domain scan: the first fault it meets and its code; dots and labels
    // as the scan sees them (labelStart: where the current label begins).
    qsizetype scanFault = -1;
    int scanCode = EmailErrorNone;
    qsizetype dotCount = 0;
    qsizetype lastDot = -1;
    qsizetype labelStart = 0;

    for (qsizetype i = 0; i < length; ++i) {
        const CharClass charClass = classOf(text[i]);
        if (charClass == Plain)
            continue;
        if (charClass == Refused) {
            if (refused < 0) {
                refused = i;
                if (at >= 0)
                    break; // the answer is code 5 here whatever follows
            }
            continue;
        }
        if (charClass == AtSign) {
            if (at < 0) {
                at = i;
                labelStart = i + 1;
                if (refused >= 0)
                    break; // code 5 at the refused character
            } else if (scanFault < 0) {
                scanFault = i;
                scanCode = EmailErrorSecondAtSign;
            }
            continue;
        }

        // A dot. If the domain turns out to begin or end with a dot, those
        // faults are reported before anything noted here, so what is noted
        // for such a dot does not matter; the reads stay inside the text.
        const bool nextIsDot = i + 1 < length && unitOf(text[i + 1]) == u'.';
        if (at < 0) {
            if (nextIsDot && userPair < 0)
                userPair = i;
            continue;
        }
        if (scanFault >= 0)
            continue;
        if (nextIsDot) {
            scanFault = i;
            scanCode = EmailErrorInvalidChar;
            continue;
        }
        ++dotCount;
        lastDot = i;
        // The label this dot ends is text[labelStart, i); it is empty only
        // when the domain begins with this dot, which is reported first.
        if (unitOf(text[labelStart]) == u'-') {
            scanFault = labelStart;
            scanCode = EmailErrorInvalidChar;
        } else if (unitOf(text[i - 1]) == u'-') {
            scanFault = i - 1;
            scanCode = EmailErrorInvalidChar;
        }
        labelStart = i + 1;
    }

    // A missing at sign outranks a refused character.
    if (at < 0)
        return fail(EmailErrorNoAtSign);
    if (refused >= 0) {
        if (refused >= std::numeric_limits<int>::max())
            return fail(EmailErrorInternal); // position not representable
        return failAt(EmailErrorInvalidChar, refused);
    }

    // From here on every character is allowed; the user name is text[0, at)
    // and the domain text[at + 1, length).
    const qsizetype userLength = at;
    const qsizetype domainLength = length - at - 1;
    if (userLength == 0)
        return fail(EmailErrorNoUserName);
    if (domainLength == 0)
        return fail(EmailErrorNoDomain);
    // The domain is measured first: with both parts too long the code is 4.
    if (domainLength > MaxDomainLength)
        return fail(EmailErrorDomainTooLong);
    if (userLength > MaxUserNameLength)
        return fail(EmailErrorUserNameTooLong);

    // User name: a leading dot, then a trailing dot, then the leftmost pair.
    if (unitOf(text[0]) == u'.')
        return failAt(EmailErrorInvalidChar, 0);
    if (unitOf(text[at - 1]) == u'.')
        return failAt(EmailErrorInvalidChar, at - 1);
    if (userPair >= 0)
        return failAt(EmailErrorInvalidChar, userPair);

    // Domain: a leading or trailing dot comes before whatever the scan met.
    // Hyphens were judged only at the ends of labels that a dot closes; the
    // top-level label is judged by its length alone.
    if (unitOf(text[at + 1]) == u'.')
        return failAt(EmailErrorInvalidChar, at + 1);
    if (unitOf(text[length - 1]) == u'.')
        return failAt(EmailErrorInvalidChar, length - 1);
    if (scanFault >= 0)
        return failAt(scanCode, scanFault);
    if (dotCount == 0)
        return fail(EmailErrorNoDot);
    if (length - 1 - lastDot < 2)
        return fail(EmailErrorTopLevelTooShort);
    return true;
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
