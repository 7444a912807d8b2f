/*
 * Runs the order service as a child process, sends it HTTP or HTTPS requests, and opens its SQLite
 * spool directly. start() writes the configuration, launches the program and reads its standard
 * error until the listening line gives the port; begin() builds its URLs from that port and the
 * TLS choice made there, so requests come after start(). send() and sendTwo() are both made of
 * begin() and finish(). SpoolLock and SpoolToken() reach the spool file through database
 * connections of their own.
 */
#include "ServiceProcess.h"

#include <sqlite3.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QUrl>

#include <csignal>

namespace orbek::test {

SpoolLock::SpoolLock(const QString &file)
{
    sqlite3_open(file.toUtf8().constData(), &m_db);
    // Must come before BEGIN: with no busy timeout a lock held by the service would make it fail
    // at once instead of waiting.
    sqlite3_busy_timeout(m_db, 30 * 1000);
    // EXCLUSIVE takes the lock now, not at a first write. m_ok records whether that worked and
    // stays true after release().
    m_ok = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

SpoolLock::~SpoolLock()
{
    // Closing the connection rolls back an open transaction, so a lock that was not released ends
    // here.
    sqlite3_close(m_db);
}

void SpoolLock::release()
{
    // Nothing was written in the transaction, so the rollback gives up the lock and leaves the
    // spool as it was.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

QString SpoolToken(const QString &file)
{
    sqlite3 *db = nullptr;
    QString token;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30 * 1000);
        sqlite3_stmt *select = nullptr;
        // The column's text belongs to the statement, so it is copied into `token` before the
        // finalize; the statement in turn has to be finalized before the connection can close.
        if (sqlite3_prepare_v2(db, "SELECT token FROM spool WHERE id = 1", -1, &select, nullptr) == SQLITE_OK
            && sqlite3_step(select) == SQLITE_ROW)
            token = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return token;
}

QByteArray HttpReply::header(const QByteArray &name) const
{
    // HTTP header names ignore case. When a name occurs twice, the first value is returned.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

QString ServiceProgram()
{
    return QStringLiteral(ORBEK_SERVICE_PROGRAM);
}

ProgramRun RunProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(ServiceProgram(), arguments);
    process.waitForFinished(60000);
    // A run that crashed has no exit code of its own and is given as -1.
    return ProgramRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
}

ServiceProcess::ServiceProcess(const QString &dir) : m_dir(dir)
{
    // Loopback only, never through a proxy from the environment.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

ServiceProcess::~ServiceProcess()
{
    kill();
}

QString ServiceProcess::idleAccount()
{
    // Port 1 (tcpmux) has no listener on a test machine: refused at once.
    return QStringLiteral("MakerMailbox=maker@example.com\nMailServerHost=127.0.0.1:1\nAuthenticate=false\n");
}

QString ServiceProcess::writeConfig(const QString &serviceLines, const QString &accountLines) const
{
    const QString file = m_dir + QStringLiteral("/order-service.ini");
    QFile out(file);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // One arg() call with all three strings fills the places in a single pass, so a "%1" within
    // the inserted lines is not replaced. Port 0 lets the system choose a free port, which start()
    // then learns from the service's output.
    out.write(QStringLiteral("[OrderService]\nListen=127.0.0.1:0\nSpoolFile=%1\n%2\n\n[MailAccount]\n%3")
                  .arg(spoolFile(), serviceLines, accountLines)
                  .toUtf8());
    return file;
}

bool ServiceProcess::start(const QString &serviceLines, QString &error, const std::function<void()> &childSetup,
                           const QString &accountLines)
{
    // begin() uses https when the service lines name a certificate file, and http otherwise.
    m_tls = serviceLines.contains(QLatin1String("TlsCertificateFile"));
    m_stderr.clear();
    const QString config = writeConfig(serviceLines, accountLines);
    // Set every time: an earlier start's setup must not follow a restart.
    m_process.setChildProcessModifier(childSetup);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead() watches only the current read channel, and the listening line comes on
    // standard error.
    m_process.setReadChannel(QProcess::StandardError);
    // Drops the handler an earlier start() connected; otherwise each restart would add one more.
    QObject::disconnect(&m_process, &QProcess::readyReadStandardError, nullptr, nullptr);
    m_process.start(ServiceProgram(), {QStringLiteral("--config"), config});
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Not a timed check: only how long to wait for a service that hangs.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(200);
        m_stderr += m_process.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_stderr));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            // What it says later is kept too (read as it comes).
            QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                             [this] { m_stderr += m_process.readAllStandardError(); });
            return true;
        }
        // Checked after reading, so the last words of a service that exited are in the error text.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    error = QStringLiteral("the service did not start: ") + QString::fromUtf8(m_stderr);
    kill();
    return false;
}

// Unlike crash(), this waits for the process to end and drops cached connections, so that a
// request after a restart does not reuse one to the old process.
void ServiceProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    m_network.clearConnectionCache();
}

void ServiceProcess::stop()
{
    // SIGTERM lets the service shut down by its own handling, and the wait for it lasts at most 30
    // seconds.
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(30000);
    }
    m_network.clearConnectionCache();
}

void ServiceProcess::hangUp()
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), SIGHUP);
}

void ServiceProcess::useCaCertificate(const QString &caPem)
{
    // Reads the certificates into m_ca, which begin() uses for later TLS requests; requests
    // already begun keep their settings.
    m_ca = QSslCertificate::fromPath(caPem);
}

QNetworkReply *ServiceProcess::begin(const QByteArray &method, const QString &path, const Headers &headers,
                                     const QByteArray &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                                     .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                                     .arg(m_port)
                                     .arg(path)));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    if (m_tls) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the system's CAs in this request's copy of the configuration, so only
        // certificates under m_ca are accepted.
        tls.setCaCertificates(m_ca);
        request.setSslConfiguration(tls);
    }
    return m_network.sendCustomRequest(request, method, body);
}

HttpReply ServiceProcess::finish(QNetworkReply *reply)
{
    // A reply that has already finished will not signal again, and the loop would then wait
    // forever.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only a missing HTTP status counts as an error here: a 404 keeps its status and body and
    // leaves `error` empty.
    if (result.status == 0)
        result.error = reply->errorString();
    result.body = reply->readAll();
    result.json = QJsonDocument::fromJson(result.body).object();
    result.headers = reply->rawHeaderPairs();
    // The caller must not use `reply` after this; the result holds what was read from it.
    reply->deleteLater();
    return result;
}

HttpReply ServiceProcess::send(const QByteArray &method, const QString &path, const Headers &headers,
                               const QByteArray &body)
{
    return finish(begin(method, path, headers, body));
}

QPair<HttpReply, HttpReply> ServiceProcess::sendTwo(const QByteArray &method, const QString &path,
                                                    const Headers &headers, const QByteArray &body1,
                                                    const QByteArray &body2)
{
    QNetworkReply *first = begin(method, path, headers, body1);
    QEventLoop loop;
    QObject::connect(first, &QNetworkReply::requestSent, &loop, &QEventLoop::quit);
    // A request that fails before it is sent, such as on a refused connection, gives no
    // requestSent, so finished has to end the loop too.
    QObject::connect(first, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    QNetworkReply *second = begin(method, path, headers, body2);
    // The event loop in here also moves the second request along, so that one may be finished
    // before its own finish() call.
    HttpReply a = finish(first);
    HttpReply b = finish(second);
    return {a, b};
}

} // namespace orbek::test
