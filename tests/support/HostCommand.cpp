#include "HostCommand.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace orbek::test {

namespace {

constexpr int WaitMs = 20000;

#ifdef Q_OS_WIN
using UnixFileName = char *(__cdecl *)(LPCWSTR);

// Wine's own export for asking a path's Unix name; absent on Windows.
UnixFileName wineUnixFileName()
{
    return reinterpret_cast<UnixFileName>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}
#endif

QString hostProgram(const QString &program)
{
    return QStringLiteral("/usr/bin/") + program;
}

// Connects to the broker and sends one request; false (and why) if not.
bool askBroker(QTcpSocket &socket, const QString &mode, const QString &program, const QStringList &args, QString &error)
{
    const QStringList broker = qEnvironmentVariable("ORBEK_TEST_HOST_BROKER").split(QLatin1Char(':'));
    if (broker.size() != 2) {
        error = QStringLiteral("ORBEK_TEST_HOST_BROKER is not set (port:token): run through scripts/wine-run.sh");
        return false;
    }
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(broker.at(0).toUInt()));
    if (!socket.waitForConnected(WaitMs)) {
        error = QStringLiteral("host broker: ") + socket.errorString();
        return false;
    }
    QJsonArray argv{program};
    for (const QString &a : args)
        argv.append(a);
    const QJsonObject request{
        {QStringLiteral("token"), broker.at(1)}, {QStringLiteral("mode"), mode}, {QStringLiteral("argv"), argv}};
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return socket.waitForBytesWritten(WaitMs);
}

// The broker's one-line answer, or an empty object after WaitMs.
QJsonObject brokerAnswer(QTcpSocket &socket, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!socket.canReadLine() && clock.elapsed() < timeoutMs) {
        if (!socket.waitForReadyRead(1000) && socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return QJsonDocument::fromJson(socket.readLine()).object();
}

QByteArray fromBase64(const QJsonValue &value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

} // namespace

bool UnderWine()
{
#ifdef Q_OS_WIN
    return wineUnixFileName() != nullptr;
#else
    return false;
#endif
}

QString HostPath(const QString &path)
{
#ifdef Q_OS_WIN
    const UnixFileName unixName = wineUnixFileName();
    if (!unixName)
        return path;
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    char *name = unixName(wide.c_str());
    if (!name)
        return path;
    const QString result = QString::fromLocal8Bit(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
#else
    return path;
#endif
}

HostResult RunHostCommand(const QString &program, const QStringList &args)
{
    HostResult result;
    if (!UnderWine()) {
        QProcess p;
        p.start(hostProgram(program), args);
        result.ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        result.out = p.readAllStandardOutput();
        result.err = p.readAllStandardError();
        return result;
    }
    QTcpSocket socket;
    QString error;
    if (!askBroker(socket, QStringLiteral("run"), program, args, error)) {
        result.err = error.toUtf8();
        return result;
    }
    const QJsonObject answer = brokerAnswer(socket, 130000);
    result.ok = answer.value(QStringLiteral("exit")).toInt(-1) == 0;
    result.out = fromBase64(answer.value(QStringLiteral("stdout")));
    result.err = fromBase64(answer.value(QStringLiteral("stderr")));
    return result;
}

QString UniqueSubject(const QString &name)
{
    // Each certificate an issuer name of its own: Windows (and Wine) may
    // pick an issuer among trusted certificates by name alone, and take
    // another test server's, whose signature then does not verify.
    return QStringLiteral("/CN=%1 %2")
        .arg(name)
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

bool MakeHostCertificate(const QString &certFile, const QString &keyFile, const QString &subjectAltName, QString &error,
                         const QString &commonName)
{
    // RSA, not ECDSA: Wine's certificate check refuses an ECDSA signature
    // whose r or s is shorter than the curve's 32 bytes ("The signature of
    // the certificate is invalid"), which one certificate in about 128 has.
    const HostResult made = RunHostCommand(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
         QStringLiteral("-nodes"), QStringLiteral("-keyout"), HostPath(keyFile), QStringLiteral("-out"),
         HostPath(certFile), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
         commonName.isEmpty() ? UniqueSubject(QStringLiteral("orbek test server"))
                              : QStringLiteral("/CN=") + commonName,
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + subjectAltName});
    if (!made.ok)
        error = QStringLiteral("openssl req failed: ") + QString::fromUtf8(made.err);
    return made.ok;
}

HostServer::~HostServer()
{
    m_broker.abort();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool HostServer::start(const QString &program, const QStringList &args, QByteArray &firstLine, QString &error)
{
    if (UnderWine()) {
        if (!askBroker(m_broker, QStringLiteral("serve"), program, args, error))
            return false;
        const QJsonObject answer = brokerAnswer(m_broker, WaitMs);
        firstLine = answer.value(QStringLiteral("line")).toString().toUtf8();
        error = QString::fromUtf8(fromBase64(answer.value(QStringLiteral("stderr"))));
        return !firstLine.isEmpty();
    }
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(hostProgram(program), args);
    if (!m_process.waitForStarted(10000)) {
        error = m_process.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (!m_process.canReadLine() && clock.elapsed() < WaitMs) {
        if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
            break;
    }
    firstLine = m_process.readLine().trimmed();
    error = QString::fromUtf8(m_process.readAllStandardError());
    return !firstLine.isEmpty();
}

quint16 HostServer::startListening(const QString &program, const QStringList &args, QString &error)
{
    QByteArray line;
    if (!start(program, args, line, error))
        return 0;
    if (!line.startsWith("PORT ")) {
        error = QString::fromUtf8(line) + error;
        return 0;
    }
    return quint16(line.mid(5).trimmed().toUInt());
}

} // namespace orbek::test
