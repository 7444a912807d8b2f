#pragma once

#include <QString>
#include <QVariant>

namespace orbek {

// Box headings: the word and two blanks.
QString WarningHeading(); // "DİKKAT  "
QString InfoHeading();    // "BİLGİ  "
QString ErrorHeading();   // "HATA  "

// Frames heading, message and extra text with CRs and pads the longest of
// the three with blanks (at least 56 characters, always 6 more than the
// longest) so that the Windows box grows to a comfortable width.
QString ComposeBoxText(const QString &heading, const QString &message, const QString &extra);

void ShowWarningBox(const QString &message);
void ShowInfoBox(const QString &message);
void ShowErrorBox(const QString &message);
void ShowDetailedErrorBox(const QString &first, const QString &second, const QString &third);
// Shows a value's text bare; an unconvertible value never raises.
void ShowVariantBox(const QVariant &value);
bool AskYesNo(const QString &question);

// Text of a value as ShowVariantBox shows it.
QString VariantBoxText(const QVariant &value);

} // namespace orbek
