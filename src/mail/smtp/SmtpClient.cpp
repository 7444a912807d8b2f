#include "SmtpClient.h"

#include "MailRoad.h"
#include "SaslMechanisms.h"
#include "SecretWipe.h"
#include "TrustedCertificates.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace orbek {

namespace {

QString durationText(int ms)
{
    if (ms >= 1000 && ms % 1000 == 0)
        return QStringLiteral("%1 saniye").arg(ms / 1000);
    return QStringLiteral("%1 milisaniye").arg(ms);
}

QString replyTimeoutText(int ms)
{
    return QStringLiteral("Sunucu %1 içinde yanıt vermedi").arg(durationText(ms));
}

QString lostText(QAbstractSocket *socket)
{
    if (socket && socket->error() != QAbstractSocket::UnknownSocketError && !socket->errorString().isEmpty())
        return socket->errorString();
    return QStringLiteral("Sunucu bağlantıyı kapattı");
}

} // namespace

// One exchange (connect or send). A handler that runs while it waits may
// not start another on the same client; a cancel counts for this one only.
struct SmtpClient::ExchangeScope
{
    explicit ExchangeScope(SmtpClient *client) : c(client)
    {
        if (c->isBusy())
            throw SmtpBusyError(busyText());
        c->m_aborted = false;
        c->m_contentStarted = false;
    }
    ~ExchangeScope()
    {
        c->m_aborted = false;
        c->m_awaitingFinalReply = false;
        c->m_contentStarted = false;
    }
    SmtpClient *c;
};

QString SmtpClient::busyText()
{
    return SendBusyText();
}

SmtpClient::SmtpClient(QObject *parent) : QObject(parent) {}

SmtpClient::~SmtpClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket.data();
    }
    WipeSecret(m_settings.password);
}

void SmtpClient::setSettings(const SmtpSettings &settings)
{
    WipeSecret(m_settings.password);
    m_settings = settings;
    m_secretForms.clear();
    m_secretForms.addSecret(m_settings.password);
}

QString SmtpClient::abortedText()
{
    return SendAbortedText();
}

bool SmtpClient::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool SmtpClient::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void SmtpClient::resetSession()
{
    m_authenticated = false;
    m_ehlo = false;
    m_startTlsOffered = false;
    m_eightBitMime = false;
    m_pipelining = false;
    m_authMechanisms.clear();
    m_replies.clear();
}

void SmtpClient::wake()
{
    if (m_loop)
        m_loop->quit();
}

// Drops the socket. A graceful close lets what was written (the QUIT) go
// out first; the socket deletes itself once closed, and is cut off if the
// peer never lets it finish.
void SmtpClient::closeSocket(bool graceful)
{
    resetSession();
    QSslSocket *socket = m_socket.data();
    m_socket.clear();
    const qint64 loginExtent = std::exchange(m_loginExtent, 0);
    if (!socket)
        return;
    socket->disconnect(this);
    if (loginExtent > 0 && scrubLogin(socket, loginExtent))
        graceful = false; // the zeros must not be sent
    if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(10000, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        return;
    }
    socket->abort();
    socket->deleteLater();
}

// Qt keeps a login line in its write buffer after the line has left: the
// buffer keeps its block for the next write, which overwrites it from the
// start, and frees it unwiped when the socket goes. A session that ends
// without a longer write after the login (an account check, a refusal)
// would leave the line in freed memory. So the block is overwritten with
// zeros as far as the login lines reached, and the socket is then cut off
// so that they are never sent. Only an empty buffer starts at the block's
// start; with bytes still waiting nothing is written here.
bool SmtpClient::scrubLogin(QSslSocket *socket, qint64 extent)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() != 0
        || socket->encryptedBytesToWrite() != 0)
        return false;
    const QByteArray zeros(extent, '\0');
    return socket->write(zeros.constData(), zeros.size()) == zeros.size();
}

