#pragma once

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

} // namespace orbek
