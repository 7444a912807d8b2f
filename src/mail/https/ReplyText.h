#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace orbek {

// A service's words for a box: one line, no control or invisible format
// characters, at most 500 characters of them.
QString ReplyTextForBox(const QString &text);

// Retry-After (RFC 9110 section 10.2.3): delta-seconds or an HTTP date,
// as seconds from `now`; -1 when absent or not readable, 0 for a date
// already past.
qint64 ParseRetryAfter(const QByteArray &value, const QDateTime &now);

} // namespace orbek