// Once the final "." has left, whatever ends the wait for its reply (a
// lost connection, a reply that cannot be read, TLS, time, a cancel)
// leaves the mail's fate unknown: the server may have taken it.
void SmtpClient::fail(Phase phase, const QString &message, bool close, int mailRefusal)
{
    if (close)
        closeSocket(false);
    // The message may quote the server, which may quote the login.
    const QString shown = m_secretForms.cut(message);
    if (phase == Phase::Connect)
        throw SmtpConnectError(shown, m_serverReached);
    if (m_awaitingFinalReply)
        throw SmtpOutcomeUnknownError(outcomeUnknownText());
    throw SmtpSendError(shown, m_contentStarted, mailRefusal);
}

void SmtpClient::failOnReply(const SmtpReply &reply, Phase phase, bool refusesMail)
{
    // 421: the server is closing the channel; nothing more may be sent.
    fail(phase, reply.text(), reply.code == 421, refusesMail ? reply.code : 0);
}

void SmtpClient::waitFor(const std::function<bool()> &done, int timeoutMs, Phase phase, const QString &timeoutText,
                         bool needConnected, bool restartOnProgress)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QEventLoop *outer = m_loop;
    m_loop = &loop;
    auto restore = qScopeGuard([&] { m_loop = outer; });

    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceCancel;
    for (;;) {
        // A cancel is a send failure in either phase: the caller tells it
        // from a connect that failed.
        if (m_aborted && !m_awaitingFinalReply)
            fail(Phase::Send, abortedText(), true);
        if (done())
            return;
        if (needConnected && !isConnected())
            fail(phase, lostText(m_socket), true);
        if (restartOnProgress && m_progress)
            clock.restart();
        m_progress = false;
        qint64 left = qint64(timeoutMs) - clock.elapsed();
        if (m_aborted) {
            // After the final "." the server may have the mail already: a
            // cancel waits a little longer for its word rather than leave
            // the customer to send the order twice.
            if (!sinceCancel.isValid())
                sinceCancel.start();
            const qint64 graceLeft = qint64(m_timeouts.cancelGraceMs) - sinceCancel.elapsed();
            if (graceLeft <= 0)
                fail(phase, outcomeUnknownText(), true);
            left = std::min(left, graceLeft);
        }
        if (left <= 0)
            fail(phase, timeoutText, true);
        timer.start(int(left));
        // -1: the application is quitting and no event loop may run any
        // more; waiting on would only spin until the time is up.
        if (loop.exec() == -1)
            fail(phase, QStringLiteral("Gönderim yarıda kaldı: program kapanıyor"), true);
    }
}

void SmtpClient::checkCommandArgument(const QString &argument, Phase phase)
{
    for (QChar c : argument) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            fail(phase,
                 QStringLiteral("Adreste ya da komutta geçersiz karakter var (satır sonu ya da denetim karakteri)"),
                 false);
    }
}

void SmtpClient::writeCommand(const QByteArray &line, Phase phase, bool carriesLogin)
{
    if (!isConnected())
        fail(phase, lostText(m_socket), true);
    // The line may carry a login: the copy made here is wiped once written.
    // Qt copies what it is given by pointer into its write buffer (a
    // QByteArray of 4 KiB or more it would keep, shared, until sent), so
    // this copy is the program's alone and wiped at once.
    QByteArray bytes;
    bytes.reserve(line.size() + 2);
    bytes += line;
    bytes += "\r\n";
    const qint64 pending = m_socket->bytesToWrite();
    const bool written = m_socket->write(bytes.constData(), bytes.size()) >= 0;
    if (written && carriesLogin)
        m_loginExtent = std::max(m_loginExtent, pending + bytes.size());
    WipeSecret(bytes);
    if (!written)
        fail(phase, lostText(m_socket), true);
}

bool SmtpClient::tryCompleteReply(SmtpReply &reply, Phase phase)
{
    for (;;) {
        switch (m_replies.next(reply)) {
        case SmtpReplyReader::Result::Complete: return true;
        case SmtpReplyReader::Result::Malformed: fail(phase, m_replies.error(), true);
        case SmtpReplyReader::Result::NeedMore: break;
        }
        // Qt holds at most ReadChunk unread; the reader takes it in pieces.
        if (!m_socket || m_socket->bytesAvailable() <= 0)
            return false;
        m_replies.append(m_socket->read(ReadChunk));
    }
}

