#include "ReferenceNumber.h"

#include "ProgramOptions.h"
#include "SettingsTable.h"

#include <QFileInfo>
#include <QSettings>

#include <limits>

namespace orbek {

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

ReferenceNumberReading unreadable(const QString &why)
{
    return ReferenceNumberReading{0, why};
}

} // namespace

ReferenceNumberReading ParseReferenceNumber(const QString &text, const QString &source)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return unreadable(source + QStringLiteral(" boş"));

    int i = 0;
    bool negative = false;
    if (value.at(0) == QLatin1Char('-') || value.at(0) == QLatin1Char('+')) {
        negative = value.at(0) == QLatin1Char('-');
        ++i;
    }
    if (i == value.size())
        return unreadable(source + QStringLiteral(" bir tam sayı değil: ") + quoted(value));

    // Accumulate towards the sign's side so that INT64_MIN, whose magnitude
    // has no positive counterpart, reads without overflow.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    constexpr qint64 highest = std::numeric_limits<qint64>::max();
    qint64 number = 0;
    bool outOfRange = false;
    for (; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Only ASCII digits: QChar::isDigit would take other scripts' digits.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return unreadable(source + QStringLiteral(" bir tam sayı değil: ") + quoted(value));
        const int digit = c.unicode() - u'0';
        if (outOfRange)
            continue; // keep looking for a non-digit: garbage wins over range
        if (negative) {
            if (number < (lowest + digit) / 10)
                outOfRange = true;
            else
                number = number * 10 - digit;
        } else {
            if (number > (highest - digit) / 10)
                outOfRange = true;
            else
                number = number * 10 + digit;
        }
    }
    if (outOfRange)
        return unreadable(source + QStringLiteral(" 64 bitlik tam sayı aralığının dışında: ") + quoted(value));
    return ReferenceNumberReading{number, QString()};
}

ReferenceNumberReading ReadReferenceNumber(const ProgramOptions &options, const QString &settingsFile)
{
    // A number given on the command line decides, even when it is wrong:
    // falling back to the file would send an order under a number the user
    // did not ask for.
    if (options.refNoGiven)
        return ParseReferenceNumber(options.refNo, QStringLiteral("--ref-no değeri"));

    const QString source =
        QStringLiteral("[%1] %2 (%3)").arg(Settings::RefNo.sectionName(), Settings::RefNo.keyName(), settingsFile);
    const ReferenceNumberReading notGiven =
        unreadable(QStringLiteral("referans numarası verilmedi: ne --ref-no ne de ") + source + QStringLiteral(" var"));
    if (settingsFile.isEmpty() || !QFileInfo::exists(settingsFile))
        return notGiven;

    if (QFileInfo(settingsFile).size() > Settings::MaxFileBytes)
        return unreadable(source + QStringLiteral(" okunmadı: dosya çok büyük (en çok 1 MiB olabilir)"));
    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return unreadable(source + QStringLiteral(" okunamadı"));
    settings.beginGroup(Settings::RefNo.sectionName());
    // Judged as written: "1,234" is refused, not read as a list.
    const std::optional<QString> text = ReadSettingText(settings, Settings::RefNo.keyName());
    settings.endGroup();
    if (!text)
        return notGiven;
    return ParseReferenceNumber(*text, source);
}

QString ReferenceNumberText(qint64 number)
{
    if (number == 0)
        return QStringLiteral("Okunamadı");
    // QString::number never groups and ignores the locale.
    return QString::number(number);
}

} // namespace orbek
