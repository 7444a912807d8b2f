#pragma once

#include "ServiceProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orbek::test {

// The maker's order service as a test's peer: orbek-order-service itself,
// started on a loopback port with a spool of its own (ServiceProcess), and
// its orders as its own --list shows them.
class OrderServicePeer
{
public:
    explicit OrderServicePeer(const QString &dir) : m_service(dir) {}

    // `serviceLines`: more [OrderService] keys. False and why in `error`.
    bool start(const QString &serviceLines, QString &error);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", as an account's OrderServiceUrl.
    QString url() const;
    QString spoolFile() const { return m_service.spoolFile(); }
    ServiceProcess &process() { return m_service; }
    // One line an order: "ID<TAB>time<TAB>address<TAB>state<TAB>...".
    QStringList listedOrders();

private:
    ServiceProcess m_service;
    QString m_lines;
    quint16 m_port = 0;
};

// tests/mail/serviceroad/lossy-proxy.py in front of a service: it passes
// every request on whole and loses the service's answer to the first
// `lose` of them (`loseAs`: "cut" closes the connection without a word,
// "500", "502" or "504" answers as a gateway would). Stopped when
// destroyed.
class LossyProxy
{
public:
    ~LossyProxy();
    bool start(quint16 upstream, int lose, const QString &loseAs, QString &error);
    quint16 port() const { return m_port; }
    QString url() const;
    // One line a request: "METHOD PATH IDEMPOTENCY-KEY ANSWER", ANSWER the
    // service's status, or "lost".
    QStringList log() const;

private:
    QProcess m_process;
    QString m_logFile;
    quint16 m_port = 0;
};

} // namespace orbek::test
