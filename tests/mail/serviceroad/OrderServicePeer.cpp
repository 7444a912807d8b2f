#include "OrderServicePeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>

namespace orbek::test {

bool OrderServicePeer::start(const QString &serviceLines, QString &error, const QString &accountLines)
{
    m_lines = serviceLines;
    m_account = accountLines;
    if (!m_service.start(serviceLines, error, {}, accountLines))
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
        RunProgram({QStringLiteral("--config"), m_service.writeConfig(m_lines, m_account), QStringLiteral("--list")});
    if (run.exitCode != 0)
        return {QStringLiteral("--list failed: ") + run.stderrText};
    return run.stdoutText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString OrderServicePeer::messageIdOf(const QString &id) const
{
    return QStringLiteral("<order-%1.%2@zev.test>").arg(id, SpoolToken(spoolFile()));
}

bool OrderServicePeer::waitUntilDelivered(const MakerMailbox &mailbox, QString &why)
{
    // Not a timed check. A new order goes out at once; this only bounds
    // the wait for one that never goes, with room for the service's first
    // retry (30 s after a failed attempt).
    constexpr int BoundMs = 60000;
    const QDeadlineTimer deadline(BoundMs);
    for (;;) {
        QSet<QString> inMailbox;
        for (const QString &file : mailbox.mails())
            inMailbox.insert(MessageIdOf(file));
        QStringList missing;
        bool failed = false;
        for (const QString &line : listedOrders()) {
            // ID, received, address, state, attempts, last error.
            const QStringList field = line.split(QLatin1Char('\t'));
            if (field.size() < 6) {
                missing << line;
            } else if (field[3] != QLatin1String("delivered")) {
                failed = failed || field[3] == QLatin1String("failed");
                missing << QStringLiteral("order %1 %2 after %3 attempt(s) (%4)")
                               .arg(field[0], field[3], field[4], field[5]);
            } else if (!inMailbox.contains(messageIdOf(field[0]))) {
                missing << QStringLiteral("order %1 delivered but no mail with Message-ID %2 in the mailbox")
                               .arg(field[0], messageIdOf(field[0]));
            }
        }
        if (missing.isEmpty())
            return true;
        if (failed || deadline.hasExpired()) {
            why = QStringLiteral("not every order reached the mailbox%1: %2")
                      .arg(failed ? QString() : QStringLiteral(" in %1 s").arg(BoundMs / 1000),
                           missing.join(QStringLiteral("; ")));
            return false;
        }
        QEventLoop pause;
        QTimer::singleShot(200, &pause, &QEventLoop::quit);
        pause.exec();
    }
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
