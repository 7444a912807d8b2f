#pragma once

#include "HostCommand.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace orbek::test {

// Runs tests/mail/oauth/token-service.py on a free loopback port for one
// test: HTTPS with a certificate for 127.0.0.1 and hostName() that only
// caFile() trusts, tokens for clientId() with clientSecret() only. The
// tokens are JWTs signed with the key in signingKeyFile(), which another
// test service may be given to check them. Under Wine it runs on the host
// through HostCommand.
class TokenService
{
public:
    enum class Scheme { Https, Http };
    // Returns false (and why in error()) if it did not come up. Http: plain
    // http, as an account may have it to this computer.
    bool start(const QString &mailbox = QStringLiteral("siparis@zev.test"), int expiresIn = 3600,
               Scheme scheme = Scheme::Https);
    QString error() const { return m_error; }

    // https://127.0.0.1:<port><path> (http:// for Scheme::Http); "/token"
    // issues good tokens.
    QUrl url(const QString &path = QStringLiteral("/token")) const;
    // The same at https://hostName():<port><path>, a name only a proxy
    // that was told it (SquidProxy) can resolve.
    QUrl namedUrl(const QString &path = QStringLiteral("/token")) const;
    static QString hostName() { return QStringLiteral("login.test"); }
    quint16 port() const { return m_port; }
    QString caFile() const;
    QString signingKeyFile() const;
    static QString clientId() { return QStringLiteral("0c1d5a3e-orbek-test"); }
    QString clientSecret() const { return m_secret; }

    // The service's log: one line per token request ("token <path>
    // HTTP/1.1 client_id=... scope=... result=ok"), and "huge sent=<bytes>".
    QStringList log() const;
    // The lines of token requests that were answered with a token.
    int tokensIssued() const;

private:
    // Declared first, removed last: the service writes into it until
    // m_server has stopped it.
    QTemporaryDir m_dir;
    HostServer m_server;
    QString m_secret;
    quint16 m_port = 0;
    Scheme m_scheme = Scheme::Https;
    QString m_error;
};

} // namespace orbek::test
