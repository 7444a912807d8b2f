#include "Terminal.h"

#include <io.h>
#include <string>
#include <windows.h>

namespace orbek {

namespace {

// The console behind a C stream, or INVALID_HANDLE_VALUE.
HANDLE consoleOf(FILE *stream, DWORD &mode)
{
    const int fd = _fileno(stream);
    const auto handle = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return INVALID_HANDLE_VALUE;
    return handle;
}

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
    DWORD mode = 0;
    const HANDLE handle = consoleOf(in, mode);
    if (handle == INVALID_HANDLE_VALUE)
        return; // not a console
    g_console = handle;
    g_savedMode = mode;
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
    // Read the mode back: only then is the echo known to be off.
    DWORD now = 0;
    m_failed = !SetConsoleMode(handle, mode & ~DWORD(ENABLE_ECHO_INPUT)) || !GetConsoleMode(handle, &now)
               || (now & ENABLE_ECHO_INPUT);
    if (m_failed)
        restore();
}

TerminalEchoOff::~TerminalEchoOff()
{
    restore();
    SetConsoleCtrlHandler(restoreOnControl, FALSE);
}

bool IsTerminal(FILE *stream)
{
    DWORD mode = 0;
    return consoleOf(stream, mode) != INVALID_HANDLE_VALUE;
}

int ReadInputByte(FILE *in, char &byte)
{
    const int fd = _fileno(in);
    return fd < 0 ? -1 : _read(fd, &byte, 1);
}

bool WriteToConsole(FILE *stream, const QString &text)
{
    DWORD mode = 0;
    const HANDLE console = consoleOf(stream, mode);
    if (console == INVALID_HANDLE_VALUE)
        return false;
    std::fflush(stream); // what the stream holds comes first
    const std::wstring wide = text.toStdWString();
    DWORD written = 0;
    return WriteConsoleW(console, wide.data(), DWORD(wide.size()), &written, nullptr) != 0;
}

} // namespace orbek
