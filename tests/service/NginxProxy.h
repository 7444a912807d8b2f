#pragma once

#include "ServiceProcess.h"

#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

namespace orbek::test {

// Debian's nginx in front of the service for one test, as the README sets
// it up for a maker (tests/service/nginx-proxy.py): on a free loopback
// port, proxying to the service, naming the client it saw in
// X-Forwarded-For, and connecting to the service from `bindAddress`.
// Stopped when the fixture is destroyed.
class NginxProxy
{
public:
    ~NginxProxy();
    // Returns once nginx accepts connections; false and why in `error`
    // when it did not come up.
    bool start(quint16 servicePort, const QString &bindAddress, QString &error);
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir; // first: nginx writes into it until stopped
    QProcess m_process;
    quint16 m_port = 0;
};

// One request on a connection of its own from the loopback address
// `source` (any of 127.0.0.0/8), as a client elsewhere would come to
// nginx or the service; the connection closes with the reply.
HttpReply RequestFrom(const QHostAddress &source, quint16 port, const QByteArray &method, const QByteArray &path,
                      const Headers &headers, const QByteArray &body);

} // namespace orbek::test
