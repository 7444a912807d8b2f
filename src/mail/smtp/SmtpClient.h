#pragma once

#include "AppException.h"
#include "MailMessage.h"
#include "SaslMechanisms.h"
#include "SecretForms.h"
#include "SmtpReply.h"
#include "SmtpTrace.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QEventLoop;
class QHostAddress;
class QSslConfiguration;
class QSslSocket;

namespace orbek {

// Failure of the SMTP client; the message is what the user is shown.
class SmtpError : public AppException
{
public:
    using AppException::AppException;
};

// Connecting failed: name, refused, "Connect timed out.", greeting, HELO.
// serverReached(): a connection was made, so the server (or whatever
// answered on its port) was there; false when it was never reached.
class SmtpConnectError : public SmtpError
{
public:
    explicit SmtpConnectError(const QString &message, bool serverReached = false)
        : SmtpError(message), m_serverReached(serverReached)
    {}
    bool serverReached() const { return m_serverReached; }

private:
    bool m_serverReached;
};

// Sending failed on an open connection: a reply, the socket, TLS, a wait
// that ran out, or the user's cancel. The message is the server's reply
// text without its code (each line followed by CR LF) or the reason.
//
// What the server may hold of the mail, for a caller that could send it by
// another way:
// - contentStarted() false: nothing of the mail's content was handed to
//   the connection (a refused login, sender or recipient, DATA refused).
//   The server has no part of the mail; another way may take it over.
// - contentStarted() true: content went out after DATA's 354. Either the
//   final "." did not leave, or the server refused the mail in its reply
//   to it; either way the mail was not accepted, but the server holds part
//   or all of it, so another way does not take it over.
// - SmtpOutcomeUnknownError (below): the "." has left and no reply says
//   what became of the mail.
//
// mailRefusalCode(): the reply code with which the server refused the mail
// itself (MAIL FROM, RCPT TO, DATA or the final "."); 0 when something
// else ended the send (the login, TLS, the connection, a wait). A 5xx
// there is the server's last word on this mail.
class SmtpSendError : public SmtpError
{
public:
    explicit SmtpSendError(const QString &message, bool contentStarted = false, int mailRefusalCode = 0)
        : SmtpError(message), m_contentStarted(contentStarted), m_mailRefusalCode(mailRefusalCode)
    {}
    bool contentStarted() const { return m_contentStarted; }
    int mailRefusalCode() const { return m_mailRefusalCode; }

private:
    bool m_contentStarted;
    int m_mailRefusalCode;
};

// The whole mail and its final "." have left, and no complete reply came:
// the connection was lost, the reply could not be read, TLS failed, the
// wait ran out, or the user cancelled. The server may have taken the mail,
// so its fate is unknown: neither a second send nor another way may follow
// without asking the maker. The message is SmtpClient::outcomeUnknownText().
class SmtpOutcomeUnknownError : public SmtpSendError
{
public:
    explicit SmtpOutcomeUnknownError(const QString &message) : SmtpSendError(message, true) {}
};

// The client was asked to do something while an exchange was running.
class SmtpBusyError : public SmtpError
{
public:
    using SmtpError::SmtpError;
};

// How long each wait may last, after RFC 5321 section 4.5.3.2. Tests shorten
// them; zero or less means "no time at all", never "no limit".
struct SmtpTimeouts
{
    int connectMs = 120 * 1000;
    int greetingMs = 5 * 60 * 1000;
    int mailMs = 5 * 60 * 1000;
    int rcptMs = 5 * 60 * 1000;
    int dataMs = 2 * 60 * 1000;      // reply to DATA
    int dataBlockMs = 3 * 60 * 1000; // content going out without progress
    int dataEndMs = 10 * 60 * 1000;  // reply to the final "."
    int otherMs = 5 * 60 * 1000;     // EHLO, HELO, RSET, AUTH, STARTTLS, TLS handshake
    int cancelGraceMs = 5 * 1000;    // a cancel after the final ".": how long its reply is still awaited
};

struct SmtpSettings
{
    QString host;
    quint16 port = 25;
    QString username;
    // The password, or with secret == BearerToken the OAuth 2.0 access
    // token; kept in memory only for AUTH.
    QString password;
    // BearerToken: the login is XOAUTH2 (else OAUTHBEARER) and nothing
    // else, and there is always one: a server that offers neither gets no
    // mail, and `authenticate` does not count.
    SaslSecret secret = SaslSecret::Password;
    bool requireTls = false;
    bool implicitTls = false;            // TLS from the first byte (port 465)
    bool allowPlainTextPassword = false; // AUTH without TLS to a remote server
    bool authenticate = true;            // false: never AUTH, even when offered
    QString caFile;                      // CaFile's name, for messages only: it is not read again
    QByteArray caCertificates;           // CaFile's certificates (PEM), read with the account; empty: none
    QString heloName;                    // empty: the address literal of the connection's local end
};

// A synchronous SMTP client on Qt's sockets for the user-interface thread.
// Every wait runs a nested event loop that the socket's signals wake, so the
// program's windows are served while a mail goes out.
class SmtpClient : public QObject
{
    Q_OBJECT
public:
    explicit SmtpClient(QObject *parent = nullptr);
    ~SmtpClient() override;