SmtpReply SmtpClient::readReply(int timeoutMs, Phase phase)
{
    SmtpReply reply;
    waitFor([&] { return tryCompleteReply(reply, phase); }, timeoutMs, phase, replyTimeoutText(timeoutMs));
    if (reply.code == 421)
        failOnReply(reply, phase);
    return reply;
}

SmtpReply SmtpClient::command(const QByteArray &line, int timeoutMs, Phase phase)
{
    writeCommand(line, phase);
    return readReply(timeoutMs, phase);
}

void SmtpClient::parseEhlo(const SmtpReply &reply)
{
    m_authMechanisms.clear();
    m_startTlsOffered = false;
    m_eightBitMime = false;
    m_pipelining = false;
    for (const QString &line : reply.lines) {
        const QString upper = line.trimmed().toUpper();
        if (upper.startsWith(QLatin1String("AUTH ")) || upper.startsWith(QLatin1String("AUTH="))) {
            QString words = upper.mid(5);
            words.replace(QLatin1Char('='), QLatin1Char(' '));
            for (const QString &name : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (!m_authMechanisms.contains(name))
                    m_authMechanisms.append(name);
            }
        }
        const QString keyword = upper.section(QLatin1Char(' '), 0, 0);
        if (keyword == QLatin1String("STARTTLS"))
            m_startTlsOffered = true;
        if (keyword == QLatin1String("8BITMIME"))
            m_eightBitMime = true;
        if (keyword == QLatin1String("PIPELINING"))
            m_pipelining = true;
    }
}

QString SmtpClient::addressLiteral(const QHostAddress &local)
{
    bool mapped = false;
    const quint32 v4 = local.toIPv4Address(&mapped);
    if (mapped)
        return QLatin1Char('[') + QHostAddress(v4).toString() + QLatin1Char(']');
    if (local.protocol() == QAbstractSocket::IPv6Protocol) {
        // A zone ("%eth0") means something only on this computer.
        QHostAddress address(local);
        address.setScopeId(QString());
        return QStringLiteral("[IPv6:") + address.toString() + QLatin1Char(']');
    }
    // No address known (the socket went away): the literal of no host in
    // particular, which every server parses.
    return QStringLiteral("[127.0.0.1]");
}

void SmtpClient::greet(Phase phase)
{
    const QString name = !m_settings.heloName.isEmpty()
                             ? m_settings.heloName
                             : addressLiteral(m_socket ? m_socket->localAddress() : QHostAddress());
    checkCommandArgument(name, phase);
    SmtpReply reply = command("EHLO " + name.toUtf8(), m_timeouts.otherMs, phase);
    traceReply(QStringLiteral("EHLO ") + name, reply);
    if (reply.code == 250) {
        m_ehlo = true;
        parseEhlo(reply);
        return;
    }
    m_ehlo = false;
    m_authMechanisms.clear();
    m_startTlsOffered = false;
    m_eightBitMime = false;
    m_pipelining = false;
    reply = command("HELO " + name.toUtf8(), m_timeouts.otherMs, phase);
    traceReply(QStringLiteral("HELO ") + name, reply);
    if (reply.code != 250)
        failOnReply(reply, phase);
}

// A new socket whose every event wakes the running wait.
QSslSocket *SmtpClient::createSocket()
{
    auto *socket = new QSslSocket(this);
    // Straight to the mail server, whatever proxy the system names: an HTTP
    // proxy seldom lets SMTP through, and it would see the part of the
    // exchange that goes before STARTTLS.
    socket->setProxy(QNetworkProxy::NoProxy);
    // Qt keeps at most this much unread; the reply reader takes it in
    // pieces and never holds more than one line beyond a reply.
    socket->setReadBufferSize(ReadChunk);
    connect(socket, &QIODevice::readyRead, this, &SmtpClient::wake);
    connect(socket, &QAbstractSocket::connected, this, &SmtpClient::wake);
    connect(socket, &QAbstractSocket::disconnected, this, &SmtpClient::wake);
    connect(socket, &QAbstractSocket::errorOccurred, this, &SmtpClient::wake);
    connect(socket, &QAbstractSocket::stateChanged, this, &SmtpClient::wake);
    connect(socket, &QSslSocket::encrypted, this, &SmtpClient::wake);
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        m_progress = true;
        wake();
    });
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this] {
        m_progress = true;
        wake();
    });
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &e : errors)
            texts.append(e.errorString());
        m_sslErrorText = texts.join(QLatin1String("; "));
        wake();
    });
    return socket;
}

