#include "RealMta.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace orbek::test {

namespace {

const char *const ServerUserAsRoot = "Debian-exim";

bool runTool(const QString &program, const QStringList &args, QString &error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + p.errorString()
                + QLatin1Char('\n') + QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

// Two different free ports (both probes are open at once).
bool freeLoopbackPorts(quint16 &first, quint16 &second)
{
    QTcpServer a, b;
    if (!a.listen(QHostAddress::LocalHost, 0) || !b.listen(QHostAddress::LocalHost, 0))
        return false;
    first = a.serverPort();
    second = b.serverPort();
    return true;
}

// Whether a process of the group is still running (not counting the
// zombies that init has not yet reaped).
bool groupRuns(pid_t group)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid pgrp ...
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toLongLong() == group && fields.at(0) != "Z" && fields.at(0) != "X")
            return true;
    }
    return false;
}

QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

} // namespace

QString RealMta::mailbox()
{
    return QStringLiteral("siparis@zev.test");
}

QString RealMta::eximProgram()
{
    for (const char *path : {"/usr/sbin/exim4", "/usr/sbin/exim"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return QString();
}

QString RealMta::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

RealMta::~RealMta()
{
    stop();
}

void RealMta::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The daemon leads its own process group (see launch); the processes it
    // forked for a connection or a delivery are in it too and may still
    // write a log line, which would make the log folder again after the
    // temporary folder is gone. So all of them are stopped and waited for.
    const pid_t group = pid_t(m_process.processId());
    if (::kill(-group, SIGTERM) != 0)
        m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        ::kill(-group, SIGKILL);
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QElapsedTimer clock;
    clock.start();
    while (groupRuns(group)) {
        if (clock.elapsed() > 10000) {
            ::kill(-group, SIGKILL);
            break;
        }
        QThread::msleep(20);
    }
}

bool RealMta::giveToServerUser(const QString &path, bool groupOnly)
{
    if (!m_asRoot)
        return true;
    const QByteArray name = QFile::encodeName(path);
    if (::chown(name.constData(), groupOnly ? 0 : m_uid, m_gid) != 0) {
        m_error = QStringLiteral("chown %1 failed: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool RealMta::prepareFolder()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_asRoot = ::geteuid() == 0;
    // As root, Exim gives up root for its own user; as another user it can
    // only run as that user, named as its Exim user in the configuration.
    const passwd *pw = m_asRoot ? ::getpwnam(ServerUserAsRoot) : ::getpwuid(::geteuid());
    if (!pw) {
        m_error =
            m_asRoot
                ? QStringLiteral("no user %1 (exim4-daemon-light makes it)").arg(QString::fromLatin1(ServerUserAsRoot))
                : QStringLiteral("the current user has no name");
        return false;
    }
    m_userName = QString::fromLocal8Bit(pw->pw_name);
    m_uid = pw->pw_uid;
    m_gid = m_asRoot ? pw->pw_gid : ::getegid();
    const group *gr = ::getgrgid(m_gid);
    if (!gr) {
        m_error = QStringLiteral("no group %1").arg(m_gid);
        return false;
    }
    m_groupName = QString::fromLocal8Bit(gr->gr_name);

    // The server's user may pass through the folder, not list it.
    if (::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) != 0) {
        m_error = QStringLiteral("chmod %1 failed").arg(m_dir.path());
        return false;
    }
    const QDir dir(m_dir.path());
    for (const QString &sub : {QStringLiteral("spool"), QStringLiteral("log"), QStringLiteral("mail")}) {
        if (!dir.mkpath(sub)) {
            m_error = QStringLiteral("cannot make %1").arg(dir.filePath(sub));
            return false;
        }
        if (!giveToServerUser(dir.filePath(sub)))
            return false;
    }
    return true;
}

bool RealMta::makeCertificates()
{
    const QString openssl = QStringLiteral("openssl");
    const QString caKey = m_dir.filePath(QStringLiteral("ca-key.pem"));
    const QString key = m_dir.filePath(QStringLiteral("server-key.pem"));
    const QString csr = m_dir.filePath(QStringLiteral("server.csr"));
    const QString cert = m_dir.filePath(QStringLiteral("server.pem"));
    const QString ext = m_dir.filePath(QStringLiteral("server-ext.cnf"));
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

    if (!runTool(openssl,
                 QStringList{QStringLiteral("req"), QStringLiteral("-x509")}
                     << ecKey
                     << QStringList{QStringLiteral("-keyout"), caKey, QStringLiteral("-out"), caFile(),
                                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=orbek test CA"), QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                 m_error))
        return false;
    if (!runTool(openssl,
                 QStringList{QStringLiteral("req")}
                     << ecKey
                     << QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                    QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                 m_error))
        return false;
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ") + ext;
        return false;
    }
    extFile.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
    extFile.close();
    if (!runTool(openssl,
                 {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                  caFile(), QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                  cert, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), ext},
                 m_error))
        return false;
    return giveToServerUser(key) && giveToServerUser(cert);
}

bool RealMta::writeConfig()
{
    const QString templateFile = QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/mta/exim.conf.in");
    QString text = readText(templateFile);
    if (text.isEmpty()) {
        m_error = QStringLiteral("cannot read ") + templateFile;
        return false;
    }
    const QHash<QString, QString> values{
        {QStringLiteral("DIR"), m_dir.path()},
        {QStringLiteral("USER"), m_userName},
        {QStringLiteral("GROUP"), m_groupName},
        {QStringLiteral("TLS_PORT"), QString::number(m_tlsPort)},
        {QStringLiteral("DOMAIN"), mailbox().section(QLatin1Char('@'), 1)},
        {QStringLiteral("MAILBOX_USER"), mailbox().section(QLatin1Char('@'), 0, 0)},
        {QStringLiteral("USER_NAME"), mailbox()},
        {QStringLiteral("PASSWORD"), m_password},
    };
    static const QRegularExpression placeholder(QStringLiteral("@([A-Z_]+)@"));
    QString config;
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.constFind(m.captured(1));
        if (value == values.cend()) {
            m_error = QStringLiteral("%1: unknown placeholder %2").arg(templateFile, m.captured(0));
            return false;
        }
        config += QStringView(text).mid(from, m.capturedStart() - from);
        config += *value;
        from = m.capturedEnd();
    }
    config += QStringView(text).mid(from);

    // Holds the password: readable by root and the server's group only.
    const QString file = m_dir.filePath(QStringLiteral("exim.conf"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write ") + file;
        return false;
    }
    f.close();
    if (::chmod(QFile::encodeName(file).constData(), m_asRoot ? 0640 : 0600) != 0) {
        m_error = QStringLiteral("chmod %1 failed").arg(file);
        return false;
    }
    return giveToServerUser(file, true);
}

bool RealMta::launch(bool &portInUse)
{
    portInUse = false;
    if (!freeLoopbackPorts(m_port, m_tlsPort)) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    if (!writeConfig())
        return false;

    const QString mainLog = m_dir.filePath(QStringLiteral("log/mainlog"));
    const qsizetype logBefore = readText(mainLog).size();
    // -bdf: the daemon stays in the foreground, a child of this process.
    // -oX: the ports (no pid file is written then).
    // setsid: the daemon leads a new process group, with all it forks.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier([] { ::setsid(); });
    m_process.start(eximProgram(),
                    {QStringLiteral("-C"), m_dir.filePath(QStringLiteral("exim.conf")), QStringLiteral("-bdf"),
                     QStringLiteral("-oX"), QStringLiteral("%1:%2").arg(m_port).arg(m_tlsPort)});
    if (!m_process.waitForStarted(10000)) {
        m_error = eximProgram() + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (readText(mainLog).mid(logBefore).contains(QLatin1String("daemon started")))
            return true;
        if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(50))
            break;
    }
    const QString output = QString::fromLocal8Bit(m_process.readAll());
    stop();
    const QString log = serverLog();
    portInUse = log.contains(QLatin1String("Address already in use"));
    m_error = QStringLiteral("exim did not start (exit code %1)\n%2\n%3")
                  .arg(m_process.exitCode())
                  .arg(output, log.isEmpty() ? QStringLiteral("(no log)") : log);
    return false;
}

bool RealMta::start()
{
    if (eximProgram().isEmpty()) {
        m_error = QStringLiteral("exim4 not found (scripts/install-deps.sh test installs exim4-daemon-light)");
        return false;
    }
    if (!prepareFolder() || !makeCertificates())
        return false;
    m_password = QStringLiteral("pw%1%2")
                     .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                     .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // Another program may take a probed port before Exim binds it.
    bool portInUse = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(portInUse))
            return true;
        if (!portInUse)
            return false;
    }
    return false;
}

QStringList RealMta::deliveredMessages() const
{
    // Maildir names begin <seconds>.M<microseconds>P<pid>.
    struct Entry
    {
        qint64 seconds, micros;
        QString path;
    };
    static const QRegularExpression name(QStringLiteral("^(\\d+)\\.M(\\d+)P"));
    QList<Entry> entries;
    const QDir dir(m_dir.filePath(QStringLiteral("mail/new")));
    for (const QString &file : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(file);
        entries.append({m.hasMatch() ? m.captured(1).toLongLong() : 0, m.hasMatch() ? m.captured(2).toLongLong() : 0,
                        dir.filePath(file)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return std::tie(a.seconds, a.micros, a.path) < std::tie(b.seconds, b.micros, b.path);
    });
    QStringList paths;
    for (const Entry &e : entries)
        paths.append(e.path);
    return paths;
}

QString RealMta::serverLog() const
{
    QString log = readText(m_dir.filePath(QStringLiteral("log/mainlog")));
    const QString panic = readText(m_dir.filePath(QStringLiteral("log/paniclog")));
    if (!panic.isEmpty())
        log += QStringLiteral("\n-- paniclog --\n") + panic;
    return log;
}

} // namespace orbek::test
