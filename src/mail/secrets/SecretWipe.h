#pragma once

#include <QByteArray>
#include <QString>

namespace orbek {

// A password longer than this many bytes is taken for the wrong input (a
// whole file, a pasted document), not for a password.
constexpr qsizetype MaxPasswordBytes = 4096;

// Overwrites bytes that held a password before they are given back, so the
// secret does not linger in freed memory; then empties the array.
void WipeSecret(QByteArray &bytes);

// The same for bytes in a room of the caller's own (a buffer on the stack,
// the part of an array past its end).
void WipeSecret(char *bytes, qsizetype count);

// The same for a password as text: this holder's copy (text shared with
// another QString is first copied, and the other holder wipes its own).
void WipeSecret(QString &text);

} // namespace orbek
