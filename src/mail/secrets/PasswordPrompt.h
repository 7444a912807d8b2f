#pragma once

#include <QString>

#include <cstdio>

namespace orbek {

// Writes text to a terminal stream at once: as UTF-8, or to a Windows
// console as its own text.
void WriteText(FILE *stream, const QString &text);

// Shows `prompt` on err and reads one line from in: without echo when in is
// a terminal (which is put back even when Ctrl-C ends the program), or one
// line from a pipe. A terminal whose echo cannot be turned off is not read
// from at all. Returns the password; when there is none to take, an empty
// text and the reason in `problem` (Turkish, no full stop). The bytes read
// are wiped; the caller wipes the password (SecretWipe.h).
QString PromptForPassword(FILE *in, FILE *err, const QString &prompt, QString &problem);

// All of `in` up to its end, for a secret redirected from a file
// ("< anahtar.json"): at most maxBytes, read past C's buffers into room
// reserved up front, so that no copy is left behind. Empty, and the
// reason in `problem` (Turkish, no full stop), when there is nothing, more
// than maxBytes or a read error. The caller refuses a terminal before
// (IsTerminal, Terminal.h) and wipes the result (SecretWipe.h).
QByteArray ReadSecretInput(FILE *in, qsizetype maxBytes, QString &problem);

// The same for a line that is no secret (shown as typed).
QString PromptForLine(FILE *in, FILE *err, const QString &prompt, QString &problem);

} // namespace orbek