void SmtpClient::connectToServer()
{
    ExchangeScope exchange(this);
    closeSocket(false);
    m_serverReached = false;

    m_socket = createSocket();
    if (m_settings.implicitTls) {
        // TLS from the first byte: the greeting already comes inside it.
        m_socket->setSslConfiguration(tlsConfiguration(Phase::Connect));
        m_sslErrorText.clear();
        m_socket->connectToHostEncrypted(m_settings.host, m_settings.port);
    } else {
        m_socket->connectToHost(m_settings.host, m_settings.port);
    }
    waitFor(
        [this] {
            if (!m_socket)
                fail(Phase::Connect, QStringLiteral("Bağlantı kurulamadı"), true);
            if (m_socket->state() == QAbstractSocket::ConnectedState && !m_stallConnect)
                return true;
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                fail(Phase::Connect, lostText(m_socket), true);
            return false;
        },
        m_timeouts.connectMs, Phase::Connect, QStringLiteral("Connect timed out."), false);
    m_serverReached = true;
    if (m_settings.implicitTls) {
        waitForEncryption(Phase::Connect);
        traceTls();
    }

    try {
        const SmtpReply greeting = readReply(m_timeouts.greetingMs, Phase::Connect);
        traceReply(QString(), greeting);
        if (greeting.code != 220)
            failOnReply(greeting, Phase::Connect);
        greet(Phase::Connect);
    } catch (const SmtpConnectError &) {
        if (isConnected()) {
            m_socket->write("QUIT\r\n");
            m_socket->flush();
            closeSocket(true);
        } else {
            closeSocket(false);
        }
        throw;
    }
}

// The server's certificate is verified against the system's trust store
// and CaFile, for its host name.
QSslConfiguration SmtpClient::tlsConfiguration(Phase phase)
{
    if (!QSslSocket::supportsSsl())
        fail(phase, QStringLiteral("Şifreli bağlantı kurulamadı: bu sistemde TLS desteği yok"), true);
    const std::optional<QSslConfiguration> config = VerifyingTlsConfiguration(m_settings.caCertificates);
    if (!config)
        fail(phase, QStringLiteral("Şifreli bağlantı kurulamadı: ") + CaFileWithoutCertificatesText(m_settings.caFile),
             true);
    return *config;
}

void SmtpClient::waitForEncryption(Phase phase)
{
    waitFor(
        [this, phase] {
            if (m_socket && m_socket->isEncrypted())
                return true;
            if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState
                || m_socket->error() == QAbstractSocket::SslHandshakeFailedError) {
                QString reason = m_sslErrorText;
                if (reason.isEmpty())
                    reason = lostText(m_socket);
                fail(phase, QStringLiteral("Şifreli bağlantı kurulamadı: ") + reason, true);
            }
            return false;
        },
        m_timeouts.otherMs, phase,
        QStringLiteral("Şifreli bağlantı kurulamadı: sunucu %1 içinde yanıt vermedi")
            .arg(durationText(m_timeouts.otherMs)),
        false);
}

void SmtpClient::startTls()
{
    const SmtpReply reply = command("STARTTLS", m_timeouts.otherMs, Phase::Send);
    traceReply(QStringLiteral("STARTTLS"), reply);
    if (reply.code != 220)
        failOnReply(reply, Phase::Send);
    // Whatever came in plain text after the go-ahead was not protected and
    // must not be taken as the server's words after the handshake.
    if (m_replies.pendingBytes() > 0 || m_socket->bytesAvailable() > 0)
        fail(Phase::Send,
             QStringLiteral("Şifreli bağlantı kurulamadı: sunucu STARTTLS yanıtından sonra şifresiz veri gönderdi"),
             true);
    m_socket->setSslConfiguration(tlsConfiguration(Phase::Send));
    m_sslErrorText.clear();
    m_socket->startClientEncryption();
    waitForEncryption(Phase::Send);
    traceTls();

    // What the server offered before the handshake no longer counts.
    m_authMechanisms.clear();
    m_startTlsOffered = false;
    m_eightBitMime = false;
    m_pipelining = false;
    greet(Phase::Send);
}

