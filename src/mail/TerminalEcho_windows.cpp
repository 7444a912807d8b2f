#include "TerminalEcho.h"

#include <io.h>
#include <windows.h>

namespace orbek {

namespace {

// The console's input mode as it was; Ctrl-C or closing the console puts
// it back before the program ends (the mode belongs to the console, which
// outlives the program).
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_savedMode = 0;

void restore()
{
    if (g_console == INVALID_HANDLE_VALUE)
        return;
    SetConsoleMode(g_console, g_savedMode);
    g_console = INVALID_HANDLE_VALUE;
}

BOOL WINAPI restoreOnControl(DWORD)
{
    restore();
    return FALSE; // then the usual handling: the program ends
}

} // namespace

TerminalEchoOff::TerminalEchoOff(FILE *in)
{
    const int fd = _fileno(in);
    const auto handle = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return; // not a console
    g_console = handle;
    g_savedMode = mode;
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
    if (!SetConsoleMode(handle, mode & ~DWORD(ENABLE_ECHO_INPUT)))
        restore();
}

TerminalEchoOff::~TerminalEchoOff()
{
    restore();
    SetConsoleCtrlHandler(restoreOnControl, FALSE);
}

} // namespace orbek
