#pragma once

#include "HostCommand.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace orbek::test {

// The RSA keys committed for the tests (tests/mail/data): the service
// account's, which the service trusts, and one it does not know.
enum class TestKey { ServiceAccount, Other };

// Runs tests/mail/gmail/google-service.py (its header says what it checks,
// its faults and Google's words for each refusal) on a free loopback port
// for one test: Google's token service for a service account's signed JWT
// (RFC 7523) and the Gmail API's users.messages.send, in one HTTPS service
// with a certificate for hostName() and 127.0.0.1 that only caFile()
// trusts. It knows one service account, clientEmail(), whose public key is
// that of TestKey::ServiceAccount, and one user of the domain, mailbox(); the
// domain-wide delegation grants that account gmail.send alone. The
// messages it is sent are kept byte for byte. Under Wine it runs on the
// host through HostCommand.
//
// A service account's key file for a client: WriteServiceAccountKeyFile(),
// its token_uri tokenUrl() (through SquidProxy, told
// hostName() in Options::moreHosts) or loopbackTokenUrl(); GmailApiUrl
// apiUrl() or loopbackApiUrl(), the same service.
class GoogleService
{
public:
    struct Options
    {
        // Seconds added to this computer's clock where the service judges
        // a JWT's iat and exp and its tokens' expiry. -3600 plays "the
        // computer's clock is an hour fast": a JWT signed now is refused
        // (iat in the future). (+3600, a clock an hour slow, is not
        // refused at once: such a JWT's exp is the service's now.)
        int clockOffsetSeconds = 0;
        // The Admin console's delegation does not grant gmail.send: every
        // JWT with a sub gets unauthorized_client.
        bool delegationLacksScope = false;
        // The domain's one user, the mailbox a service account may act
        // for; empty: mailbox().
        QString mailbox;
    };

    // Returns false (and why in error()) if it did not come up.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    QString error() const { return m_error; }

    static QString mailbox() { return QStringLiteral("siparis@zev.test"); }
    static QString clientEmail() { return QStringLiteral("orbek-sender@zev-project.iam.gserviceaccount.com"); }
    // The numeric client id the Admin console's delegation names.
    static QString clientId() { return QStringLiteral("104729035551806461893"); }
    static QString projectId() { return QStringLiteral("zev-project"); }
    // A name only a proxy that was told it (SquidProxy) can resolve.
    static QString hostName() { return QStringLiteral("googleapis.test"); }
    // The key's PEM file in the sources, for a host program (the service,
    // make-jwt.py): under Wine this test cannot open it by that name.
    static QString keyPemFile(TestKey key = TestKey::ServiceAccount);

    quint16 port() const { return m_port; }
    // https://hostName():<port><path>: the key file's token_uri. The mode
    // paths "/cut/token" and "/silent/token" check the JWT and then answer
    // nothing.
    QUrl tokenUrl(const QString &path = QStringLiteral("/token")) const;
    // The same at https://127.0.0.1:<port>, for a client without a proxy.
    QUrl loopbackTokenUrl(const QString &path = QStringLiteral("/token")) const;
    // https://hostName():<port>, an account's GmailApiUrl; and at 127.0.0.1.
    QUrl apiUrl() const;
    QUrl loopbackApiUrl() const;
    QString caFile() const;

    // Replaces the queue of faults that the next send requests take, one
    // each ("delegation-denied", "429:3", "500", "cut", "silent",
    // "unauthenticated"; "ok" for none), through the service's control
    // request. False (and why in error()) if the service did not take them.
    bool setFaults(const QStringList &kinds);

    // The bytes of each message it took, oldest first (those a "cut" or
    // "silent" fault took too).
    QList<QByteArray> messages() const;
    // The token requests answered with a token.
    int tokensIssued() const;
    // The service's log, one line a request: "token /token HTTP/1.1
    // alg=RS256 iss=... sub=... scope=... aud=... iat=+0 exp=+3600
    // result=ok", "send /gmail/v1/users/me/messages/send HTTP/1.1
    // token=ya29.abcd... status=200 raw=base64url stored=0001.eml", and the
    // other lines its header lists. No whole token or signature.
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

// A service account's JSON key file as Google's console gives it out
// ("type": "service_account", project_id, private_key_id, private_key,
// client_email, client_id, token_uri and the rest), for
// GoogleService::clientEmail() with the given key (built into the test, so
// that it is read under Wine too).
QByteArray ServiceAccountKeyJson(const QUrl &tokenUri, TestKey key = TestKey::ServiceAccount);

// Writes it to path, readable by the user running the test alone (mode
// 0600; on Windows, a protected access list for that user). Returns why it
// failed, or an empty text.
QString WriteServiceAccountKeyFile(const QString &path, const QUrl &tokenUri, TestKey key = TestKey::ServiceAccount);
// The same in a file others may read too (mode 0644): a key file the
// program must refuse to use.
QString WriteReadableServiceAccountKeyFile(const QString &path, const QUrl &tokenUri,
                                           TestKey key = TestKey::ServiceAccount);

} // namespace orbek::test