void SmtpClient::traceTls()
{
    if (!m_trace || !m_socket)
        return;
    SmtpTlsDetails details;
    switch (m_socket->sessionProtocol()) {
    case QSsl::TlsV1_3: details.protocol = QStringLiteral("TLS 1.3"); break;
    case QSsl::TlsV1_2: details.protocol = QStringLiteral("TLS 1.2"); break;
    default: details.protocol = QStringLiteral("TLS (eski bir sürüm)"); break;
    }
    details.cipher = m_socket->sessionCipher().name();
    const QSslCertificate certificate = m_socket->peerCertificate();
    details.subject = certificate.subjectDisplayName();
    details.issuer = certificate.issuerDisplayName();
    details.expiry = certificate.expiryDate();
    details.verifiedFor = m_socket->peerVerifyName().isEmpty() ? m_settings.host : m_socket->peerVerifyName();
    m_trace->encrypted(details);
}

void SmtpClient::traceReply(const QString &sent, const SmtpReply &reply)
{
    if (!m_trace)
        return;
    SmtpReply shown = reply;
    for (QString &line : shown.lines)
        line = m_secretForms.cut(line);
    m_trace->exchanged(sent, shown);
}

// Sends a group of commands and reads their replies in order: in one
// write where the server offers PIPELINING, else one at a time. Every
// reply of a group is read (RFC 2920 section 3.1), and the first one that
// is not expected is the failure the user sees: a refused RCPT, not the
// "no valid recipients" of the DATA after it.
void SmtpClient::exchange(const QList<Command> &group)
{
    const bool together = m_pipelining && group.size() > 1;
    if (together) {
        QByteArray lines;
        bool login = false;
        for (const Command &c : group) {
            if (!lines.isEmpty())
                lines += "\r\n";
            lines += c.line;
            login = login || c.carriesLogin;
        }
        writeCommand(lines, Phase::Send, login);
        WipeSecret(lines);
    }
    std::optional<SmtpReply> failed;
    const Command *failedCommand = nullptr;
    for (const Command &c : group) {
        if (!together)
            writeCommand(c.line, Phase::Send, c.carriesLogin);
        SmtpReply reply;
        try {
            reply = readReply(c.timeoutMs, Phase::Send);
        } catch (const SmtpSendError &) {
            // The server may close after a refusal; its refusal says more.
            if (!failed || m_aborted)
                throw;
            fail(Phase::Send, refusalText(*failedCommand, *failed), true, mailRefusalCode(*failedCommand, *failed));
        }
        traceReply(c.shown, reply);
        if (reply.code == 334 && c.challengeAnswer && !failed)
            reply = answerErrorChallenge(c);
        if (failed) {
            // DATA taken although an earlier command failed: leave without
            // the final ".", so that nothing is delivered.
            if (reply.code == 354)
                fail(Phase::Send, refusalText(*failedCommand, *failed), true, mailRefusalCode(*failedCommand, *failed));
            continue;
        }
        if (!c.expected.isEmpty() && !c.expected.contains(reply.code)) {
            if (!together)
                failCommand(c, reply);
            failed = reply;
            failedCommand = &c;
        }
    }
    if (failed)
        failCommand(*failedCommand, *failed);
}

// A bearer token refused: the server's 334 carries its error (base64 JSON,
// for a person reading the trace), the client answers as its mechanism
// says, and the final reply (535 and the like) is what the user sees. The
// command is the last of its group, so nothing else is in flight.
SmtpReply SmtpClient::answerErrorChallenge(const Command &c)
{
    writeCommand(QByteArray(c.challengeAnswer), Phase::Send);
    const SmtpReply final = readReply(c.timeoutMs, Phase::Send);
    traceReply(QStringLiteral("(hata ayrıntısına yanıt: %1)")
                   .arg(*c.challengeAnswer ? QString::fromLatin1(c.challengeAnswer) : QStringLiteral("boş satır")),
               final);
    return final;
}

