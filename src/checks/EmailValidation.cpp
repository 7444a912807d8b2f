#include "EmailValidation.h"

#include <limits>

namespace orbek {

namespace {

constexpr qsizetype MaxUserNameLength = 64;
constexpr qsizetype MaxDomainLength = 256;

constexpr char16_t unitOf(char c) noexcept { return static_cast<unsigned char>(c); }
constexpr char16_t unitOf(QChar c) noexcept { return c.unicode(); }

// The steps run in a fixed order and the first fault found ends the check, so
// that every address gets exactly one, predictable code. Indexes below are
// 0-based into the text; the positions written out are 1-based.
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

    // One pass finds the first at sign and the first refused character. A
    // missing at sign outranks a refused character, so the scan goes on past
    // a refused character until it has seen an at sign.
    qsizetype at = -1;
    qsizetype refused = -1;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = unitOf(text[i]);
        if (c == u'@') {
            if (at < 0) {
                at = i;
                if (refused >= 0)
                    break;
            }
        } else if (!EmailAllowedChars.contains(c) && refused < 0) {
            refused = i;
            if (at >= 0)
                break;
        }
    }
    if (at < 0)
        return fail(EmailErrorNoAtSign);
    if (refused >= 0) {
        if (refused >= std::numeric_limits<int>::max())
            return fail(EmailErrorInternal); // position not representable
        return failAt(EmailErrorInvalidChar, refused);
    }

    // From here on every character is a member of EmailAllowedChars, the
    // user name is text[0, at) and the domain text[at + 1, length).
    const qsizetype userLength = at;
    const Char *domain = text + at + 1;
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

    // User name: a leading dot, then a trailing dot, then the leftmost pair
    // of dots. After the trailing-dot test every dot has a successor inside
    // the user name.
    if (unitOf(text[0]) == u'.')
        return failAt(EmailErrorInvalidChar, 0);
    if (unitOf(text[userLength - 1]) == u'.')
        return failAt(EmailErrorInvalidChar, userLength - 1);
    for (qsizetype i = 0; i + 1 < userLength; ++i) {
        if (unitOf(text[i]) == u'.' && unitOf(text[i + 1]) == u'.')
            return failAt(EmailErrorInvalidChar, i);
    }

    // Domain: a leading or trailing dot is reported before anything the scan
    // below finds. After these two tests every dot has a successor and every
    // label a dot ends is non-empty.
    if (unitOf(domain[0]) == u'.')
        return failAt(EmailErrorInvalidChar, at + 1);
    if (unitOf(domain[domainLength - 1]) == u'.')
        return failAt(EmailErrorInvalidChar, length - 1);

    // Faults are reported in the order the scan meets them. Hyphens are
    // judged only at the ends of labels that a dot closes; the top-level
    // label is judged by its length alone.
    qsizetype dotCount = 0;
    qsizetype lastDot = -1;   // domain index of the last dot seen
    qsizetype labelStart = 0; // domain index where the current label begins
    for (qsizetype j = 0; j < domainLength; ++j) {
        const char16_t c = unitOf(domain[j]);
        if (c == u'.') {
            if (unitOf(domain[j + 1]) == u'.')
                return failAt(EmailErrorInvalidChar, at + 1 + j);
            ++dotCount;
            lastDot = j;
            if (unitOf(domain[labelStart]) == u'-')
                return failAt(EmailErrorInvalidChar, at + 1 + labelStart);
            if (unitOf(domain[j - 1]) == u'-')
                return failAt(EmailErrorInvalidChar, at + 1 + j - 1);
            labelStart = j + 1;
        } else if (c == u'@') {
            return failAt(EmailErrorSecondAtSign, at + 1 + j);
        }
    }

    if (dotCount == 0)
        return fail(EmailErrorNoDot);
    if (domainLength - (lastDot + 1) < 2)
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
