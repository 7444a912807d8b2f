#include "Terminal.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace orbek {

namespace {

// The terminal as it was; a signal that ends the program puts it back
// before taking its usual course.
int g_echoFd = -1;
struct termios g_savedTerminal;
const int g_restoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t SignalCount = sizeof g_restoreSignals / sizeof g_restoreSignals[0];
struct sigaction g_oldActions[SignalCount];

extern "C" void restoreTerminalAndReraise(int signal)
{
    if (g_echoFd >= 0)
        ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTerminal);
    for (size_t i = 0; i < SignalCount; ++i) {
        if (g_restoreSignals[i] == signal)
            ::sigaction(signal, &g_oldActions[i], nullptr);
    }
    ::raise(signal);
}

void restore()
{
    if (g_echoFd < 0)
        return;
    ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTerminal);
    for (size_t i = 0; i < SignalCount; ++i)
        ::sigaction(g_restoreSignals[i], &g_oldActions[i], nullptr);
    g_echoFd = -1;
}

} // namespace

TerminalEchoOff::TerminalEchoOff(FILE *in)
{
    const int fd = fileno(in);
    struct termios current;
    if (fd < 0 || !::isatty(fd))
        return;
    if (::tcgetattr(fd, &current) != 0) {
        m_failed = true;
        return;
    }
    g_savedTerminal = current;
    g_echoFd = fd;
    struct sigaction action = {};
    action.sa_handler = restoreTerminalAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < SignalCount; ++i)
        ::sigaction(g_restoreSignals[i], &action, &g_oldActions[i]);
    current.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    // tcsetattr succeeds when any one change was made: read the settings
    // back to know the echo is off.
    struct termios now;
    m_failed = ::tcsetattr(fd, TCSAFLUSH, &current) != 0 || ::tcgetattr(fd, &now) != 0 || (now.c_lflag & ECHO);
    if (m_failed)
        restore();
}

TerminalEchoOff::~TerminalEchoOff()
{
    restore();
}

bool IsTerminal(FILE *stream)
{
    const int fd = fileno(stream);
    return fd >= 0 && ::isatty(fd);
}

int ReadInputByte(FILE *in, char &byte)
{
    const int fd = fileno(in);
    for (;;) {
        const ssize_t n = fd < 0 ? -1 : ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : int(n);
    }
}

bool WriteToConsole(FILE *, const QString &)
{
    return false;
}

} // namespace orbek
