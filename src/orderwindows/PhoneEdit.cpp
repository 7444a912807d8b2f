#include "PhoneEdit.h"

namespace orbek {

PhoneEdit::PhoneEdit(QWidget *parent) : QLineEdit(parent)
{
    setInputMask(phoneMask());
}

QString PhoneEdit::phoneMask()
{
    // "9" is a required digit; the blank between the groups is a literal and
    // stays in the text.
    return QStringLiteral("9999 9999999;_");
}

QChar PhoneEdit::unfilledMark()
{
    return QLatin1Char('_');
}

QString PhoneEdit::orderText() const
{
    // displayText() keeps every position in place; only digits and the
    // literal blank can stand in it besides the unfilled mark, because the
    // mask refuses anything else on a digit position.
    QString text = displayText();
    text.replace(unfilledMark(), QLatin1Char(' '));
    return text;
}

} // namespace orbek
