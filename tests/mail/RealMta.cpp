/*
 * Runs a real Postfix and Dovecot out of one temporary folder, so that mail tests can talk to them
 * and look at what was delivered and logged. start() prepares folder, certificates and password,
 * then writes the configuration and starts both servers, with new ports when Postfix found one
 * taken. The folder has to be prepared first: the later steps write into its subfolders and use
 * the user ids stored on the way. A start succeeds only after Postfix has greeted on its port and
 * Dovecot's auth service has offered the expected mechanisms. The log and maildir readers work on
 * the files afresh at each call.
 */
#include "RealMta.h"

#include "ConfigTemplate.h"
#include "TestCertificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

namespace orbek::test {

namespace {

// waitForPostfix() and waitForDovecot() each count this from their own beginning, so one start can
// last longer.
const int StartTimeoutMs = 30000;

// What the refused recipient's access map answers after "550 5.7.1"
// (refuseRecipient; RealMta.h gives the whole reply).
const char RefusalText[] = "No orders are taken for this mailbox today";

// Postfix's queue as its post-install would make it (postfix-files):
// made here, with the queue's quick-start flag, because post-install and
// postfix-script's checks take seconds for each fixture.
struct QueueDir
{
    const char *name;
    // Gives the folder to the group postdrop instead of Postfix's own group.
    bool postdropGroup;
    mode_t mode;
};
// The group may enter maildrop and write there but not list it (0730), and may only pass through
// public (0710). The other folders are closed to all but their owner.
const QueueDir PostfixQueue[] = {
    {"active", false, 0700},   {"bounce", false, 0700}, {"corrupt", false, 0700}, {"defer", false, 0700},
    {"deferred", false, 0700}, {"flush", false, 0700},  {"hold", false, 0700},    {"incoming", false, 0700},
    {"private", false, 0700},  {"saved", false, 0700},  {"trace", false, 0700},   {"maildrop", true, 0730},
    {"public", true, 0710},
};

struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
};

bool lookUpUser(const char *name, Account &account, QString &error)
{
    const passwd *pw = ::getpwnam(name);
    if (!pw) {
        error = QStringLiteral("no user %1 (the postfix and dovecot-core packages make it; "
                               "scripts/install-deps.sh test installs them)")
                    .arg(QString::fromLatin1(name));
        return false;
    }
    // getpwnam() hands out storage that its next call may overwrite, so the ids are copied before
    // another user is looked up.
    account = {pw->pw_uid, pw->pw_gid};
    return true;
}

// A path that already exists is an error too, because mkdir() fails on it.
bool makeOwnedDir(const QString &path, uid_t uid, gid_t gid, mode_t mode, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    // The umask cuts the mode given to mkdir(): with 022, 0730 would become 0710. The chmod()
    // afterwards sets the exact mode.
    if (::mkdir(name.constData(), mode) != 0 || ::chown(name.constData(), uid, gid) != 0
        || ::chmod(name.constData(), mode) != 0) {
        error = QStringLiteral("cannot make %1 (owner %2:%3, mode %4)").arg(path).arg(uid).arg(gid).arg(mode, 0, 8);
        return false;
    }
    return true;
}

// Two different free ports (both probes are open at once).
bool freeLoopbackPorts(quint16 &first, quint16 &second)
{
    // Port 0 lets the system choose. Both listeners close on return, which frees the ports for the
    // servers.
    QTcpServer a, b;
    if (!a.listen(QHostAddress::LocalHost, 0) || !b.listen(QHostAddress::LocalHost, 0))
        return false;
    first = a.serverPort();
    second = b.serverPort();
    return true;
}

// The first line the server sends on port, or why there is none.
QByteArray greetingOn(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return "no connection: " + socket.errorString().toUtf8();
    // Each wait lasts up to 5 s. When it fails, readLine() gives what has come so far, perhaps
    // nothing.
    while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
    }
    return socket.readLine().trimmed();
}

