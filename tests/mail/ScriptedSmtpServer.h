#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace orbek::test {

// An SMTP server in the test's own process (loopback) that answers as a
// test tells it to, including in ways no real server would, and records
// what the client sent. It is served by the same event loop as the client.
class ScriptedSmtpServer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedSmtpServer(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }

    // Sent when a client connects; empty: nothing (a server that never answers).
    QByteArray greeting = "220 scripted.localhost ready\r\n";
    // Replies by command word (upper case: "EHLO", "MAIL", "RCPT" ...). A
    // reply is sent as given (it must end in CR LF); an empty one is never
    // sent. Missing words get the answers of a plain, willing server.
    QHash<QByteArray, QByteArray> replies;
    // After the reply to this command word the server closes the connection
    // ("DATA-END": after the final "." and the reply to it, if any).
    QByteArray closeAfter;
    // After its 354 to DATA the server reads nothing more: the client's
    // content stays in the connection's buffers.
    bool stallInData = false;
    // After "220" to STARTTLS: sent in answer to the client's TLS hello.
    QByteArray afterStartTls = "this is not TLS\r\n";
    // Replies to the two AUTH LOGIN answers (user name, password); the
    // password's reply also answers AUTH PLAIN with its initial response.
    QByteArray authUserReply = "334 UGFzc3dvcmQ6\r\n";
    QByteArray authPasswordReply = "235 2.7.0 Authentication successful\r\n";
    // Where authPasswordReply is a 334 to an AUTH with an initial response
    // (a bearer token's error challenge): the reply to the client's answer.
    QByteArray authChallengeFinalReply = "535 5.7.3 Authentication unsuccessful\r\n";

    // What the client sent: each command line without CR LF (AUTH answers
    // included, since tests check what went over the wire) and the DATA
    // content up to, not including, the final ".".
    QList<QByteArray> commands;
    // The same lines as they arrived: those that came in one piece (one
    // write of the client on loopback) together. Shows which commands a
    // pipelining client sent without waiting for replies.
    QList<QList<QByteArray>> arrivals;
    QByteArray data;
    bool dataComplete = false; // the final "." has arrived
    int connections = 0;
    bool clientClosed = false; // the client ended the connection

    // Scripts one failure of a test row: a command word gets the reply, with
    // pseudo-words: "AUTH-PASSWORD" (the reply to the AUTH LOGIN password or
    // to AUTH PLAIN), "CLOSE-<word>" (close the connection after that
    // command's reply) and "DROP-<word>" (close it instead of replying).
    void scriptFailure(const QByteArray &word, const QByteArray &reply)
    {
        if (word == "AUTH-PASSWORD")
            authPasswordReply = reply;
        else if (word.startsWith("CLOSE-"))
            closeAfter = word.mid(6);
        else if (word.startsWith("DROP-")) {
            closeAfter = word.mid(5);
            replies[closeAfter] = QByteArray();
        } else
            replies[word] = reply;
    }

    // Writes to the connected client now (a late reply, say).
    void sendRaw(const QByteArray &bytes) { reply(bytes); }
    // With stallInData: true once content has come after the 354 (it
    // waits, unread, in the connection).
    bool contentWaiting() const { return m_stalled && m_client && m_client->bytesAvailable() > 0; }
    // Cuts the connection at once (a reset), as a server that dies would.
    void dropClient()
    {
        if (m_client) {
            m_client->setProperty("serverClosing", true);
            m_client->abort();
        }
    }

    // Default EHLO reply of a plain server that offers AUTH LOGIN.
    static QByteArray defaultEhlo();

private:
    void onConnection();
    void onReadyRead();
    void handleLine(const QByteArray &line);
    void reply(const QByteArray &text);
    void closeConnection();

    enum class Mode { Command, AuthUser, AuthPassword, AuthChallenge, Data, StartTls };

    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_buffer;
    Mode m_mode = Mode::Command;
    bool m_stalled = false;
};

} // namespace orbek::test
