#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace orbek::test {

// A server program run as a child in a session (and process group) of its
// own, so that everything it forks can be stopped with it. A daemon that
// makes a further session of its own (Postfix's master does) is added with
// adoptGroup. stop() ends all of them and waits until none is left: a
// process still running could write into a folder the test has removed.
class DaemonGroup
{
public:
    DaemonGroup() = default;
    ~DaemonGroup();
    DaemonGroup(const DaemonGroup &) = delete;
    DaemonGroup &operator=(const DaemonGroup &) = delete;

    // False (and why in error) when the program could not be started.
    bool start(const QString &program, const QStringList &args, QString &error);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // What the program wrote to stdout and stderr so far.
    QString output();
    int exitCode() const { return m_process.exitCode(); }

    void adoptGroup(pid_t group);
    void stop();

private:
    QProcess m_process;
    QList<pid_t> m_groups;
};

} // namespace orbek::test
