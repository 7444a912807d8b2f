/*
 * Fills a template in one pass from left to right: the text between placeholders is copied as it
 * stands, and an inserted value is not searched for placeholders again.
 */
#include "ConfigTemplate.h"

#include <QFile>
#include <QRegularExpression>

namespace orbek::test {

bool FillTemplate(const QString &templateFile, const QHash<QString, QString> &values, QString &text, QString &error)
{
    QFile f(templateFile);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read ") + templateFile;
        return false;
    }
    const QString source = QString::fromUtf8(f.readAll());
    static const QRegularExpression placeholder(QStringLiteral("@([A-Z_]+)@"));
    text.clear();
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.constFind(m.captured(1));
        if (value == values.cend()) {
            // text keeps what was filled up to here, so it is of use only after true.
            error = QStringLiteral("%1: unknown placeholder %2").arg(templateFile, m.captured(0));
            return false;
        }
        text += QStringView(source).mid(from, m.capturedStart() - from);
        text += *value;
        from = m.capturedEnd();
    }
    // The rest after the last placeholder; the whole source when there was none.
    text += QStringView(source).mid(from);
    return true;
}

} // namespace orbek::test
