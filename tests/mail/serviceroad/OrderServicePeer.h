#pragma once

#include "MakerMailbox.h"
#include "ServiceProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orbek::test {

// The maker's order service as a test's peer: orbek-order-service itself,
// started on a loopback port with a spool of its own (ServiceProcess), and
// its orders as its own --list shows them. Its [MailAccount] is an idle one
// (orders stay pending) unless a test gives it the maker's mailbox.
class OrderServicePeer
{
public:
    explicit OrderServicePeer(const QString &dir) : m_service(dir) {}

    // `serviceLines`: more [OrderService] keys; `accountLines`: the
    // [MailAccount]. False and why in `error`.
    bool start(const QString &serviceLines, QString &error,
               const QString &accountLines = ServiceProcess::idleAccount());
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", as an account's OrderServiceUrl.
    QString url() const;
    QString spoolFile() const { return m_service.spoolFile(); }
    ServiceProcess &process() { return m_service; }
    // One line an order: "ID<TAB>time<TAB>address<TAB>state<TAB>...".
    QStringList listedOrders();
    // The Message-ID of the mail for order `id`: <order-ID.TOKEN@zev.test>,
    // TOKEN the spool's name.
    QString messageIdOf(const QString &id) const;
    // Waits until the service lists every order it holds as delivered and
    // `mailbox` holds a mail with each one's Message-ID (Postfix files a
    // mail a moment after it took it). False, and the orders or mails
    // still missing, in `why` when that does not come.
    bool waitUntilDelivered(const MakerMailbox &mailbox, QString &why);

private:
    ServiceProcess m_service;
    QString m_lines;
    QString m_account;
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
