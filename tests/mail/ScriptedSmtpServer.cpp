#include "ScriptedSmtpServer.h"

#include <QHostAddress>
#include <QScopeGuard>

namespace orbek::test {

ScriptedSmtpServer::ScriptedSmtpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedSmtpServer::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QByteArray ScriptedSmtpServer::defaultEhlo()
{
    return "250-scripted.localhost\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n";
}

void ScriptedSmtpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++connections;
        m_client = socket;
        m_buffer.clear();
        m_mode = Mode::Command;
        m_stalled = false;
        connect(socket, &QTcpSocket::readyRead, this, &ScriptedSmtpServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (socket->property("serverClosing").toBool() == false)
                clientClosed = true;
        });
        if (!greeting.isEmpty())
            socket->write(greeting);
    }
}

void ScriptedSmtpServer::reply(const QByteArray &text)
{
    if (m_client && !text.isEmpty())
        m_client->write(text);
}

void ScriptedSmtpServer::onReadyRead()
{
    if (!m_client || m_stalled)
        return;
    m_buffer += m_client->readAll();
    if (m_mode == Mode::StartTls) {
        // The client's TLS hello: answer with what is not TLS.
        m_buffer.clear();
        reply(afterStartTls);
        return;
    }
    QList<QByteArray> arrived;
    auto record = qScopeGuard([&] {
        if (!arrived.isEmpty())
            arrivals.append(arrived);
    });
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n");
        if (end < 0)
            return;
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        if (m_mode != Mode::Data)
            arrived.append(line);
        handleLine(line);
        if (!m_client || m_mode == Mode::StartTls || m_stalled || m_client->property("serverClosing").toBool())
            return;
    }
}

void ScriptedSmtpServer::handleLine(const QByteArray &line)
{
    switch (m_mode) {
    case Mode::Data:
        if (line == ".") {
            dataComplete = true;
            m_mode = Mode::Command;
            reply(replies.value("DATA-END", "250 2.0.0 queued\r\n"));
            if (closeAfter == "DATA-END")
                closeConnection();
        } else {
            data += line + "\r\n";
        }
        return;
    case Mode::AuthUser:
        commands.append(line);
        m_mode = Mode::AuthPassword;
        reply(authUserReply);
        return;
    case Mode::AuthPassword:
        commands.append(line);
        m_mode = Mode::Command;
        reply(authPasswordReply);
        return;
    case Mode::AuthChallenge:
        commands.append(line);
        m_mode = Mode::Command;
        reply(authChallengeFinalReply);
        return;
    case Mode::StartTls:
    case Mode::Command: break;
    }

    commands.append(line);
    QByteArray word = line;
    for (char stop : {' ', ':'}) {
        const qsizetype at = word.indexOf(stop);
        if (at >= 0)
            word.truncate(at);
    }
    word = word.toUpper();
    QByteArray answer;
    if (replies.contains(word)) {
        answer = replies.value(word);
    } else if (word == "EHLO") {
        answer = defaultEhlo();
    } else if (word == "AUTH" && line.count(' ') >= 2) {
        answer = authPasswordReply; // the initial response carries the login
    } else if (word == "AUTH") {
        answer = "334 VXNlcm5hbWU6\r\n";
    } else if (word == "DATA") {
        answer = "354 End data with <CR><LF>.<CR><LF>\r\n";
    } else if (word == "QUIT") {
        answer = "221 Bye\r\n";
    } else if (word == "STARTTLS") {
        answer = "454 TLS not available\r\n";
    } else {
        answer = "250 OK\r\n";
    }
    reply(answer);

    const int code = answer.left(3).toInt();
    if (word == "AUTH" && code == 334 && line.toUpper() == "AUTH LOGIN")
        m_mode = Mode::AuthUser;
    else if (word == "AUTH" && code == 334 && line.count(' ') >= 2)
        m_mode = Mode::AuthChallenge;
    else if (word == "DATA" && code == 354)
        m_mode = Mode::Data;
    if (m_mode == Mode::Data && stallInData) {
        // Qt then stops reading once this much waits; the system's buffers
        // fill behind it.
        m_stalled = true;
        m_client->setReadBufferSize(4096);
        // A fixed receive buffer: left to grow, the system's may take tens
        // of megabytes on loopback before the client has to wait.
        m_client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    } else if (word == "STARTTLS" && code == 220)
        m_mode = Mode::StartTls;

    // After QUIT the server waits: it is the client that must close.
    if (!closeAfter.isEmpty() && word == closeAfter)
        closeConnection();
}

void ScriptedSmtpServer::closeConnection()
{
    m_client->setProperty("serverClosing", true);
    m_client->disconnectFromHost();
}

} // namespace orbek::test