// The mechanisms of the MECH lines in the handshake of Dovecot's auth
// service; empty when it does not answer with a whole handshake.
QStringList authMechanismsAt(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(5000))
        return {};
    // The client's half of the handshake, with fields separated by tabs: the protocol version and
    // a client id, for which the test's process id serves.
    socket.write("VERSION\t1\t2\nCPID\t" + QByteArray::number(qint64(::getpid())) + "\n");
    QStringList mechanisms;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // A quiet second on an open connection is not the end; the loop asks again until 10 s are
        // over. A closed connection gives an empty list even if some MECH lines had come, since
        // without DONE the list may be cut short.
        if (!socket.canReadLine() && !socket.waitForReadyRead(1000)) {
            if (socket.state() != QLocalSocket::ConnectedState)
                return {};
            continue;
        }
        const QByteArray line = socket.readLine().trimmed();
        if (line == "DONE")
            return mechanisms;
        // Field 1 is the mechanism's name: "MECH", "PLAIN", "plaintext" gives PLAIN.
        if (line.startsWith("MECH\t"))
            mechanisms.append(QString::fromLatin1(line.split('\t').value(1)));
    }
    return {};
}

// A file that cannot be opened reads as empty text, so the waiting loops can ask for files that
// the servers have not made yet.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Gives 0 while the file is missing or holds no number; waitForPostfix() takes only a pid above 0.
pid_t masterPid(const QString &pidFile)
{
    return pid_t(readText(pidFile).trimmed().toLongLong());
}

} // namespace

// writeConfigs() uses this one address as login name, as the mailbox that gets the mail and as the
// sender that the login owns. The domain in the templates is cut from it as well.
QString RealMta::mailbox()
{
    return QStringLiteral("siparis@zev.test");
}

QString RealMta::caFile() const
{
    return path(QStringLiteral("ca.pem"));
}

// Postfix goes first, as it is the one that asks Dovecot. Both stops wait for their processes
// here, before the members, m_dir among them, are destroyed.
RealMta::~RealMta()
{
    m_postfix.stop();
    m_dovecot.stop();
}

bool RealMta::start(const Options &options)
{
    // The options have to be stored before the start: writeConfigs() and waitForDovecot() read
    // them from m_options.
    m_options = options;
    return start();
}

bool RealMta::start()
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("RealMta runs Postfix, whose master runs only as root; run the test as root");
        return false;
    }
    for (const char *program : {"/usr/sbin/postfix", "/usr/sbin/dovecot"}) {
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable()) {
            m_error = QStringLiteral("%1 not found (scripts/install-deps.sh test installs postfix and dovecot-core)")
                          .arg(QString::fromLatin1(program));
            return false;
        }
    }
    // prepareFolder() also checks that m_dir is valid, so it must come before the certificates are
    // made there.
    if (!prepareFolder() || !MakeTestCertificates(m_dir.path(), m_error))
        return false;
    // Two random 64-bit numbers, each padded with zeros to 16 hex digits (255 gives
    // 00000000000000ff), make 34 characters with the "pw". None of them is a colon, which
    // separates the fields in Dovecot's passwd-file.
    m_password = QStringLiteral("pw%1%2")
                     .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
                     .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // Another program may take a probed port before Postfix binds it.
    bool portInUse = false;
    // Each attempt takes new ports and writes the files again with them, but keeps a Dovecot that
    // is already running.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!freeLoopbackPorts(m_port, m_tlsPort)) {
            m_error = QStringLiteral("no free loopback port");
            return false;
        }
        // Postfix asks Dovecot only when a client logs in: both start at once.
        if (!writeConfigs() || (!m_dovecot.running() && !startDovecot()))
            return false;
        if (startPostfix(portInUse))
            return waitForDovecot();
        // Only a taken port leads to another attempt. After the third one m_error still holds the
        // reason startPostfix() gave last.
        if (!portInUse)
            return false;
    }
    return false;
}

