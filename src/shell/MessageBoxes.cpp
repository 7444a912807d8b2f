#include "MessageBoxes.h"

#include "ApplicationTitle.h"
#include "MessageBoxService.h"

namespace orbek {

namespace {
int showBox(const QString &text, unsigned flags)
{
    return MessageBoxService::current().show(BoxRequest{ApplicationTitle(), text, flags});
}
} // namespace

void ShowWarningBox(const QString &message)
{
    showBox(ComposeBoxText(WarningHeading(), message, QString()), BoxFlags::IconWarning);
}

void ShowInfoBox(const QString &message)
{
    showBox(ComposeBoxText(InfoHeading(), message, QString()), BoxFlags::IconInformation);
}

void ShowErrorBox(const QString &message)
{
    showBox(ComposeBoxText(ErrorHeading(), message, QString()), BoxFlags::IconError);
}

void ShowDetailedErrorBox(const QString &first, const QString &second, const QString &third)
{
    showBox(ComposeBoxText(first, second, third), BoxFlags::IconError);
}

void ShowVariantBox(const QVariant &value)
{
    showBox(VariantBoxText(value), BoxFlags::IconInformation | BoxFlags::DefaultButton2);
}

bool AskYesNo(const QString &question)
{
    return showBox(question, BoxFlags::IconQuestion | BoxFlags::YesNo) == BoxResult::Yes;
}

} // namespace orbek
