#pragma once

#include <QString>

namespace orbek::test {

// Pieces of an expected box text, written out by hand.
inline const QString CR = QStringLiteral("\r");

inline QString blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

inline QString crs(int n)
{
    return QString(n, QLatin1Char('\r'));
}

} // namespace orbek::test