bool RealMta::prepareFolder()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    Account postfix, dovecot;
    const group *postdrop = ::getgrnam("postdrop");
    if (!lookUpUser("postfix", postfix, m_error) || !lookUpUser("dovecot", dovecot, m_error))
        return false;
    if (!postdrop) {
        m_error = QStringLiteral("no group postdrop (the postfix package makes it)");
        return false;
    }
    // The servers' users may pass through the folder, not list it.
    if (::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) != 0) {
        m_error = QStringLiteral("chmod %1 failed").arg(m_dir.path());
        return false;
    }
    const QString queue = path(QStringLiteral("queue"));
    // The chain stops at the first failure, so m_error names the folder that could not be made.
    // The queue must come before the folders inside it.
    bool made = makeOwnedDir(path(QStringLiteral("postfix")), 0, 0, 0755, m_error)
                && makeOwnedDir(queue, 0, 0, 0755, m_error)
                && makeOwnedDir(queue + QStringLiteral("/pid"), 0, 0, 0755, m_error)
                && makeOwnedDir(path(QStringLiteral("data")), postfix.uid, postfix.gid, 0700, m_error)
                && makeOwnedDir(path(QStringLiteral("mail")), postfix.uid, postfix.gid, 0700, m_error)
                && makeOwnedDir(path(QStringLiteral("dovecot")), 0, 0, 0755, m_error);
    for (const QueueDir &dir : PostfixQueue) {
        // Once made is false nothing more is tried, which keeps the first error in m_error.
        made = made
               && makeOwnedDir(queue + QLatin1Char('/') + QLatin1String(dir.name), postfix.uid,
                               dir.postdropGroup ? postdrop->gr_gid : postfix.gid, dir.mode, m_error);
    }
    if (!made)
        return false;
    // Kept for writeConfigs(): the templates get Postfix's ids, and the password file is given to
    // Dovecot's user.
    m_postfixUid = postfix.uid;
    m_postfixGid = postfix.gid;
    m_dovecotUid = dovecot.uid;
    return true;
}

