/*
 * Turns a posted JSON body into a PostedOrder and reports the first thing wrong with it.
 * ReadOrder() first settles the shape, where a missing or mistyped field gives 400, and then hands
 * the filled order to checkFields(), whose refusals give 422. A fault with status 0 means that the
 * order is good.
 */
#include "OrderReader.h"

#include "EmailValidation.h"
#include "ReferenceNumber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace orbek::service {

namespace {

OrderFault badJson(const QString &message, const QString &field = QString())
{
    return OrderFault{400, QStringLiteral("bad-json"), message, field, 0, 0};
}

OrderFault badField(const QString &field, const QString &message)
{
    return OrderFault{422, QStringLiteral("invalid-field"), message, field, 0, 0};
}

// Control characters (Cc) have no place in what a window's fields hold;
// the list of programs is a memo, so line breaks are its own.
bool hasControl(const QString &text, bool lineBreaksAllowed)
{
    // The category test also catches tabs, DEL and the C1 controls, not just characters below the
    // blank.
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control)
            continue;
        if (!(lineBreaksAllowed && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))))
            return true;
    }
    return false;
}

// The length is tested first, which keeps at(4) within the text. Blanks pass on every position, so
// a field left empty in the window, twelve blanks, is good; "0212 5551234" passes and
// "02125551234" fails on its length of 11.
bool isPhoneText(const QString &text)
{
    if (text.size() != PhoneLength || text.at(4) != QLatin1Char(' '))
        return false;
    for (const QChar c : text) {
        if (c != QLatin1Char(' ') && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return true;
}

// Only a text ReferenceNumberText can write: "Okunamadı" or the number
// without blanks, sign "+" or leading zeros.
bool isReferenceNumberText(const QString &text)
{
    // A round trip: the number read must be written back as exactly the same text. A text that
    // cannot be read passes only if it is what ReferenceNumberText() writes for 0.
    const ReferenceNumberReading reading = ParseReferenceNumber(text, QString());
    return reading.problem.isEmpty() ? ReferenceNumberText(reading.number) == text : text == ReferenceNumberText(0);
}

// The validator fills in code and position; they go into the fault unchanged so that the client
// can point at the character.
OrderFault checkEmail(const QString &email)
{
    int code = 0;
    int position = 0;
    if (ValidateEmailAddress(QStringView(email), code, position))
        return OrderFault{};
    return OrderFault{422,     QStringLiteral("invalid-email"), EmailErrorText(code), QStringLiteral("email"), code,
                      position};
}

// Checks run in a fixed order and stop at the first fault, so a reply names one field even when
// several are wrong. Lengths are in UTF-16 units, as QString counts them.
OrderFault checkFields(const PostedOrder &order)
{
    const OrderEntries &e = order.entries;
    if (!isReferenceNumberText(order.referenceNumber))
        return badField(QStringLiteral("referenceNumber"), QStringLiteral("Referans numarası okunamadı"));
    if (hasControl(e.programs, true))
        return badField(QStringLiteral("programs"), QStringLiteral("Program listesinde denetim karakteri var"));
    if (e.name.size() > MaxNameLength || hasControl(e.name, false))
        return badField(QStringLiteral("name"), QStringLiteral("Adı Soyadı çok uzun ya da denetim karakteri içeriyor"));
    const QString phones[][2] = {
        {QStringLiteral("landline"), e.landline}, {QStringLiteral("mobile"), e.mobile}, {QStringLiteral("fax"), e.fax}};
    for (const auto &phone : phones) {
        if (!isPhoneText(phone[1]))
            return badField(phone[0], QStringLiteral("Telefon numarası 12 karakter olmalı: \"9999 9999999\""));
    }
    return checkEmail(e.email);
}

} // namespace

// `order` is written while the fields are read, so after a fault it may be partly or wholly
// filled; use it only when the status is 0. Unknown keys in the object are ignored.
OrderFault ReadOrder(const QByteArray &body, PostedOrder &order)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return badJson(QStringLiteral("Gövde bir JSON nesnesi değil"));
    const QJsonObject object = document.object();

    // Ties each JSON key to the member it fills. All seven must be present as strings; an empty
    // entry is sent as text, not left out or null.
    const std::pair<const char *, QString *> strings[] = {
        {"referenceNumber", &order.referenceNumber},
        {"programs", &order.entries.programs},
        {"name", &order.entries.name},
        {"landline", &order.entries.landline},
        {"mobile", &order.entries.mobile},
        {"fax", &order.entries.fax},
        {"email", &order.entries.email},
    };
    for (const auto &[name, target] : strings) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (!value.isString())
            return badJson(QStringLiteral("\"%1\" alanı yok ya da metin değil").arg(QLatin1String(name)),
                           QLatin1String(name));
        *target = value.toString();
    }
    // The only optional key: left out, it means false. An explicit null is not undefined and is
    // refused, as are 0 and "true".
    const QJsonValue test = object.value(QLatin1String("test"));
    if (!test.isUndefined() && !test.isBool())
        return badJson(QStringLiteral("\"test\" alanı true ya da false olmalı"), QStringLiteral("test"));
    order.test = test.toBool(false);
    return checkFields(order);
}

} // namespace orbek::service
