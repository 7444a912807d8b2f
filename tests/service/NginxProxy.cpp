/*
 * Runs nginx through a Python helper and sends single HTTP requests from chosen loopback
 * addresses. start() launches the helper and reads its standard output until a PORT line says
 * where to connect; the destructor ends the helper. RequestFrom() does not depend on a proxy
 * object: it writes a request on a socket of its own, reads until the peer closes, and splits the
 * bytes into an HttpReply.
 */
#include "NginxProxy.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

namespace orbek::test {

NginxProxy::~NginxProxy()
{
    // The helper is asked to end first and killed only after ten seconds. This body runs before
    // the members are destroyed, so the wait comes before m_dir removes its folder.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
}

bool NginxProxy::start(quint16 servicePort, const QString &bindAddress, QString &error)
{
    if (!m_dir.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(ORBEK_SOURCE_DIR "/tests/service/nginx-proxy.py"), QStringLiteral("--dir"),
                     m_dir.path(), QStringLiteral("--upstream-port"), QString::number(servicePort),
                     QStringLiteral("--bind"), bindAddress});
    static const QRegularExpression portLine(QStringLiteral("^PORT (\\d+)$"));
    // Only how long to wait for a proxy that hangs; nothing here is timed.
    const QDeadlineTimer deadline(30000);
    QByteArray said;
    // Ends early when the helper exits, so a failed start does not use up the 30 seconds. A line
    // "PORT 41873" sets m_port to 41873; other lines are kept in `said` for the error text.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        if (m_process.canReadLine() || m_process.waitForReadyRead(200)) {
            const QByteArray line = m_process.readLine().trimmed();
            said += line + '\n';
            const QRegularExpressionMatch match = portLine.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
        }
    }
    m_process.waitForFinished(1000);
    error = QStringLiteral("nginx did not come up: ") + QString::fromUtf8(said + m_process.readAllStandardError());
    return false;
}

HttpReply RequestFrom(const QHostAddress &source, quint16 port, const QByteArray &method, const QByteArray &path,
                      const Headers &headers, const QByteArray &body)
{
    HttpReply reply;
    QTcpSocket socket;
    // Binding before connecting fixes the address the peer sees; otherwise the system would choose
    // it.
    if (!socket.bind(source)) {
        reply.error = QStringLiteral("bind %1: %2").arg(source.toString(), socket.errorString());
        return reply;
    }
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) {
        reply.error = socket.errorString();
        return reply;
    }
    // "Connection: close" makes the peer's closing the end of the reply, which is what the read
    // loop below waits for.
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    QByteArray raw;
    const QDeadlineTimer deadline(30000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        raw += socket.readAll();
    }
    // Takes what was still buffered when the loop ended.
    raw += socket.readAll();

    const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.1 ") || headerEnd < 0) {
        reply.error = QStringLiteral("no HTTP reply: ") + QString::fromLatin1(raw.left(200));
        return reply;
    }
    const QList<QByteArray> lines = raw.left(headerEnd).split('\n');
    // "HTTP/1.1 " is nine characters, so mid(9, 3) of "HTTP/1.1 404 Not Found" is "404". Splitting
    // at '\n' leaves a '\r' on the lines, which trimmed() takes off the header values.
    reply.status = lines.first().mid(9, 3).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers += {lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()};
    }
    // Both nginx and the service answer with Content-Length here.
    reply.body = raw.mid(headerEnd + 4, reply.header("Content-Length").toInt());
    reply.json = QJsonDocument::fromJson(reply.body).object();
    return reply;
}

} // namespace orbek::test
