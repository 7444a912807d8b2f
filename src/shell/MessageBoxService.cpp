#include "MessageBoxService.h"

#include "UiLook.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace orbek {

namespace {
std::shared_ptr<MessageBoxService> &installed()
{
    static std::shared_ptr<MessageBoxService> service = std::make_shared<QtMessageBoxService>();
    return service;
}

QMessageBox::Icon iconFor(unsigned flags)
{
    switch (flags & BoxFlags::IconMask) {
    case BoxFlags::IconError: return QMessageBox::Critical;
    case BoxFlags::IconQuestion: return QMessageBox::Question;
    case BoxFlags::IconWarning: return QMessageBox::Warning;
    case BoxFlags::IconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// A box with no parent widget: a parent destroyed while the box is up would
// take the box with it. Without one, Qt would place it on the monitor under
// the mouse pointer; this one opens centred on the monitor of the window
// the user is working in, and its native window is that window's transient
// child, so the desktop keeps it above that window.
class PlacedMessageBox : public QMessageBox
{
public:
    PlacedMessageBox(QMessageBox::Icon icon, const QString &caption, const QString &text, QWidget *activeWindow)
        : QMessageBox(icon, caption, text), m_activeWindow(activeWindow)
    {
        if (!activeWindow || !activeWindow->windowHandle())
            return;
        setScreen(activeWindow->screen());
        winId(); // the native window, to give it its transient parent
        windowHandle()->setTransientParent(activeWindow->windowHandle());
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event); // lays the box out: its size is known from here
        if (m_activeWindow)
            UiLook::centreOnScreen(this, m_activeWindow->screen());
    }

private:
    QPointer<QWidget> m_activeWindow;
};
} // namespace

MessageBoxService &MessageBoxService::current()
{
    return *installed();
}

std::shared_ptr<MessageBoxService> MessageBoxService::install(std::shared_ptr<MessageBoxService> service)
{
    auto previous = installed();
    installed() = service ? std::move(service) : std::make_shared<QtMessageBoxService>();
    return previous;
}

QString QtMessageBoxService::displayText(const QString &composed)
{
    // The composed text separates lines with a lone CR, as the Windows box
    // reads it; Qt's text layout only breaks on LF.
    QString text = composed;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

int QtMessageBoxService::show(const BoxRequest &request)
{
    QPointer<QWidget> activeWindow = QApplication::activeWindow();
    QPointer<QWidget> focusWidget = QApplication::focusWidget();

    PlacedMessageBox box(iconFor(request.flags), request.caption, displayText(request.text), activeWindow);
    box.setTextFormat(Qt::PlainText); // server replies and typed text are never markup
    box.setWindowModality(Qt::ApplicationModal);

    const bool yesNo = (request.flags & BoxFlags::ButtonMask) == BoxFlags::YesNo;
    if (yesNo) {
        QPushButton *yes = box.addButton(QMessageBox::Yes);
        QPushButton *no = box.addButton(QMessageBox::No);
        box.setDefaultButton((request.flags & BoxFlags::DefaultButton2) ? no : yes);
        box.setEscapeButton(no);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }

    const int chosen = box.exec();

    if (activeWindow)
        activeWindow->activateWindow();
    if (focusWidget)
        focusWidget->setFocus(Qt::OtherFocusReason);

    if (yesNo)
        return chosen == QMessageBox::Yes ? BoxResult::Yes : BoxResult::No;
    return BoxResult::Ok;
}

} // namespace orbek
