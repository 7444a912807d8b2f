#pragma once

#include "OrderText.h"

#include <QByteArray>
#include <QString>

namespace orbek::service {

// The longest name the order window's line edit takes (QLineEdit's
// default maxLength, which the window keeps). The list of programs has no
// bound of its own in the window; the body's 16 KiB bounds it here.
inline constexpr int MaxNameLength = 32767;
// A phone field as PhoneEdit::orderText() gives it: "9999 9999999" with a
// blank on every position not filled in.
inline constexpr int PhoneLength = 12;

// An order as posted: the window's entries and the reference number's text.
struct PostedOrder
{
    OrderEntries entries;
    QString referenceNumber; // as ReferenceNumberText writes it
    bool test = false;       // --send-test: delivered with "deneme" in the Subject
};

// What was wrong with a body, for the reply.
struct OrderFault
{
    int status = 0;        // 0: none; 400 (not the order's JSON) or 422 (a field refused)
    QString error;         // the reply's "error" code
    QString message;       // Turkish, for the customer
    QString field;         // the refused field, when one is
    int emailCode = 0;     // the validator's code and position (422 of "email")
    int emailPosition = 0; // 0: the fault has no position
};

// Reads and checks a body. Returns the fault (status 0 when the order is
// good and `order` is filled in).
OrderFault ReadOrder(const QByteArray &body, PostedOrder &order);

} // namespace orbek::service