// name is relative to the test's folder, and its subfolder must exist. An old file is replaced, as
// happens when start() makes another attempt.
bool RealMta::writeFile(const QString &name, const QString &text, int mode)
{
    QFile f(path(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write ") + f.fileName();
        return false;
    }
    // close() writes out what is still buffered. The mode is then set by chmod(), so the umask has
    // no say in it.
    f.close();
    if (::chmod(QFile::encodeName(f.fileName()).constData(), mode_t(mode)) != 0) {
        m_error = QStringLiteral("chmod %1 failed").arg(f.fileName());
        return false;
    }
    return true;
}

// The main.cf lines of the chosen options, after the template's.
static QString optionLines(const RealMta::Options &options, const QString &dir)
{
    // When main.cf names a parameter twice, Postfix takes the last one, so lines added at the end
    // win over the template's.
    QString lines = QStringLiteral("\n# The test's options.\n");
    if (options.senderLoginCheck) {
        // A texthash table is read straight from its text file and needs no postmap run. The map
        // lists the mailbox as its own owner, so that sender is accepted only from a client logged
        // in under the same name.
        lines += QStringLiteral("smtpd_sender_login_maps = texthash:%1/postfix/sender-logins\n"
                                "smtpd_sender_restrictions = reject_sender_login_mismatch\n")
                     .arg(dir);
    }
    if (options.rejectNonFqdnHelo) {
        // Without smtpd_helo_required a client could get past the name checks by not sending HELO
        // at all.
        lines += QStringLiteral("smtpd_helo_required = yes\n"
                                "smtpd_helo_restrictions = reject_invalid_helo_hostname, "
                                "reject_non_fqdn_helo_hostname\n");
    }
    // Postfix offers PIPELINING by itself, so a line is needed only to leave it out of the EHLO
    // reply.
    if (!options.pipelining)
        lines += QStringLiteral("smtpd_discard_ehlo_keywords = pipelining\n");
    if (options.refuseRecipient) {
        lines += QStringLiteral("smtpd_recipient_restrictions = check_recipient_access texthash:%1/postfix/"
                                "refused-recipients\n")
                     .arg(dir);
    }
    return lines;
}

// Dovecot's passdb: the one password in a passwd-file, or the token
// checked at the token service (its oauth2.conf.ext and a readable copy of
// the service's CA beside it).
bool RealMta::writePassdb(QString &passdb)
{
    // An empty URL selects the password file; otherwise the oauth2 CA file must be readable.
    if (m_options.oauth2IntrospectionUrl.isEmpty()) {
        // arg() fills only the numbered place. The %u stays in the text for Dovecot, which puts
        // the full login name there.
        passdb = QStringLiteral("passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1\n}\n")
                     .arg(path(QStringLiteral("dovecot/users")));
        return true;
    }
    QFile ca(m_options.oauth2CaFile);
    if (!ca.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read ") + m_options.oauth2CaFile;
        return false;
    }
    const QString caCopy = QStringLiteral("dovecot/oauth2-ca.pem");
    const QString settings = QStringLiteral("introspection_mode = post\nintrospection_url = %1\n"
                                            "username_attribute = username\nactive_attribute = active\n"
                                            "active_value = true\nforce_introspection = yes\n"
                                            "tls_ca_cert_file = %2\n")
                                 .arg(m_options.oauth2IntrospectionUrl, path(caCopy));
    // Dovecot's main configuration gets only this block; the settings above go into the file that
    // args names.
    passdb = QStringLiteral("passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = %1\n}\n")
                 .arg(path(QStringLiteral("dovecot/oauth2.conf.ext")));
    // PEM is plain ASCII, so the way through QString and UTF-8 leaves the certificate unchanged.
    return writeFile(caCopy, QString::fromLatin1(ca.readAll()), 0644)
           && writeFile(QStringLiteral("dovecot/oauth2.conf.ext"), settings, 0644);
}

bool RealMta::writeConfigs()
{
    // The passdb block is itself a value for the Dovecot template, so it must be ready before the
    // templates are filled.
    QString passdb;
    if (!writePassdb(passdb))
        return false;
    const QString box = mailbox();
    // One table serves all three templates: FillTemplate() fails on a name without a value but
    // ignores values that a template does not use. DOMAIN is the part after the at sign, zev.test.
    const QHash<QString, QString> values{
        {QStringLiteral("DIR"), m_dir.path()},
        {QStringLiteral("PORT"), QString::number(m_port)},
        {QStringLiteral("TLS_PORT"), QString::number(m_tlsPort)},
        {QStringLiteral("DOMAIN"), box.section(QLatin1Char('@'), 1)},
        {QStringLiteral("MAIL_UID"), QString::number(m_postfixUid)},
        {QStringLiteral("MAIL_GID"), QString::number(m_postfixGid)},
        {QStringLiteral("AUTH_MECHANISMS"), m_options.authMechanisms},
        {QStringLiteral("PASSDB"), passdb},
    };
    const QString templates = QStringLiteral(ORBEK_SOURCE_DIR "/tests/mail/mta/");
    QString mainCf, masterCf, dovecotConf;
    if (!FillTemplate(templates + QStringLiteral("main.cf.in"), values, mainCf, m_error)
        || !FillTemplate(templates + QStringLiteral("master.cf.in"), values, masterCf, m_error)
        || !FillTemplate(templates + QStringLiteral("dovecot.conf.in"), values, dovecotConf, m_error))
        return false;
    // Only the passwd-file holds the password: Dovecot's user alone reads it.
    const QString users = QStringLiteral("dovecot/users");
    // The slash in "mail/" makes Postfix deliver in maildir format, which deliveredMessages()
    // relies on. The tables for sender logins and refused recipients are written whatever the
    // options are; optionLines() refers to them only when its option is set.
    return writeFile(QStringLiteral("postfix/main.cf"), mainCf + optionLines(m_options, m_dir.path()), 0644)
           && writeFile(QStringLiteral("postfix/master.cf"), masterCf, 0644)
           && writeFile(QStringLiteral("postfix/mailboxes"), box + QStringLiteral(" mail/\n"), 0644)
           && writeFile(QStringLiteral("postfix/sender-logins"), box + QLatin1Char(' ') + box + QLatin1Char('\n'), 0644)
           && writeFile(QStringLiteral("postfix/refused-recipients"),
                        box + QStringLiteral(" 550 5.7.1 ") + QLatin1String(RefusalText) + QLatin1Char('\n'), 0644)
           && writeFile(QStringLiteral("dovecot/dovecot.conf"), dovecotConf, 0644)
           && writeFile(users, QStringLiteral("%1:{PLAIN}%2\n").arg(box, m_password), 0600)
           && ::chown(QFile::encodeName(path(users)).constData(), m_dovecotUid, 0) == 0;
}

bool RealMta::startDovecot()
{
    // -F keeps Dovecot in the foreground. Otherwise the started process would end at once, and
    // running() and exitCode() would say nothing about the server.
    return m_dovecot.start(QStringLiteral("/usr/sbin/dovecot"),
                           {QStringLiteral("-F"), QStringLiteral("-c"), path(QStringLiteral("dovecot/dovecot.conf"))},
                           m_error);
}

// Until Dovecot's auth service answers on the socket Postfix asks, with
// the mechanisms the options name: its handshake (auth-client protocol)
// lists one MECH line each and ends with DONE.
bool RealMta::waitForDovecot()
{
    const QString socket = path(QStringLiteral("dovecot/auth-postfix"));
    // Both lists are sorted before they are compared, because the order of the mechanisms does not
    // matter: "plain login" becomes LOGIN, PLAIN.
    QStringList expected = m_options.authMechanisms.toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    expected.sort();
    QStringList offered;
    QElapsedTimer clock;
    clock.start();
    // The loop waits only for the socket to appear and ends early when Dovecot does. The first
    // handshake then decides, as authMechanismsAt() has its own time limits.
    while (clock.elapsed() < StartTimeoutMs && m_dovecot.running()) {
        if (QFileInfo(socket).exists()) {
            offered = authMechanismsAt(socket);
            break;
        }
        QThread::msleep(20);
    }
    offered.sort();
    // An empty offer is a failure even if no mechanism was asked for, since it also stands for a
    // handshake that did not complete.
    if (!offered.isEmpty() && offered == expected)
        return true;
    // Output and log go in with the last arg() call, so a "%1" inside them is not taken for a
    // place to fill.
    m_error = QStringLiteral("Dovecot's auth service at %1 offers \"%2\", not \"%3\" (%4, exit code %5)\n%6\n%7")
                  .arg(socket, offered.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')),
                       m_dovecot.running() ? QStringLiteral("still running") : QStringLiteral("ended"))
                  .arg(m_dovecot.exitCode())
                  .arg(m_dovecot.output(), readText(path(QStringLiteral("dovecot/dovecot.log"))));
    return false;
}

bool RealMta::startPostfix(bool &portInUse)
{
    portInUse = false;
    // Skips postfix-script's checks (the queue is made as they would).
    if (!writeFile(QStringLiteral("queue/quick-start"), QString(), 0644))
        return false;
    // The log may hold lines of an earlier attempt. Only what comes after this length counts, or
    // an old "daemon started" or "Address already in use" would be taken for news.
    const qsizetype logBefore = postfixLog().size();
    // A pid left by an earlier attempt would otherwise be taken for the new master's and its group
    // adopted.
    QFile::remove(path(QStringLiteral("queue/pid/master.pid")));
    if (!m_postfix.start(QStringLiteral("/usr/sbin/postfix"),
                         {QStringLiteral("-c"), path(QStringLiteral("postfix")), QStringLiteral("start-fg")}, m_error))
        return false;
    if (waitForPostfix(logBefore))
        return true;
    const QString output = m_postfix.output();
    // Stopping before the log is read again lets the message include what Postfix writes while it
    // ends. It also ends the processes of this attempt before start() makes the next one.
    m_postfix.stop();
    const QString log = postfixLog().mid(logBefore);
    portInUse = log.contains(QLatin1String("Address already in use"))
                || output.contains(QLatin1String("Address already in use"));
    // m_error still holds the reason from waitForPostfix() here and becomes the %3 of the longer
    // message.
    m_error = QStringLiteral("Postfix did not come up on ports %1 and %2: %3\n%4\n%5")
                  .arg(m_port)
                  .arg(m_tlsPort)
                  .arg(m_error, output, log.isEmpty() ? QStringLiteral("(nothing in its log)") : log);
    return false;
}

// Until the master daemon runs (its own session, adopted to be stopped
// with the rest) and greets on port() with Postfix's banner; the TLS port
// is bound in the same step.
bool RealMta::waitForPostfix(qsizetype logBefore)
{
    const QString pidFile = path(QStringLiteral("queue/pid/master.pid"));
    QByteArray greeting;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StartTimeoutMs && m_postfix.running()) {
        const pid_t master = masterPid(pidFile);
        if (master > 0 && postfixLog().mid(logBefore).contains(QLatin1String("daemon started"))) {
            // The master leads its own session, so its pid is also its group. It is adopted before
            // the greeting is checked, so that stop() reaches it even if the greeting is wrong;
            // adopting it again in a later round adds nothing.
            m_postfix.adoptGroup(master);
            greeting = greetingOn(m_port);
            // Comparing the banner, and not just connecting, tells this Postfix from another
            // program that answers on the port.
            if (greeting.startsWith("220 mx.zev.test ESMTP"))
                return true;
        }
        QThread::msleep(20);
    }
    if (!m_postfix.running())
        m_error = QStringLiteral("postfix start-fg ended with exit code %1").arg(m_postfix.exitCode());
    else if (greeting.isNull())
        m_error = QStringLiteral("no \"daemon started\" in its log after %1 ms").arg(StartTimeoutMs);
    else
        m_error = QStringLiteral("port %1 greets with \"%2\"").arg(m_port).arg(QString::fromUtf8(greeting));
    return false;
}

