/*
 * Starts a program as the leader of its own process group and later ends that group together with
 * the adopted ones. m_groups joins the two halves: start() and adoptGroup() fill it, stop()
 * signals its groups, polls /proc until they are gone or time runs out, and empties it.
 */
#include "DaemonGroup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace orbek::test {

namespace {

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
        // The name may hold blanks and parentheses itself, so the split begins after the last ")":
        // "12 (a b) S 1 12" gives S, 1, 12, and field 2 is the group.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields.at(2).toLongLong() == group && fields.at(0) != "Z" && fields.at(0) != "X")
            return true;
    }
    return false;
}

bool anyRuns(const QList<pid_t> &groups)
{
    for (pid_t group : groups)
        if (groupRuns(group))
            return true;
    return false;
}

void signalAll(const QList<pid_t> &groups, int signal)
{
    for (pid_t group : groups)
        ::kill(-group, signal);
}

} // namespace

DaemonGroup::~DaemonGroup()
{
    stop();
}

bool DaemonGroup::start(const QString &program, const QStringList &args, QString &error)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the program does. setsid() makes the group's id equal to the
    // child's pid, so processId() can serve as the group below.
    m_process.setChildProcessModifier([] { ::setsid(); });
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000)) {
        error = program + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    m_groups = {pid_t(m_process.processId())};
    return true;
}

QString DaemonGroup::output()
{
    return QString::fromLocal8Bit(m_process.readAll());
}

void DaemonGroup::adoptGroup(pid_t group)
{
    // In signalAll() a group of 1 would become kill(-1), which reaches every process it may
    // signal, and 0 would mean the test's own group.
    if (group > 1 && !m_groups.contains(group))
        m_groups.append(group);
}

void DaemonGroup::stop()
{
    if (m_groups.isEmpty())
        return;
    signalAll(m_groups, SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while (anyRuns(m_groups) && clock.elapsed() < 10000)
        QThread::msleep(20);
    if (anyRuns(m_groups))
        signalAll(m_groups, SIGKILL);
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The clock still counts from the SIGTERM, so this loop gives up 20 s after it.
    while (anyRuns(m_groups) && clock.elapsed() < 20000)
        QThread::msleep(20);
    m_groups.clear();
}

} // namespace orbek::test
