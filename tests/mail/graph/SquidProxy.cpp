#include "SquidProxy.h"

#include "GraphService.h"
#include "PrivateTestFile.h"
#include "TokenService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

namespace orbek::test {

bool SquidProxy::start(const QList<quint16> &servicePorts, const Options &options)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QStringList args{QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/graph/squid-proxy.py"), QStringLiteral("--dir"),
                     HostPath(m_dir.path())};
    for (quint16 port : servicePorts)
        args << QStringLiteral("--allow-port") << QString::number(port);
    for (const QString &host : QStringList{GraphService::hostName(), TokenService::hostName()} + options.moreHosts)
        args << QStringLiteral("--host") << host;
    if (options.requireLogin) {
        m_password = QStringLiteral("pw-%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
        const QString login = m_dir.filePath(QStringLiteral("login"));
        m_error = WritePrivateFile(login, (user() + QLatin1Char(':') + m_password + QLatin1Char('\n')).toUtf8());
        if (!m_error.isEmpty())
            return false;
        args << QStringLiteral("--login-file") << HostPath(login);
    }
    m_port = m_server.startListening(QStringLiteral("python3"), args, m_error);
    return m_port != 0;
}

QString SquidProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QNetworkProxy SquidProxy::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port);
}

QStringList SquidProxy::accessLog() const
{
    QFile f(m_dir.filePath(QStringLiteral("squid-run/access.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool SquidProxy::waitForAccessLine(const QString &line, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!accessLog().contains(line)) {
        if (deadline.hasExpired())
            return false;
        // A client of this thread may still have to close its connection.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

} // namespace orbek::test
