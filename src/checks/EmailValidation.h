#pragma once

// Syntactic check of a typed e-mail address, with Turkish fault texts.
//
// Nothing is looked up and the address is never altered (no trimming, case
// kept). The validator reports the first fault it meets as an error code and,
// for faults tied to one character, the 1-based position of that character.

#include <QString>
#include <QStringView>
#include <QUtf8StringView>

#include <array>
#include <cstddef>

namespace orbek {

// A constant set over the 256 single-byte character values.
class EmailCharSet
{
public:
    // members: every byte value that belongs to the set, as a plain string.
    template <std::size_t N>
    constexpr explicit EmailCharSet(const char (&members)[N])
    {
        for (std::size_t i = 0; i + 1 < N; ++i)
            m_member[static_cast<unsigned char>(members[i])] = true;
    }

    constexpr bool contains(unsigned char byte) const noexcept { return m_member[byte]; }

    // A UTF-16 code unit belongs to the set when it is an ASCII character that
    // does: every member is ASCII, and no character above 0x7F is the same
    // character as an ASCII byte in any of the encodings the text may come in.
    constexpr bool contains(char16_t unit) const noexcept { return unit < 0x80 && m_member[unit]; }

    constexpr int size() const noexcept
    {
        int n = 0;
        for (bool member : m_member)
            n += member ? 1 : 0;
        return n;
    }

private:
    std::array<bool, 256> m_member{};
};

// The 71 characters that may stand in an address: digits, both cases of the
// ASCII letters and the signs $ % ' + - . / @ _. The at sign is a member so
// that a second one is reported by its own code (10), not as a bad character.
inline constexpr EmailCharSet EmailAllowedChars("0123456789"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "$%'+-./@_");

// Fault texts, indexed by error code 0..10.
inline constexpr std::array<QStringView, 11> EmailErrorMessages = {
    u"Bilinmeyen bir hata oluştu",
    u"Girilen email adresinde @ sembolü eksik",
    u"Girilen email adresi çok kısa",
    u"Girilen email adreside kullanıcı adı çok uzun",
    u"Girilen email adresinde alan adı çok uzun",
    u"Girilen email adresinde geçersiz karakter var",
    u"Email adresinde kullanıcı adı yok",
    u"Email adresinde alan adı yok",
    u"Email adresinde domain uzantısı yok (.com.tr,com.net,org,gov.tr,gov...)",
    u"Geçersiz genel domain",
    u"Girilen email adresinde birden fazla @ sembolü var",
};

// Error codes written by ValidateEmailAddress.
enum EmailErrorCode : int {
    EmailErrorInternal = -1, // the validator could not finish its check
    EmailErrorNone = 0,      // preset by callers; never written
    EmailErrorNoAtSign = 1,
    EmailErrorEmpty = 2,
    EmailErrorUserNameTooLong = 3, // more than 64 characters
    EmailErrorDomainTooLong = 4,   // more than 256 characters
    EmailErrorInvalidChar = 5,     // refused character, misplaced dot or hyphen
    EmailErrorNoUserName = 6,
    EmailErrorNoDomain = 7,
    EmailErrorNoDot = 8,
    EmailErrorTopLevelTooShort = 9,
    EmailErrorSecondAtSign = 10,
};

// Judges an address. Returns true when it is acceptable.
//
// code is written only when the result is false; position only together with
// codes 5 and 10 (the 1-based position of the offending character in the whole
// text). In every other case both keep what the caller put in them.
//
// The text is read in place: nothing is copied or allocated, so nothing can
// throw and the functions are noexcept. The one failure left is a text so long
// that the offending character's position does not fit in an int; that is
// reported as code -1 with position untouched.
//
// The UTF-8 overload also takes single-byte (code page 1254) text: every
// allowed character is ASCII, so the first byte from 0x80 upward fails the
// character test, and as every byte before it is a one-byte character its
// byte index + 1 is its character position. Both overloads therefore give the
// same code and position for the same text.
bool ValidateEmailAddress(QStringView address, int &code, int &position) noexcept;
bool ValidateEmailAddress(QUtf8StringView address, int &code, int &position) noexcept;

// The fault text for an error code: the entry of EmailErrorMessages for 0..10,
// " Geçersiz Hata Kodu " for every other code.
QString EmailErrorText(int code);

// What windows call to judge an e-mail field. message holds the field's label
// on entry. Returns true (message untouched) when the value is acceptable, or
// when it is empty and allowEmpty is true. Otherwise appends the fault to
// message and returns false: " girilmemiş" for an empty value, else a blank,
// the fault text and, when the fault has a position, " Yeri : " and the
// position.
bool CheckEmailField(const QString &value, QString &message, bool allowEmpty);

} // namespace orbek
