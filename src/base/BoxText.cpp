/*
 * Builds the exact text of a message box from heading, message and extra text, and turns a
 * QVariant into text for such a box. Everything here is a pure function of its arguments.
 */
#include "BoxText.h"

namespace orbek {

namespace {
const QChar CR(u'\r');
constexpr int MinimumWidth = 50;
constexpr int ExtraWidth = 6;
} // namespace

QString WarningHeading()
{
    return QStringLiteral("DİKKAT  ");
}
QString InfoHeading()
{
    return QStringLiteral("BİLGİ  ");
}
QString ErrorHeading()
{
    return QStringLiteral("HATA  ");
}

QString ComposeBoxText(const QString &heading, const QString &message, const QString &extra)
{
    QString parts[3] = {heading, message, extra};

    // The longest wins; a tie keeps the earlier text.
    int chosen = 0;
    qsizetype width = parts[0].size();
    for (int i = 1; i < 3; ++i) {
        if (parts[i].size() > width) {
            chosen = i;
            width = parts[i].size();
        }
    }
    // A longest text of 10 characters is padded to 56, one of 60 to 66. With three empty texts the
    // heading becomes 56 blanks, so it is never skipped below.
    if (width < MinimumWidth)
        width = MinimumWidth;
    width += ExtraWidth;
    parts[chosen] = parts[chosen].leftJustified(width, QLatin1Char(' '));

    QString text(CR);
    if (!parts[0].isEmpty())
        text += parts[0];
    if (!parts[1].isEmpty())
        text += QString(3, CR) + parts[1];
    if (!parts[2].isEmpty())
        text += QString(2, CR) + parts[2];
    text += QString(4, CR);
    return text;
}

QString VariantBoxText(const QVariant &value)
{
    static const QString conversionProblem = QStringLiteral("Variant dönüştürme problemi Önemsiz bir hata aslında");
    if (!value.isValid())
        return QString(); // unassigned: an empty box
    if (value.isNull())
        return conversionProblem;
    QVariant copy = value;
    // canConvert judges only the types; convert can still fail for this value, and it changes the
    // variant in place, hence the copy.
    if (!copy.canConvert<QString>() || !copy.convert(QMetaType::fromType<QString>()))
        return conversionProblem;
    return copy.toString();
}

} // namespace orbek
