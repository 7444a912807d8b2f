#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

namespace orbek::test {

// Host programs for tests (Python's mail catcher, openssl). A test of the
// Windows build runs under Wine, which cannot start the host's programs:
// there they are started by host-broker.py (started by wine-run.sh) on
// loopback. Programs are named bare: "python3", "openssl".

// True when this test runs under Wine.
bool UnderWine();

// The host's name for one of this program's files (under Wine, the Unix
// path of a Windows path; elsewhere the path itself).
QString HostPath(const QString &path);

struct HostResult
{
    bool ok = false; // ran and ended with exit code 0
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end.
HostResult RunHostCommand(const QString &program, const QStringList &args);

// "/CN=<name> <random>": a certificate's subject that no other test
// certificate has.
QString UniqueSubject(const QString &name);

// A self-signed certificate (RSA 2048, two days) and its key, made with the
// host's openssl, for a test server: subjectAltName as openssl takes it
// ("IP:127.0.0.1,DNS:graph.test"), the subject "/CN=`commonName`", or one
// no other test certificate has when commonName is empty. The certificate
// is its own CA: a client trusts the server by trusting certFile. False
// (and why in error) if not.
bool MakeHostCertificate(const QString &certFile, const QString &keyFile, const QString &subjectAltName, QString &error,
                         const QString &commonName = QString());

// A host program that serves while this object lives (a server), ended
// when it goes.
class HostServer
{
public:
    HostServer() = default;
    ~HostServer();
    HostServer(const HostServer &) = delete;
    HostServer &operator=(const HostServer &) = delete;

    // Starts it and waits for its first line of output; false (and why in
    // error) when it ended or said nothing within 20 s.
    bool start(const QString &program, const QStringList &args, QByteArray &firstLine, QString &error);

    // The same for a server that says where it listens as its first line,
    // "PORT <n>": that port, or 0 (and why in error).
    quint16 startListening(const QString &program, const QStringList &args, QString &error);

private:
    QProcess m_process;  // the host's program, when started here
    QTcpSocket m_broker; // the broker's connection, under Wine
};

} // namespace orbek::test
