#include "PasswordPrompt.h"

#include "SecretWipe.h"
#include "Terminal.h"

#include <QByteArray>
#include <QStringDecoder>

namespace orbek {

namespace {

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
