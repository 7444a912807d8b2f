#pragma once

#include <QLineEdit>

namespace orbek {

// A phone number field: four digits, a blank, seven digits, "_" on every
// position not yet filled.
//
// QLineEdit::text() of a masked edit drops the unfilled positions and so
// shifts the digits that follow ("0532 12" for "0532 12_____"). The order
// mail needs the number as the field shows it, position for position:
// orderText() gives twelve characters with the literal blank at position 5
// and a blank for every unfilled position, twelve blanks when untouched.
class PhoneEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit PhoneEdit(QWidget *parent = nullptr);

    // The phone number as the order reads it (always twelve characters).
    QString orderText() const;

    static QString phoneMask();  // the input mask, blank character included
    static QChar unfilledMark(); // "_"
};

} // namespace orbek
