#pragma once

#include "HostCommand.h"

#include <QList>
#include <QNetworkProxy>
#include <QStringList>
#include <QTemporaryDir>

namespace orbek::test {

// An office's web proxy for one test: Debian's Squid with a private
// configuration, on a free loopback port, run by
// tests/mail/graph/squid-proxy.py (under Wine on the host through
// HostCommand). It is the only one that resolves GraphService::hostName()
// and TokenService::hostName() (to 127.0.0.1), and Options::moreHosts, and it opens tunnels
// (CONNECT) only to the ports it was started with: a request that does not
// go through it cannot reach those services by name. Stopped, with its
// helpers, when the fixture is destroyed.
class SquidProxy
{
public:
    struct Options
    {
        // Ask for a login (Basic): 407 without user() and password().
        bool requireLogin = false;
        // Names it resolves (to 127.0.0.1) beside the Graph and token
        // services' (GoogleService::hostName(), for one).
        QStringList moreHosts;
    };

    // Returns once Squid accepts connections; false (and why in error()) if
    // it did not come up.
    bool start(const QList<quint16> &servicePorts, const Options &options);
    bool start(const QList<quint16> &servicePorts) { return start(servicePorts, Options()); }
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>, as an account's Proxy= or https_proxy says it.
    QString url() const;
    // The same for Qt, without the login.
    QNetworkProxy proxy() const;
    static QString user() { return QStringLiteral("ofis"); }
    QString password() const { return m_password; }

    // Squid's access log, one line a request, written when the request ends
    // (a tunnel: when it closes): "<result>/<status> <method> <URL> <login
    // or ->", e.g. "TCP_TUNNEL/200 CONNECT graph.test:41234 -".
    QStringList accessLog() const;
    // Waits, at most timeoutMs, until the access log has this line.
    bool waitForAccessLine(const QString &line, int timeoutMs = 20000) const;

private:
    // Declared first, removed last: Squid writes into it until m_server has
    // stopped it.
    QTemporaryDir m_dir;
    HostServer m_server;
    QString m_password;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace orbek::test
