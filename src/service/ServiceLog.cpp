/*
 * Writes log events to standard error, each as one UTF-8 line behind its priority, one thread at a
 * time.
 */
#include "ServiceLog.h"

#include <cstdio>
#include <mutex>

namespace orbek::service {

void LogLine(LogPriority priority, const QString &text)
{
    static std::mutex mutex;
    QString line = text;
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    // The text goes in last, so a %1 inside it stays as written.
    const QByteArray bytes = QStringLiteral("<%1>%2\n").arg(int(priority)).arg(line).toUtf8();
    std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace orbek::service
