#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace orbek {

class SecretForms;

// A service's words for a box: one line, no control or invisible format
// characters, at most `limit` characters of them. Each form of what the
// program sent (`sent`) is cut out of the whole text before it is
// shortened: a secret the service quotes across the cut would otherwise
// keep its first part.
QString ReplyTextForBox(const QString &text, const SecretForms &sent, qsizetype limit = 500);

// Retry-After (RFC 9110 section 10.2.3): delta-seconds or an HTTP date,
// as seconds from `now`; -1 when absent or not readable, 0 for a date
// already past.
qint64 ParseRetryAfter(const QByteArray &value, const QDateTime &now);

} // namespace orbek
