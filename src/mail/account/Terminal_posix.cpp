#include "Terminal.h"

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
    if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &current) != 0)
        return;
    g_savedTerminal = current;
    g_echoFd = fd;
    struct sigaction action = {};
    action.sa_handler = restoreTerminalAndReraise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < SignalCount; ++i)
        ::sigaction(g_restoreSignals[i], &action, &g_oldActions[i]);
    current.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(fd, TCSAFLUSH, &current) != 0)
        restore();
}

TerminalEchoOff::~TerminalEchoOff()
{
    restore();
}

bool WriteToConsole(FILE *, const QString &)
{
    return false;
}

} // namespace orbek