void SmtpClient::failCommand(const Command &c, const SmtpReply &reply)
{
    fail(Phase::Send, refusalText(c, reply), reply.code == 421, mailRefusalCode(c, reply));
}

// The envelope and DATA are about this mail; RSET and the login are not.
int SmtpClient::mailRefusalCode(const Command &c, const SmtpReply &reply)
{
    const bool aboutTheMail = c.line.startsWith("MAIL FROM:") || c.line.startsWith("RCPT TO:") || c.line == "DATA";
    return aboutTheMail ? reply.code : 0;
}

// The reply's text, and the command's note where the server refused the
// credentials themselves (535): a busy or failing server (454, 421) is no
// reason to go and change the app's permissions.
QString SmtpClient::refusalText(const Command &c, const SmtpReply &reply)
{
    return reply.code == 535 ? reply.text() + c.refusalNote : reply.text();
}

// STARTTLS when offered; a server without it is refused when TLS is required.
void SmtpClient::secureChannel()
{
    if (m_startTlsOffered && !isEncrypted())
        startTls();
    else if (m_settings.requireTls && !isEncrypted())
        fail(Phase::Send,
             QStringLiteral(
                 "Sunucu şifreli bağlantı (STARTTLS) sunmuyor; hesap ayarları şifreli bağlantı istiyor (RequireTls)"),
             false);
}

// The mechanism to log in with; nullptr when the mail goes without a login
// (Authenticate=false, or an account without a password at a server that
// offers no AUTH). An account with a secret never sends without its login:
// a server that offers no AUTH, or only mechanisms the client does not
// speak, is not sent the mail. Anyone on the path can strip the AUTH and
// STARTTLS offers from the EHLO reply and then take the mail in clear.
const SaslMechanism *SmtpClient::chooseMechanism()
{
    const bool bearer = m_settings.secret == SaslSecret::BearerToken;
    if (m_authenticated)
        return nullptr;
    if (!bearer && !m_settings.authenticate)
        return nullptr;
    if (!bearer && m_authMechanisms.isEmpty()) {
        if (m_settings.password.isEmpty())
            return nullptr;
        fail(Phase::Send, noLoginOfferedText(), false);
    }
    const SaslMechanism *mechanism = ChooseSaslMechanism(m_authMechanisms, m_settings.secret);
    if (!mechanism)
        fail(Phase::Send, bearer ? noBearerMechanismText(m_authMechanisms) : noKnownMechanismText(m_authMechanisms),
             false);
    // The password leaves only inside TLS, or to this very computer.
    if (!isEncrypted() && !peerIsLoopback() && !m_settings.allowPlainTextPassword)
        fail(Phase::Send, bearer ? tokenNotSentText() : passwordNotSentText(), false);
    return mechanism;
}

// A login line carries the secret as the server gets it: the whole line,
// and its payload (the base64 after the last blank), which a server would
// quote alone.
void SmtpClient::rememberSentForms(const SaslStep &step)
{
    if (step.shown == QLatin1String(step.line))
        return;
    const QByteArrayView line(step.line);
    m_secretForms.addSent(line);
    m_secretForms.addSent(line.sliced(line.lastIndexOf(' ') + 1));
}

void SmtpClient::send(const MailMessage &message)
{
    ExchangeScope exchange(this);
    run(message, Goal::Deliver);
}

void SmtpClient::checkEnvelope(const MailMessage &message)
{
    ExchangeScope exchange(this);
    run(message, Goal::CheckOnly);
}

