#include "SmtpCatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

namespace orbek::test {

QString SmtpCatcher::sourceDir()
{
    return QStringLiteral(ORBEK_SOURCE_DIR);
}

SmtpCatcher::~SmtpCatcher()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool SmtpCatcher::start(const QStringList &options)
{
    QStringList args{sourceDir() + QStringLiteral("/scripts/smtp-catcher.py"),
                     QStringLiteral("--host"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--out-dir"),
                     m_dir.filePath(QStringLiteral("mail")),
                     QStringLiteral("--command-log"),
                     m_dir.filePath(QStringLiteral("commands.log"))};
    args += options;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && clock.elapsed() < 20000) {
        if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
            break;
        out += m_process.readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) {
        m_error = QString::fromUtf8(out + m_process.readAllStandardError());
        return false;
    }
    m_port = quint16(out.mid(5).trimmed().toUInt());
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
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {sourceDir() + QStringLiteral("/tests/mail/parse-mail.py"), emlFile});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(p.readAllStandardError())}};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace orbek::test