    // The password (or token) it replaces is wiped; so is the last one when
    // the client goes. The caller drops its own copy.
    void setSettings(const SmtpSettings &settings);
    const SmtpSettings &settings() const { return m_settings; }
    void setTimeouts(const SmtpTimeouts &timeouts) { m_timeouts = timeouts; }
    const SmtpTimeouts &timeouts() const { return m_timeouts; }

    // Connects, reads the greeting (220) and greets with EHLO, falling back
    // to HELO. Throws SmtpConnectError; on a failure after the connection
    // was made "QUIT" is sent if possible and the connection closed.
    void connectToServer();
    // STARTTLS when offered (required with requireTls), RSET, AUTH (LOGIN,
    // else PLAIN), MAIL FROM, RCPT TO, DATA, the message, ".". An account
    // with a secret logs in: a server that offers no AUTH gets no mail,
    // unless `authenticate` is false.
    // Where the server offers PIPELINING, commands that RFC 2920 and RFC 4954
    // let go together leave in one write and their replies are read in
    // order. Throws SmtpSendError with the first reply that was not the
    // expected one (SmtpOutcomeUnknownError once the final "." has left);
    // the connection stays for disconnectFromServer().
    void send(const MailMessage &message);
    // As send() up to RCPT TO, then RSET instead of DATA: whether the server
    // would take the mail, without sending it.
    void checkEnvelope(const MailMessage &message);
    // Watches the exchanges from here on; nullptr: nobody.
    void setTrace(SmtpTrace *trace) { m_trace = trace; }
    // "QUIT" without waiting for its reply, close, forget the login. The
    // mail's fate is known before this runs, so a failed write of "QUIT" is
    // not reported; only a call while an exchange waits throws
    // (SmtpBusyError).
    void disconnectFromServer();

    // Ends the running wait at once as a send failure and closes the
    // connection. Does nothing when no exchange runs.
    void abort();
    // True while an exchange waits for the server: the only time other
    // handlers can run and reach this client.
    bool isBusy() const { return m_loop != nullptr; }
    bool isConnected() const;
    bool isEncrypted() const;
    bool authenticated() const { return m_authenticated; }
    QStringList authMechanisms() const { return m_authMechanisms; }
    bool pipelining() const { return m_pipelining; }

    // The EHLO name for a connection whose local end is `local`: its
    // address literal (RFC 5321 section 4.1.3), "[192.0.2.7]" or
    // "[IPv6:2001:db8::7]". Never the computer's name, which strict
    // servers refuse when it is not a full domain name and which would
    // tell every server the customer's computer name.
    static QString addressLiteral(const QHostAddress &local);

    // The text the user sees when abort() ends an exchange.
    static QString abortedText();
    // When the final "." has left and no complete reply came.
    static QString outcomeUnknownText();
    // When AUTH would send the password in clear to a remote server.
    static QString passwordNotSentText();
    // The same for an OAuth token.
    static QString tokenNotSentText();
    // What a second send is told while one runs.
    static QString busyText();
    // When the server wants a login by mechanisms the client does not speak.
    static QString noKnownMechanismText(const QStringList &offered);
    // When the account logs in with a password and the server offers no
    // AUTH at all.
    static QString noLoginOfferedText();
    // When the account logs in with a token and the server offers no bearer
    // mechanism (or no AUTH at all).
    static QString noBearerMechanismText(const QStringList &offered);
    // After the server's reply when it refuses a token: what the token's
    // owner must have been given.
    static QString tokenRefusedNote();

    // For tests: ignore the socket's "connected" so that the connect wait
    // runs out against a loopback listener.
    void setStallConnectForTest(bool stall) { m_stallConnect = stall; }
    // For tests: a server on loopback counts as remote, as a real one is.
    void setLoopbackIsRemoteForTest(bool remote) { m_loopbackIsRemote = remote; }

