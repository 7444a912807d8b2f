#pragma once

#include "HostCommand.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

namespace orbek::test {

// Runs scripts/smtp-catcher.py (aiosmtpd) on a free loopback port for one
// test, and reads back what it received with Python's email package. Under
// Wine both run on the host through HostCommand.
class SmtpCatcher
{
public:
    SmtpCatcher() = default;

    // Starts the server with extra options (--auth-user ..., --tls-cert ...).
    // Returns false (and why in error()) if it did not come up.
    bool start(const QStringList &options = {});
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }

    // Received messages, oldest first.
    QStringList messages() const;
    // The commands the server saw, one a line (AUTH answers never logged).
    QStringList commands() const;
    // The email package's reading of one received message.
    static QJsonObject parse(const QString &emlFile);

    static QString sourceDir();

private:
    HostServer m_server;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace orbek::test
