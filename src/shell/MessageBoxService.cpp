#include "MessageBoxService.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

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

    QMessageBox box(iconFor(request.flags), request.caption, displayText(request.text));
    box.setTextFormat(Qt::PlainText); // server replies and typed text are never markup
    // On the monitor of the window the user is working in. The box has no
    // parent on purpose: a parent destroyed while the box is up would take
    // the box with it.
    if (activeWindow && activeWindow->screen())
        box.setScreen(activeWindow->screen());
    box.setWindowModality(Qt::ApplicationModal);
    // The text brings its own line breaks and padding, as the Windows box
    // lays it out; Qt's own word wrap would break the lines elsewhere.
    if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
        label->setWordWrap(false);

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
