#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orbek::test {

// Runs Debian's Exim (exim4-daemon-light) as a real mail server for one
// test, on free loopback ports, with everything in a temporary folder:
// a private CA and a certificate for localhost/127.0.0.1 signed by it, the
// configuration made from tests/mail/mta/exim.conf.in, spool, logs and the
// delivered mail.
//
// The server offers STARTTLS on port() and speaks TLS from the first byte
// on implicitTlsPort(). On both, AUTH PLAIN and LOGIN are offered only on
// an encrypted connection and accept one user, mailbox(), with password().
// Only an authenticated client may send, and only to mailbox(); each mail
// is delivered as one file (a maildir).
//
// As root the server runs as Debian's Exim user; as another user it runs
// as that user. Stopped (SIGTERM) when the fixture is destroyed.
class RealMta
{
public:
    RealMta() = default;
    ~RealMta();
    RealMta(const RealMta &) = delete;
    RealMta &operator=(const RealMta &) = delete;

    // Makes the certificates and the configuration and starts the server.
    // Returns false (and why in error()) if it did not come up.
    bool start();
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
    // Exim's main log (and its panic log, if anything is in it).
    QString serverLog() const;

    static QString eximProgram();

private:
    bool prepareFolder();
    bool makeCertificates();
    bool writeConfig();
    // One attempt on two new ports; sets portInUse when that was the reason.
    bool launch(bool &portInUse);
    void stop();
    bool giveToServerUser(const QString &path, bool groupOnly = false);

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
    QString m_password;
    QString m_userName, m_groupName;
    uint m_uid = 0, m_gid = 0;
    bool m_asRoot = false;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
};

} // namespace orbek::test
