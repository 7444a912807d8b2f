#include "SmtpCatcher.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace orbek::test {

QString SmtpCatcher::sourceDir()
{
    return QStringLiteral(ORBEK_SOURCE_DIR);
}

namespace {

// Files named among the options, in the host's names.
QStringList withHostPaths(QStringList options)
{
    for (QString &option : options) {
        if (QDir::isAbsolutePath(option) && option.size() > 2 && option.at(1) == QLatin1Char(':'))
            option = HostPath(option);
    }
    return options;
}

} // namespace

bool SmtpCatcher::start(const QStringList &options)
{
    QStringList args{sourceDir() + QStringLiteral("/scripts/smtp-catcher.py"),
                     QStringLiteral("--host"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--out-dir"),
                     HostPath(m_dir.filePath(QStringLiteral("mail"))),
                     QStringLiteral("--command-log"),
                     HostPath(m_dir.filePath(QStringLiteral("commands.log")))};
    args += withHostPaths(options);
    m_port = m_server.startListening(QStringLiteral("python3"), args, m_error);
    return m_port != 0;
}

QStringList SmtpCatcher::messages() const
{
    QDir dir(m_dir.filePath(QStringLiteral("mail")));
    QStringList files = dir.entryList({QStringLiteral("*.eml")}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char('.'), 0, 0).toInt() < b.section(QLatin1Char('.'), 0, 0).toInt();
    });
    for (QString &f : files)
        f = dir.filePath(f);
    return files;
}

QStringList SmtpCatcher::commands() const
{
    QFile f(m_dir.filePath(QStringLiteral("commands.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QJsonObject SmtpCatcher::parse(const QString &emlFile)
{
    const HostResult r = RunHostCommand(QStringLiteral("python3"),
                                        {sourceDir() + QStringLiteral("/tests/mail/parse-mail.py"), HostPath(emlFile)});
    if (!r.ok)
        return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(r.err)}};
    return QJsonDocument::fromJson(r.out).object();
}

} // namespace orbek::test
