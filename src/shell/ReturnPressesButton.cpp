#include "ReturnPressesButton.h"

#include <QKeyEvent>
#include <QPushButton>

namespace orbek {

namespace {

bool isPlainReturn(const QKeyEvent *key)
{
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // A held key must not press the button again and again: one order
    // command per press.
    if (key->isAutoRepeat())
        return false;
    return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class ReturnPresses : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !isPlainReturn(static_cast<QKeyEvent *>(event)))
            return false;
        auto *button = static_cast<QPushButton *>(watched);
        if (button->isEnabled())
            button->click();
        return true;
    }
};

} // namespace

void PressOnReturn(QPushButton *button)
{
    // One filter per button, owned by it: it goes when the button goes.
    button->installEventFilter(new ReturnPresses(button));
}

} // namespace orbek
