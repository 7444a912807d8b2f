#include "ErrorReport.h"

#include "AppException.h"
#include "ApplicationTitle.h"
#include "MessageBoxService.h"

namespace orbek {

QString DefaultErrorReportText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void ShowDefaultErrorReport(const QString &message)
{
    MessageBoxService::current().show(
        BoxRequest{ApplicationTitle(), DefaultErrorReportText(message), BoxFlags::IconError});
}

void RunHandler(const std::function<void()> &handler) noexcept
{
    try {
        try {
            handler();
        } catch (const std::exception &e) {
            ShowDefaultErrorReport(ExceptionMessage(e));
        } catch (...) {
            ShowDefaultErrorReport(QStringLiteral("Beklenmeyen bir hata oluştu"));
        }
    } catch (...) {
        // Showing the report failed as well (out of memory, say): nothing
        // more can be told to the user, and nothing may reach Qt.
    }
}

} // namespace orbek
