#include "PasswordPrompt.h"

#include "SecretWipe.h"
#include "Terminal.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>

namespace orbek {

namespace {

enum class LineRead { Ok, Empty, TooLong, Failed };

// One line from the stream, without its CR LF or LF. Read byte by byte
// from the descriptor into room reserved up front: no stdio buffer holds
// the line, and growing never leaves a copy behind in freed memory.
LineRead readLine(FILE *in, QByteArray &line)
{
    line.reserve(MaxPasswordBytes + 1);
    for (;;) {
        char c = 0;
        const int got = ReadInputByte(in, c);
        if (got < 0)
            return LineRead::Failed;
        if (got == 0 || c == '\n')
            break;
        if (line.size() >= MaxPasswordBytes) {
            // Swallow the rest of the line so none of it is left for a shell
            // to read after the program ends.
            while (ReadInputByte(in, c) == 1 && c != '\n') {
            }
            c = 0;
            return LineRead::TooLong;
        }
        line.append(c);
    }
    while (line.endsWith('\r'))
        line.chop(1);
    return line.isEmpty() ? LineRead::Empty : LineRead::Ok;
}

// `what` names the line in messages ("Parola").
QString decodedLine(LineRead result, QByteArray &line, QString &problem, const QString &what)
{
    switch (result) {
    case LineRead::Ok: break;
    case LineRead::Empty: problem = what + QStringLiteral(" boş"); break;
    case LineRead::TooLong: problem = what + QStringLiteral(" çok uzun (en çok %1 bayt)").arg(MaxPasswordBytes); break;
    case LineRead::Failed: problem = QStringLiteral("Standart girdiden okunamadı: ") + what.toLower(); break;
    }
    QString password;
    if (problem.isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        password = decoder.decode(line);
        if (decoder.hasError()) {
            problem = what + QStringLiteral(" UTF-8 metin değil");
            password.clear();
        }
    }
    WipeSecret(line);
    return password;
}

} // namespace

void WriteText(FILE *stream, const QString &text)
{
    if (WriteToConsole(stream, text))
        return;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString PromptForPassword(FILE *in, FILE *err, const QString &prompt, QString &problem)
{
    QByteArray line;
    LineRead result;
    {
        const TerminalEchoOff echoOff(in);
        if (echoOff.failed()) {
            problem = QStringLiteral("Terminalin yankısı kapatılamadı; parola yazılırken görüneceği için okunmadı");
            return QString();
        }
        WriteText(err, prompt);
        result = readLine(in, line);
        // The typed line end was not echoed (or came from a pipe): end the
        // prompt's line so that what follows starts on its own.
        WriteText(err, QStringLiteral("\n"));
    }
    problem.clear();
    return decodedLine(result, line, problem, QStringLiteral("Parola"));
}

QByteArray ReadSecretInput(FILE *in, qsizetype maxBytes, QString &problem)
{
    problem.clear();
    QByteArray bytes;
    bytes.reserve(maxBytes + 1);
    for (;;) {
        char c = 0;
        const int got = ReadInputByte(in, c);
        if (got < 0) {
            problem = QStringLiteral("Standart girdiden okunamadı");
            break;
        }
        if (got == 0)
            break;
        if (bytes.size() >= maxBytes) {
            problem = QStringLiteral("Standart girdi çok büyük (en çok %1 KiB)").arg(maxBytes / 1024);
            break;
        }
        bytes.append(c);
    }
    // Not trimmed(): that would leave a copy of the secret behind.
    const bool blank = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return QChar::isSpace(uchar(c)); });
    if (problem.isEmpty() && blank)
        problem = QStringLiteral("Standart girdi boş");
    if (!problem.isEmpty())
        WipeSecret(bytes);
    return bytes;
}

QString PromptForLine(FILE *in, FILE *err, const QString &prompt, QString &problem)
{
    WriteText(err, prompt);
    QByteArray line;
    const LineRead result = readLine(in, line);
    WriteText(err, QStringLiteral("\n"));
    problem.clear();
    return decodedLine(result, line, problem, QStringLiteral("Girilen değer"));
}

} // namespace orbek
