#pragma once

#include <QString>

namespace orbek::service {

// syslog priorities, which the journal reads from a "<N>" prefix on
// standard error (SyslogLevelPrefix=, on by default).
enum LogPriority { LogError = 3, LogWarning = 4, LogNotice = 5, LogInfo = 6 };

// One event, one line on standard error. Callers log ids and addresses,
// never a secret or an order's content; line breaks in `text` are blanked
// so that no one can forge a line of their own.
void LogLine(LogPriority priority, const QString &text);

} // namespace orbek::service
