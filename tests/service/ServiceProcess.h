#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <functional>

struct sqlite3;

namespace orbek::test {

// An exclusive lock on a spool, as another writer would hold it: the
// service's writes wait for it, then fail. Taking it waits (up to 30 s)
// for whatever the service itself is writing at that moment, such as the
// delivery recording an attempt.
class SpoolLock
{
public:
    explicit SpoolLock(const QString &file);
    ~SpoolLock();
    SpoolLock(const SpoolLock &) = delete;
    SpoolLock &operator=(const SpoolLock &) = delete;
    bool ok() const { return m_ok; }
    void release();

private:
    sqlite3 *m_db = nullptr;
    bool m_ok = false;
};

// The spool's random name, the TOKEN of its orders' Message-IDs, read from
// the file itself; empty when it cannot be read.
QString SpoolToken(const QString &file);

// A reply as the client saw it.
struct HttpReply
{
    int status = 0; // 0: no HTTP reply at all
    QString error;  // the client's error text when status is 0
    QByteArray body;
    QJsonObject json; // the body, when it is a JSON object
    QByteArray header(const QByteArray &name) const;
    QList<QPair<QByteArray, QByteArray>> headers;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// orbek-order-service started as a maker starts it, on a port of the
// system's choosing on loopback, with its spool in a folder of its own.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QString &dir);
    ~ServiceProcess();

    // A [MailAccount] that holds, at a port where no one listens, without a
    // login: orders stay pending.
    static QString idleAccount();
    // The configuration file: [OrderService] with Listen and SpoolFile plus
    // `serviceLines`, and [MailAccount] with `accountLines`.
    QString writeConfig(const QString &serviceLines, const QString &accountLines = idleAccount()) const;
    // Starts the service; false and why in `error` when it did not come up.
    bool start(const QString &serviceLines, QString &error, const std::function<void()> &childSetup = {},
               const QString &accountLines = idleAccount());
    void kill();
    // SIGKILL, and nothing else: requests in flight fail as they would.
    void crash() { m_process.kill(); }
    // SIGHUP: the service reads its certificate and key again.
    void hangUp();
    // Stops it with SIGTERM and waits.
    void stop();

    QString spoolFile() const { return m_dir + QStringLiteral("/orders.sqlite"); }
    quint16 port() const { return m_port; }
    QString stderrText() const { return QString::fromUtf8(m_stderr); }
    void useCaCertificate(const QString &caPem);

    HttpReply send(const QByteArray &method, const QString &path, const Headers &headers = {},
                   const QByteArray &body = QByteArray());
    // Two requests in flight at once: the second is sent once the first is.
    QPair<HttpReply, HttpReply> sendTwo(const QByteArray &method, const QString &path, const Headers &headers,
                                        const QByteArray &body1, const QByteArray &body2);

    // A request left in flight, and its reply once it has finished (the
    // reply is deleted then).
    QNetworkReply *begin(const QByteArray &method, const QString &path, const Headers &headers, const QByteArray &body);
    HttpReply finish(QNetworkReply *reply);

private:
    QString m_dir;
    QProcess m_process;
    QByteArray m_stderr;
    quint16 m_port = 0;
    bool m_tls = false;
    QList<QSslCertificate> m_ca;
    QNetworkAccessManager m_network;
};

// The service's program, from the build.
QString ServiceProgram();

// The exit status and standard error of one run of the program.
struct ProgramRun
{
    int exitCode = -1;
    QString stdoutText;
    QString stderrText;
};
ProgramRun RunProgram(const QStringList &arguments);

} // namespace orbek::test
