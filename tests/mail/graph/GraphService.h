#pragma once

#include "HostCommand.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace orbek::test {

class TokenService;

// Runs tests/mail/graph/graph-service.py, a Microsoft Graph-like sendMail
// service (its header says what it checks, and its faults), on a free
// loopback port for one test: HTTPS with a certificate for hostName() and
// 127.0.0.1, taking the tokens of the given token service (the same signing
// key) for mailbox() only. The messages it accepts are kept byte for byte.
// Under Wine it runs on the host through HostCommand.
class GraphService
{
public:
    // Returns false (and why in error()) if it did not come up.
    bool start(const TokenService &tokens, const QString &mailboxName = mailbox());
    QString error() const { return m_error; }

    static QString mailbox() { return QStringLiteral("siparis@zev.test"); }
    // A name only a proxy that was told it (SquidProxy) can resolve.
    static QString hostName() { return QStringLiteral("graph.test"); }
    quint16 port() const { return m_port; }
    // https://hostName():<port>, an account's GraphUrl.
    QUrl url() const;
    // https://127.0.0.1:<port>, for a request that does not go through a proxy.
    QUrl loopbackUrl() const;
    // Trusts this service and the token service it was started with (one
    // file for an account's CaFile).
    QString caFile() const;

    // Replaces the queue of faults that the next sendMail requests take, one
    // each ("429:3", "cut", ... as graph-service.py lists them; "ok" for
    // none), through the service's control request. False (and why in
    // error()) if the service did not take them.
    bool setFaults(const QStringList &kinds);

    // The decoded MIME of each accepted message, oldest first.
    QList<QByteArray> messages() const;
    // The service's log, one line a request ("POST <path> HTTP/1.1
    // alpn=http/1.1 status=202 stored=0001.eml") and the other lines its
    // header lists.
    QStringList log() const;

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Declared first, removed last: the service writes into it until
    // m_server has stopped it.
    QTemporaryDir m_dir;
    HostServer m_server;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace orbek::test
