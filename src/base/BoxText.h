#pragma once

#include <QString>
#include <QVariant>

namespace orbek {

// The texts of the program's message boxes, as the boxes show them.

// Box headings: the word and two blanks.
QString WarningHeading(); // "DİKKAT  "
QString InfoHeading();    // "BİLGİ  "
QString ErrorHeading();   // "HATA  "

// Frames heading, message and extra text with CRs and pads the longest of
// the three with blanks (at least 56 characters, always 6 more than the
// longest) so that the Windows box grows to a comfortable width.
QString ComposeBoxText(const QString &heading, const QString &message, const QString &extra);

// Text of a value as ShowVariantBox shows it; an unconvertible value gives
// a fixed apology text, never an error.
QString VariantBoxText(const QVariant &value);

} // namespace orbek