    static constexpr int MaxReplyLineLength = SmtpReplyReader::MaxLineLength;
    static constexpr int MaxReplyLines = SmtpReplyReader::MaxLines;
    static constexpr int ReadChunk = 8192;
    // A socket's write buffer in Qt keeps a block of 32 KiB for the next
    // write; the mail's content goes in pieces that fit it.
    static constexpr qsizetype ContentPiece = 4096;

private:
    enum class Phase { Connect, Send };
    enum class Goal { Deliver, CheckOnly };
    struct ExchangeScope;
    // One command of a group and the reply codes that let the send go on
    // (none: any reply will do).
    struct Command
    {
        Command(const QByteArray &line_, const QString &shown_, const QList<int> &expected_, int timeoutMs_,
                const char *challengeAnswer_ = nullptr, const QString &refusalNote_ = QString())
            : line(line_), shown(shown_), expected(expected_), timeoutMs(timeoutMs_), challengeAnswer(challengeAnswer_),
              refusalNote(refusalNote_)
        {}
        QByteArray line;
        QString shown; // for the trace
        QList<int> expected;
        int timeoutMs;
        // A bearer AUTH: its answer to an error challenge (334), after
        // which the server's final reply counts as this command's.
        const char *challengeAnswer;
        QString refusalNote;       // follows the reply's text when refused
        bool carriesLogin = false; // a line of AUTH: see scrubLogin()
    };

    static QString refusalText(const Command &c, const SmtpReply &reply);
    static int mailRefusalCode(const Command &c, const SmtpReply &reply);
    QSslSocket *createSocket();
    void resetSession();
    void closeSocket(bool graceful);
    bool scrubLogin(QSslSocket *socket, qint64 extent);
    // `mailRefusal`: the code of a reply that refused the mail itself.
    [[noreturn]] void fail(Phase phase, const QString &message, bool close, int mailRefusal = 0);
    void checkCommandArgument(const QString &argument, Phase phase);
    void writeCommand(const QByteArray &line, Phase phase, bool carriesLogin = false);
    SmtpReply command(const QByteArray &line, int timeoutMs, Phase phase);
    void exchange(const QList<Command> &group);
    SmtpReply answerErrorChallenge(const Command &c);
    [[noreturn]] void failCommand(const Command &c, const SmtpReply &reply);
    void traceReply(const QString &sent, const SmtpReply &reply);
    SmtpReply readReply(int timeoutMs, Phase phase);
    bool tryCompleteReply(SmtpReply &reply, Phase phase);
    void waitFor(const std::function<bool()> &done, int timeoutMs, Phase phase, const QString &timeoutText,
                 bool needConnected = true, bool restartOnProgress = false);
    void greet(Phase phase);
    void parseEhlo(const SmtpReply &reply);
    QSslConfiguration tlsConfiguration(Phase phase);
    void waitForEncryption(Phase phase);
    void startTls();
    void traceTls();
    void secureChannel();
    bool peerIsLoopback() const;
    const SaslMechanism *chooseMechanism();
    void rememberSentForms(const SaslStep &step);
    void run(const MailMessage &mail, Goal goal);
    QList<Command> envelope(const MailMessage &mail, bool eightBit);
    void sendContent(const MailMessage &mail, bool eightBit);
    [[noreturn]] void failOnReply(const SmtpReply &reply, Phase phase, bool refusesMail = false);
    void wake();

    SmtpSettings m_settings;
    SmtpTimeouts m_timeouts;
    QPointer<QSslSocket> m_socket;
    QEventLoop *m_loop = nullptr;
    bool m_aborted = false;
    bool m_progress = false;
    bool m_stallConnect = false;
    bool m_loopbackIsRemote = false;
    SmtpTrace *m_trace = nullptr;
    // The password or token in each form it is sent in: cut out of every
    // reply before it is shown or traced.
    SecretForms m_secretForms;
    // The final "." has left and its reply is awaited: a cancel no longer
    // cuts the connection at once.
    bool m_awaitingFinalReply = false;
    // The first byte of the mail's content was handed to the socket.
    bool m_contentStarted = false;
    // The running connect got a TCP connection (a failure after it is the
    // server's answer, not its absence).
    bool m_serverReached = false;
    // How far into the socket's write buffer lines that carry the login
    // reached; zero: none went on this connection.
    qint64 m_loginExtent = 0;

    // Session state, forgotten at every disconnect.
    bool m_authenticated = false;
    bool m_ehlo = false;
    bool m_startTlsOffered = false;
    bool m_eightBitMime = false;
    bool m_pipelining = false;
    QStringList m_authMechanisms;

    // What the server sent that is not yet taken as a reply.
    SmtpReplyReader m_replies;
    QString m_sslErrorText;
};

} // namespace orbek
