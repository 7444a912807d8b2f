#pragma once

#include "BoxText.h"

#include <QString>
#include <QVariant>

namespace orbek {

// The six boxes of the program; their texts are composed in BoxText.h.
void ShowWarningBox(const QString &message);
void ShowInfoBox(const QString &message);
void ShowErrorBox(const QString &message);
void ShowDetailedErrorBox(const QString &first, const QString &second, const QString &third);
// Shows a value's text bare; an unconvertible value never raises.
void ShowVariantBox(const QVariant &value);
bool AskYesNo(const QString &question);

} // namespace orbek
