/*
 * Reads a setting as one text, keeping absent keys apart from empty ones.
 */
#include "SettingsTable.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace orbek {

std::optional<QString> ReadSettingText(const QSettings &settings, const QString &key)
{
    // Present but empty gives an empty text, not nullopt.
    if (!settings.contains(key))
        return std::nullopt;
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace orbek
