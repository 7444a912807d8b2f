#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

namespace orbek {

// The program's default error report: an error box (icon, OK) captioned with
// the application title. A message whose last character's code is above
// that of "." gets a full stop appended first.
QString DefaultErrorReportText(const QString &message);
void ShowDefaultErrorReport(const QString &message);

// The one boundary between event handlers and Qt's event dispatch: runs the
// handler and turns any exception that leaves it into the default error
// report, so no C++ exception ever travels through Qt. The program goes on.
void RunHandler(const std::function<void()> &handler) noexcept;

// Connects a signal to a handler that runs inside RunHandler.
template <typename Sender, typename Signal, typename Handler>
auto ConnectHandler(Sender *sender, Signal signal, QObject *context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler = std::move(handler)]() { RunHandler(handler); });
}

} // namespace orbek
