#pragma once

#include "DaemonGroup.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orbek::test {

// Runs Debian's Postfix as a real mail server for one test, with Dovecot
// as its SASL service, on free loopback ports and with everything in a
// temporary folder: a private CA and a certificate for localhost/127.0.0.1
// signed by it, both configurations (from tests/mail/mta/*.in), Postfix's
// queue and log, Dovecot's sockets and log, and the delivered mail.
//
// The server offers STARTTLS on port() and speaks TLS from the first byte
// on implicitTlsPort(). On both, AUTH is offered only on an encrypted
// connection, for one user, mailbox(), with a random password(). Only a
// client that logged in may send; mail for mailbox() is delivered as one
// file (a maildir), anything else is refused.
//
// Runs as root only (Postfix's master does). Stopped, with every process
// the two servers forked, when the fixture is destroyed.
class RealMta
{
public:
    // How a test wants the server to behave beyond the above.
    struct Options
    {
        // Dovecot's auth_mechanisms: what AUTH offers. Dovecot's own
        // default is "plain".
        QString authMechanisms = QStringLiteral("plain login");
        // The envelope sender must be owned by the login: Postfix's
        // smtpd_sender_login_maps (mailbox() owned by the login mailbox())
        // with reject_sender_login_mismatch; another sender is refused at
        // RCPT with 553 "Sender address rejected: not owned by user ...".
        bool senderLoginCheck = false;
        // smtpd_helo_required and reject_invalid_helo_hostname,
        // reject_non_fqdn_helo_hostname: "EHLO vm" is refused with 504 (at
        // RCPT, as Postfix delays its refusals), "EHLO [127.0.0.1]" taken.
        bool rejectNonFqdnHelo = false;
        // Whether EHLO offers PIPELINING (off: smtpd_discard_ehlo_keywords).
        bool pipelining = true;
        // RCPT TO:<mailbox()> is refused (check_recipient_access) with
        // "550 5.7.1 <siparis@zev.test>: Recipient address rejected: No
        // orders are taken for this mailbox today".
        bool refuseRecipient = false;
        // Set: logins are bearer tokens (set authMechanisms to "xoauth2
        // oauthbearer"), which Dovecot's oauth2 passdb checks by RFC 7662
        // introspection (a POST of token=...) at this URL, over TLS trusting
        // oauth2CaFile; the introspection's "username" must be mailbox().
        QString oauth2IntrospectionUrl;
        QString oauth2CaFile;
    };

    RealMta() = default;
    explicit RealMta(const Options &options) : m_options(options) {}
    ~RealMta();
    RealMta(const RealMta &) = delete;
    RealMta &operator=(const RealMta &) = delete;

    // Makes the certificates and the configurations and starts both
    // servers; returns once Postfix greets on its port. Returns false (and
    // why, with the servers' logs, in error()) if they did not come up.
    bool start();
    bool start(const Options &options);
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    quint16 implicitTlsPort() const { return m_tlsPort; }
    // The private CA's certificate, for the client's CaFile.
    QString caFile() const;
    // The only mailbox: the one recipient accepted and the one user name.
    static QString mailbox();
    QString password() const { return m_password; }

    // Files of the delivered messages, oldest first.
    QStringList deliveredMessages() const;
    // Postfix's log, then Dovecot's.
    QString serverLog() const;
    // The lines of Postfix's log that record who logged in, one for each
    // mail that got as far as an accepted recipient: "<queue id>:
    // client=..., sasl_method=PLAIN, sasl_username=siparis@zev.test".
    QStringList saslLoginLines() const;
    // Postfix's log lines that contain needle.
    QStringList postfixLogLines(const QString &needle) const;

private:
    bool prepareFolder();
    bool writeFile(const QString &name, const QString &text, int mode);
    bool writeConfigs();
    bool writePassdb(QString &passdb);
    bool startDovecot();
    bool waitForDovecot();
    // One attempt on two new ports; sets portInUse when that was the reason.
    bool startPostfix(bool &portInUse);
    bool waitForPostfix(qsizetype logBefore);
    QString postfixLog() const;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    Options m_options;
    QTemporaryDir m_dir;
    DaemonGroup m_dovecot;
    DaemonGroup m_postfix;
    QString m_error;
    QString m_password;
    uint m_postfixUid = 0, m_postfixGid = 0, m_dovecotUid = 0;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
};

} // namespace orbek::test
