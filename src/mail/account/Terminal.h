#pragma once

#include <QString>

#include <cstdio>

namespace orbek {

// While it lives, a terminal (a Windows console) does not show what is
// typed into it: for passwords. Does nothing when the stream is not a
// terminal (a pipe, a file). The echo is put back when it goes, and also
// when Ctrl-C ends the program meanwhile, so that the user's terminal is
// never left silent.
class TerminalEchoOff
{
public:
    explicit TerminalEchoOff(FILE *in);
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff &) = delete;
    TerminalEchoOff &operator=(const TerminalEchoOff &) = delete;
};

// Writes text to a Windows console as the console's own text (whatever its
// code page); false, and nothing written, when the stream is no console
// (always on other systems, whose terminals take UTF-8).
bool WriteToConsole(FILE *stream, const QString &text);

} // namespace orbek
