#pragma once

#include <QByteArray>

namespace orbek {

// Overwrites bytes that held a password before they are given back, so the
// secret does not linger in freed memory; then empties the array.
void WipeSecret(QByteArray &bytes);

} // namespace orbek
