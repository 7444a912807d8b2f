#include "ReplyText.h"

#include "SecretForms.h"

#include <QLocale>

#include <algorithm>

namespace orbek {

QString ReplyTextForBox(const QString &text, const SecretForms &sent, qsizetype limit)
{
    return BlankedControls(sent.cut(text).left(limit)).simplified();
}

qint64 ParseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool isNumber = true;
    for (char c : text)
        isNumber = isNumber && c >= '0' && c <= '9';
    if (isNumber)
        return text.size() <= 9 ? text.toLongLong() : -1;
    // IMF-fixdate, the one form a sender generates: "Sun, 06 Nov 1994 08:49:37 GMT".
    const QDateTime at =
        QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!at.isValid())
        return -1;
    QDateTime utc = at;
    utc.setTimeSpec(Qt::UTC);
    return std::max<qint64>(0, now.secsTo(utc));
}

} // namespace orbek