// RSET (any reply will do), the login, the envelope and DATA. AUTH that
// takes more than one round trip ends its group (RFC 4954 section 4).
// Round trips after EHLO: with PIPELINING, PLAIN and no login take two
// (the group, the final "."), LOGIN five.
void SmtpClient::run(const MailMessage &message, Goal goal)
{
    // The message may be changed by other handlers while this waits: send
    // what it was at the start.
    const MailMessage mail = message;
    if (!isConnected())
        fail(Phase::Send, QStringLiteral("Sunucuya bağlı değil"), true);
    secureChannel();

    // The login's lines are wiped when this ends, however it ends. The
    // groups share them and are declared after them, so they have let go
    // by then and the wipe reaches the one copy.
    QList<SaslStep> steps;
    auto wipe = qScopeGuard([&steps] {
        for (SaslStep &step : steps)
            WipeSecret(step.line);
    });
    QList<Command> group{{"RSET", QStringLiteral("RSET"), {}, m_timeouts.otherMs}};
    bool loginInGroup = false;
    if (const SaslMechanism *mechanism = chooseMechanism()) {
        if (m_trace)
            m_trace->authenticating(QLatin1String(mechanism->name));
        steps = mechanism->steps(m_settings.username, m_settings.password);
        for (const SaslStep &step : steps)
            rememberSentForms(step);
        const QString note = mechanism->secret == SaslSecret::BearerToken ? tokenRefusedNote() : QString();
        for (qsizetype i = 0; i < steps.size(); ++i) {
            Command login{steps[i].line,
                          steps[i].shown,
                          {steps[i].expectedCode},
                          m_timeouts.otherMs,
                          mechanism->errorChallengeAnswer,
                          note};
            login.carriesLogin = true;
            group << login;
            loginInGroup = i + 1 == steps.size() && mechanism->joinsPipelinedGroup;
            if (!loginInGroup) {
                exchange(group);
                group.clear();
            }
        }
        m_authenticated = !loginInGroup;
    }

    const bool eightBit = m_ehlo && m_eightBitMime && mail.bodyFitsEightBit();
    group << envelope(mail, eightBit);
    if (goal == Goal::Deliver)
        group << Command{"DATA", QStringLiteral("DATA"), {354}, m_timeouts.dataMs};
    else
        group << Command{"RSET", QStringLiteral("RSET"), {}, m_timeouts.otherMs};
    exchange(group);
    if (loginInGroup)
        m_authenticated = true;
    if (goal == Goal::Deliver)
        sendContent(mail, eightBit);
}

// MAIL FROM and a RCPT TO for every recipient, Cc and Bcc.
QList<SmtpClient::Command> SmtpClient::envelope(const MailMessage &mail, bool eightBit)
{
    checkCommandArgument(mail.from.address, Phase::Send);
    QByteArray mailFrom = "MAIL FROM:<" + mail.from.address.toUtf8() + ">";
    if (eightBit)
        mailFrom += " BODY=8BITMIME";
    QList<Command> commands{{mailFrom, QString::fromUtf8(mailFrom), {250}, m_timeouts.mailMs}};

    QList<MailAddress> all = mail.recipients;
    all += mail.ccList;
    all += mail.bccList;
    for (const MailAddress &rcpt : all) {
        checkCommandArgument(rcpt.address, Phase::Send);
        const QByteArray line = "RCPT TO:<" + rcpt.address.toUtf8() + ">";
        commands << Command{line, QString::fromUtf8(line), {250, 251}, m_timeouts.rcptMs};
    }
    return commands;
}

// After DATA's 354: the message dot-stuffed, the final "." and its reply.
void SmtpClient::sendContent(const MailMessage &mail, bool eightBit)
{
    const QByteArray content =
        MailMessage::dotStuff(mail.toWire(eightBit ? BodyEncoding::EightBit : BodyEncoding::QuotedPrintable)) + ".\r\n";
    // In pieces that fit the block Qt keeps for its write buffer: one
    // larger write would make it take a new block and free the old one,
    // with the login lines still in it, unwiped (see scrubLogin). The
    // pieces fill the block from its start instead.
    for (qsizetype at = 0; at < content.size(); at += ContentPiece) {
        if (m_socket->write(content.constData() + at, std::min(ContentPiece, content.size() - at)) < 0)
            fail(Phase::Send, lostText(m_socket), true);
        m_contentStarted = true;
    }
    waitFor([this] { return m_socket && m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0; },
            m_timeouts.dataBlockMs, Phase::Send,
            QStringLiteral("Sunucu %1 içinde veri kabul etmedi").arg(durationText(m_timeouts.dataBlockMs)), true, true);

    // The final "." has left: from here on the server may have the mail,
    // and a reply that does not come leaves its fate unknown.
    m_awaitingFinalReply = true;
    SmtpReply dotReply;
    waitFor([&] { return tryCompleteReply(dotReply, Phase::Send); }, m_timeouts.dataEndMs, Phase::Send,
            outcomeUnknownText());
    m_awaitingFinalReply = false;
    traceReply(QStringLiteral("."), dotReply);
    if (dotReply.code != 250)
        failOnReply(dotReply, Phase::Send, true);
}

