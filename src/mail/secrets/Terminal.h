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

    // The stream is a terminal whose echo could not be turned off (its
    // settings, read back, still echo): nothing secret may be read then.
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

// The stream is a terminal (a Windows console): someone types into it,
// rather than a file or a pipe feeding it.
bool IsTerminal(FILE *stream);

// One byte from the stream's own descriptor, past C's buffering, so that
// no copy of a password stays in a buffer that is never wiped: 1 read, 0
// at the end, -1 on an error.
int ReadInputByte(FILE *in, char &byte);

// Writes text to a Windows console as the console's own text (whatever its
// code page); false, and nothing written, when the stream is no console
// (always on other systems, whose terminals take UTF-8).
bool WriteToConsole(FILE *stream, const QString &text);

} // namespace orbek
