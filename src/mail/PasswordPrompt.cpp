#include "PasswordPrompt.h"

#include "SecretWipe.h"

#include <QByteArray>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace orbek {

namespace {

#ifdef Q_OS_UNIX
// Echo is switched off while the password is typed. A signal that ends the
// program meanwhile (Ctrl-C) must not leave the user's terminal silent, so
// the terminal is put back before the signal takes its usual course.
int g_echoFd = -1;
struct termios g_savedTerminal;
const int g_restoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_oldActions[sizeof g_restoreSignals / sizeof g_restoreSignals[0]];

extern "C" void restoreTerminalAndReraise(int signal)
{
    if (g_echoFd >= 0)
        ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTerminal);
    for (size_t i = 0; i < sizeof g_restoreSignals / sizeof g_restoreSignals[0]; ++i) {
        if (g_restoreSignals[i] == signal)
            ::sigaction(signal, &g_oldActions[i], nullptr);
    }
    ::raise(signal);
}

class EchoOff
{
public:
    explicit EchoOff(int fd)
    {
        struct termios current;
        if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &current) != 0)
            return;
        g_savedTerminal = current;
        g_echoFd = fd;
        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < sizeof g_restoreSignals / sizeof g_restoreSignals[0]; ++i)
            ::sigaction(g_restoreSignals[i], &action, &g_oldActions[i]);
        current.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        if (::tcsetattr(fd, TCSAFLUSH, &current) != 0)
            restore();
    }
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    void restore()
    {
        if (g_echoFd < 0)
            return;
        ::tcsetattr(g_echoFd, TCSAFLUSH, &g_savedTerminal);
        for (size_t i = 0; i < sizeof g_restoreSignals / sizeof g_restoreSignals[0]; ++i)
            ::sigaction(g_restoreSignals[i], &g_oldActions[i], nullptr);
        g_echoFd = -1;
    }
};
#else
class EchoOff
{
public:
    explicit EchoOff(int) {}
};
#endif

enum class LineRead { Ok, Empty, TooLong, Failed };

// One line from the stream, without its CR LF or LF.
LineRead readLine(FILE *in, QByteArray &line)
{
    for (;;) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            if (std::ferror(in))
                return LineRead::Failed;
            break;
        }
        if (c == '\n')
            break;
        if (line.size() >= MaxPasswordBytes) {
            // Swallow the rest of the line so none of it is left for a shell
            // to read after the program ends.
            int rest;
            do
                rest = std::fgetc(in);
            while (rest != EOF && rest != '\n');
            return LineRead::TooLong;
        }
        line.append(char(c));
    }
    while (line.endsWith('\r'))
        line.chop(1);
    return line.isEmpty() ? LineRead::Empty : LineRead::Ok;
}

QString decodedPassword(LineRead result, QByteArray &line, QString &problem)
{
    switch (result) {
    case LineRead::Ok: break;
    case LineRead::Empty: problem = QStringLiteral("Parola boş"); break;
    case LineRead::TooLong: problem = QStringLiteral("Parola çok uzun (en çok %1 bayt)").arg(MaxPasswordBytes); break;
    case LineRead::Failed: problem = QStringLiteral("Standart girdiden parola okunamadı"); break;
    }
    QString password;
    if (problem.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        password = decoder.decode(line);
        if (decoder.hasError()) {
            problem = QStringLiteral("Parola UTF-8 metin değil");
            password.clear();
        }
    }
    WipeSecret(line);
    return password;
}

} // namespace

void WriteText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString PromptForPassword(FILE *in, FILE *err, const QString &prompt, QString &problem)
{
    QByteArray line;
    LineRead result;
    {
        const EchoOff echoOff(fileno(in));
        WriteText(err, prompt);
        result = readLine(in, line);
        // The typed line end was not echoed (or came from a pipe): end the
        // prompt's line so that what follows starts on its own.
        WriteText(err, QStringLiteral("\n"));
    }
    problem.clear();
    return decodedPassword(result, line, problem);
}

} // namespace orbek
