#include "GraphService.h"

#include "TokenService.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

namespace orbek::test {

namespace {

constexpr int ControlTimeoutMs = 20000;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

bool GraphService::start(const TokenService &tokens, const QString &mailboxName)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString cert = path(QStringLiteral("cert.pem"));
    const QString key = path(QStringLiteral("key.pem"));
    if (!MakeHostCertificate(cert, key, QStringLiteral("IP:127.0.0.1,DNS:") + hostName(), m_error))
        return false;
    QFile trust(caFile());
    const QByteArray tokenCa = readFile(tokens.caFile());
    if (tokenCa.isEmpty() || !trust.open(QIODevice::WriteOnly) || trust.write(readFile(cert) + tokenCa) < 0) {
        m_error = QStringLiteral("cannot write ") + caFile();
        return false;
    }
    trust.close();
    const QStringList args{QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/graph/graph-service.py"),
                           QStringLiteral("--mailbox"),
                           mailboxName,
                           QStringLiteral("--signing-key-file"),
                           HostPath(tokens.signingKeyFile()),
                           QStringLiteral("--tls-cert"),
                           HostPath(cert),
                           QStringLiteral("--tls-key"),
                           HostPath(key),
                           QStringLiteral("--store"),
                           HostPath(path(QStringLiteral("messages"))),
                           QStringLiteral("--log"),
                           HostPath(path(QStringLiteral("service.log")))};
    m_port = m_server.startListening(QStringLiteral("python3"), args, m_error);
    return m_port != 0;
}

QUrl GraphService::url() const
{
    return QUrl(QStringLiteral("https://%1:%2").arg(hostName()).arg(m_port));
}

QUrl GraphService::loopbackUrl() const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port));
}

QString GraphService::caFile() const
{
    return path(QStringLiteral("ca.pem"));
}

// One request on a connection of its own, straight to the service: the
// control request is no part of what a test's client sends or a proxy sees.
bool GraphService::setFaults(const QStringList &kinds)
{
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration tls = socket.sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(caFile(), QSsl::Pem));
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForEncrypted(ControlTimeoutMs)) {
        m_error = QStringLiteral("control request: ") + socket.errorString();
        return false;
    }
    const QByteArray body = kinds.join(QLatin1Char('\n')).toUtf8();
    socket.write("POST /control/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray reply;
    while (socket.waitForReadyRead(ControlTimeoutMs))
        reply += socket.readAll();
    reply += socket.readAll();
    if (!reply.startsWith("HTTP/1.1 204 ")) {
        m_error = QStringLiteral("control request refused: ") + QString::fromUtf8(reply);
        return false;
    }
    return true;
}

QList<QByteArray> GraphService::messages() const
{
    const QDir dir(path(QStringLiteral("messages")));
    QList<QByteArray> result;
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        result.append(readFile(dir.filePath(name)));
    return result;
}

QStringList GraphService::log() const
{
    return QString::fromUtf8(readFile(path(QStringLiteral("service.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace orbek::test
