#include "ReferenceNumber.h"

#include "AppException.h"
#include "ProgramOptions.h"
#include "SettingsFile.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <limits>

namespace orbek {

namespace {

const char *const CustomerGroup = "Customer";
const char *const RefNoKey = "RefNo";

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

    const QString source = QStringLiteral("[%1] %2 (%3)")
                               .arg(QLatin1String(CustomerGroup), QLatin1String(RefNoKey), settingsFile);
    if (settingsFile.isEmpty() || !QFileInfo::exists(settingsFile))
        return unreadable(QStringLiteral("referans numarası verilmedi: ne --ref-no ne de ") + source + QStringLiteral(" var"));

    QSettings settings(settingsFile, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return unreadable(source + QStringLiteral(" okunamadı"));
    settings.beginGroup(QLatin1String(CustomerGroup));
    const QVariant value = settings.value(QLatin1String(RefNoKey));
    settings.endGroup();
    if (!value.isValid())
        return unreadable(QStringLiteral("referans numarası verilmedi: ne --ref-no ne de ") + source + QStringLiteral(" var"));
    // The INI reader turns "1,234" into a list; put the commas back so that
    // it is judged (and refused) as written.
    const QString text = value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                     : value.toString();
    return ParseReferenceNumber(text, source);
}

qint64 ObtainReferenceNumber()
{
    QString settingsFile;
    QString folderProblem;
    if (!ProgramOptions::current().refNoGiven) {
        try {
            settingsFile = SettingsFile::path();
        } catch (const AppException &e) {
            folderProblem = e.message();
        }
    }
    ReferenceNumberReading reading = ReadReferenceNumber(ProgramOptions::current(), settingsFile);
    if (!folderProblem.isEmpty())
        reading.problem = folderProblem;
    if (!reading.problem.isEmpty()) {
        const QByteArray line = (QStringLiteral("Referans numarası 0 sayıldı: ") + reading.problem + QLatin1Char('\n')).toLocal8Bit();
        std::fputs(line.constData(), stderr);
        std::fflush(stderr);
    }
    return reading.number;
}

QString ReferenceNumberText(qint64 number)
{
    if (number == 0)
        return QStringLiteral("Okunamadı");
    // QString::number never groups and ignores the locale.
    return QString::number(number);
}

} // namespace orbek
