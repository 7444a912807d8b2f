#pragma once

#include <QString>
#include <QtGlobal>

namespace orbek {

struct ProgramOptions;

// The customer's reference number: a signed 64-bit whole number, 0 when
// none could be read. It comes from the command line (--ref-no N), else
// from the key RefNo in section [Customer] of the program's settings file,
// else it is 0.
struct ReferenceNumberReading
{
    qint64 number = 0;
    QString problem; // why the number is 0; empty when it was read
};

// Judges one text as a reference number: an optional sign and decimal
// digits, blanks around it ignored. `source` names where the text came from,
// for the problem text.
ReferenceNumberReading ParseReferenceNumber(const QString &text, const QString &source);

// Reads the number from the options, else from the given settings file.
// ObtainReferenceNumber (ProgramInputs.h) calls it with the program's own.
ReferenceNumberReading ReadReferenceNumber(const ProgramOptions &options, const QString &settingsFile);

// The number as the order shows it: "Okunamadı" for 0, otherwise plain
// decimal digits with "-" in front when negative, never grouped.
QString ReferenceNumberText(qint64 number);

} // namespace orbek