void SmtpClient::disconnectFromServer()
{
    if (isBusy())
        throw SmtpBusyError(busyText());
    if (isConnected()) {
        // The reply to QUIT is not awaited; a write that fails here changes
        // nothing about the mail, which was accepted or refused already.
        m_socket->write("QUIT\r\n");
        // Hand it to the system now: left in the buffer it would go only
        // when the event loop next runs, inside whatever box comes next.
        m_socket->flush();
        closeSocket(true);
    } else {
        closeSocket(false);
    }
}

void SmtpClient::abort()
{
    if (!isBusy())
        return;
    m_aborted = true;
    // Before the final "." has left, nothing can have been accepted: cut
    // the connection. After it, the reply is still awaited (briefly).
    if (m_socket && !m_awaitingFinalReply)
        m_socket->abort();
    wake();
}

QString SmtpClient::outcomeUnknownText()
{
    return OutcomeUnknownText();
}

QString SmtpClient::noKnownMechanismText(const QStringList &offered)
{
    return QStringLiteral("Sunucu giriş istiyor ama bu programın bildiği bir giriş yöntemi sunmuyor (sunulan: %1; "
                          "bilinenler: %2). Posta girişsiz gönderilmedi")
        .arg(offered.join(QStringLiteral(", ")), SaslMechanismNames(SaslSecret::Password));
}

QString SmtpClient::noLoginOfferedText()
{
    return QStringLiteral("Sunucu giriş (AUTH) sunmuyor ama hesap giriş yapılarak gönderilmesini istiyor. Sunucu "
                          "postayı girişsiz kabul ediyorsa hesap dosyasında [MailAccount] Authenticate=false "
                          "yazılabilir. Posta girişsiz gönderilmedi");
}

QString SmtpClient::noBearerMechanismText(const QStringList &offered)
{
    return QStringLiteral("Sunucu XOAUTH2 ile giriş sunmuyor (sunulan: %1). Hesap OAuth oturum anahtarıyla giriş "
                          "istiyor (OAuthTokenUrl); parolayla ya da girişsiz gönderilmez. Posta gönderilmedi")
        .arg(offered.isEmpty() ? QStringLiteral("hiçbir giriş yöntemi") : offered.join(QStringLiteral(", ")));
}

QString SmtpClient::tokenRefusedNote()
{
    return QStringLiteral("Sunucu oturum anahtarını kabul etmedi. Uygulama kaydının SMTP.SendAsApp iznine (yönetici "
                          "onayıyla) sahip olduğunu ve posta kutusuna erişim verildiğini denetleyin");
}

QString SmtpClient::passwordNotSentText()
{
    return QStringLiteral("Parola gönderilmedi: sunucuyla bağlantı şifreli değil (sunucu TLS sunmuyor) ve parola "
                          "açık metin olarak gönderilmez. Sunucunun TLS desteği yoksa hesap dosyasında [MailAccount] "
                          "AllowPlainTextPassword=true ile buna izin verilebilir");
}

QString SmtpClient::tokenNotSentText()
{
    return QStringLiteral("Oturum anahtarı gönderilmedi: sunucuyla bağlantı şifreli değil (sunucu TLS sunmuyor) ve "
                          "oturum anahtarı açık metin olarak gönderilmez. Sunucunun TLS desteği yoksa hesap dosyasında "
                          "[MailAccount] AllowPlainTextPassword=true ile buna izin verilebilir");
}

bool SmtpClient::peerIsLoopback() const
{
    return m_socket && m_socket->peerAddress().isLoopback() && !m_loopbackIsRemote;
}

} // namespace orbek