// Gives the paths in order of delivery. Only "new" is read: a maildir message is written in "tmp"
// first, so what is listed here is complete.
QStringList RealMta::deliveredMessages() const
{
    // Postfix's maildir names begin <seconds>.V<device>I<inode>M<microseconds>.
    struct Entry
    {
        qint64 seconds, micros;
        QString path;
    };
    // "1700000000.V801I2a3M45678.mx" gives 1700000000 seconds and 45678 microseconds.
    static const QRegularExpression name(QStringLiteral("^(\\d+)\\.V[0-9a-f]+I[0-9a-f]+M(\\d+)\\."));
    QList<Entry> entries;
    const QDir dir(path(QStringLiteral("mail/new")));
    for (const QString &file : dir.entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(file);
        // A name of another form gets 0 for both times and so sorts before the dated ones.
        entries.append({m.hasMatch() ? m.captured(1).toLongLong() : 0, m.hasMatch() ? m.captured(2).toLongLong() : 0,
                        dir.filePath(file)});
    }
    // The times are compared as numbers because the microseconds are not padded: 900 comes before
    // 45678, while as text it would come after. The path settles equal times, so the order is
    // always the same.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return std::tie(a.seconds, a.micros, a.path) < std::tie(b.seconds, b.micros, b.path);
    });
    QStringList paths;
    for (const Entry &e : entries)
        paths.append(e.path);
    return paths;
}

QString RealMta::postfixLog() const
{
    return readText(path(QStringLiteral("maillog")));
}

QString RealMta::serverLog() const
{
    return postfixLog() + QStringLiteral("\n-- Dovecot --\n") + readText(path(QStringLiteral("dovecot/dovecot.log")));
}

// needle is plain text, not a pattern, and upper and lower case differ.
QStringList RealMta::postfixLogLines(const QString &needle) const
{
    QStringList lines;
    for (const QString &line : postfixLog().split(QLatin1Char('\n')))
        if (line.contains(needle))
            lines.append(line);
    return lines;
}

QStringList RealMta::saslLoginLines() const
{
    // Postfix adds this to the log line that names the client of a mail when that client has
    // logged in.
    return postfixLogLines(QStringLiteral(", sasl_method="));
}

} // namespace orbek::test
