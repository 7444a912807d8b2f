#include "OrderServicePeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace orbek::test {

bool OrderServicePeer::start(const QString &serviceLines, QString &error)
{
    m_lines = serviceLines;
    if (!m_service.start(serviceLines, error))
        return false;
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    m_port = quint16(listening.match(m_service.stderrText()).captured(1).toUInt());
    if (m_port == 0)
        error = QStringLiteral("no port in: ") + m_service.stderrText();
    return m_port != 0;
}

QString OrderServicePeer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList OrderServicePeer::listedOrders()
{
    const ProgramRun run =
        RunProgram({QStringLiteral("--config"), m_service.writeConfig(m_lines), QStringLiteral("--list")});
    if (run.exitCode != 0)
        return {QStringLiteral("--list failed: ") + run.stderrText};
    return run.stdoutText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

LossyProxy::~LossyProxy()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    if (!m_logFile.isEmpty())
        QFile::remove(m_logFile);
}

bool LossyProxy::start(quint16 upstream, int lose, const QString &loseAs, QString &error)
{
    QTemporaryFile log(QDir::temp().filePath(QStringLiteral("lossy-proxy-XXXXXX.log")));
    log.setAutoRemove(false);
    if (!log.open()) {
        error = QStringLiteral("no log file");
        return false;
    }
    m_logFile = log.fileName();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(ORBEK_SERVICEROAD_TESTS "/lossy-proxy.py"), QStringLiteral("--upstream"),
                     QString::number(upstream), QStringLiteral("--lose"), QString::number(lose),
                     QStringLiteral("--lose-as"), loseAs, QStringLiteral("--log"), m_logFile});
    // Not a timed check: only how long to wait for a proxy that hangs.
    const QDeadlineTimer deadline(30000);
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n')) {
        m_process.waitForReadyRead(200);
        out += m_process.readAllStandardOutput();
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    static const QRegularExpression listening(QStringLiteral("^listening (\\d+)"));
    m_port = quint16(listening.match(QString::fromLatin1(out)).captured(1).toUInt());
    if (m_port == 0)
        error = QStringLiteral("the proxy did not start: ") + QString::fromUtf8(out + m_process.readAllStandardError());
    return m_port != 0;
}

QString LossyProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList LossyProxy::log() const
{
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace orbek::test
