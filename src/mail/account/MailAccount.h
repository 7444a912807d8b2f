#pragma once

#include "AppException.h"
#include "ProxySetting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace orbek {

// A road an order can take to the maker's mailbox.
enum class MailRoadKind {
    Smtp,  // SMTP to MailServerHost
    Graph, // Microsoft Graph's sendMail over HTTPS
    Gmail, // the Gmail API's users.messages.send, as a Google service account
    // The maker's own order service over HTTPS: the order itself, with no
    // secret; the service mails it to the maker.
    Service,
};

// A secret of the account, each from the same three sources (its
// enciphered value, a private file, the credential store) by one family of
// functions (AccountSecretSource.h, AccountSecretCipher.h,
// AccountSecretStore.h).
enum class SecretKind {
    MailPassword,      // the password, or an OAuth account's client secret
    ServiceAccountKey, // the Gmail road's Google service account's JSON key
};

// The maker's mail account: where orders go and how to log in. Read from an
// INI file, section [MailAccount]; the password never from that file itself.
struct MailAccount
{
    QString makerMailbox;                // MakerMailbox: recipient, Sender, SMTP user name
    QString host;                        // MailServerHost without the port; empty without it (no SMTP road)
    quint16 port = 25;                   // from "host:port" in MailServerHost, else 25
    bool requireTls = false;             // RequireTls
    bool implicitTls = false;            // ImplicitTls: TLS from the first byte; default true on port 465
    bool allowPlainTextPassword = false; // AllowPlainTextPassword: AUTH without TLS to a remote server
    QString caFile;                      // CaFile: extra CA certificate(s) for a private server
    QByteArray caCertificates;           // CaFile's content, read once with the account (PEM)
    QString password;                    // from the credential store or PasswordFile
    QString sourceFile;                  // the account file that was read

    // Absolute path of PasswordFile; empty when the password comes from the
    // operating system's credential store. CaFile is absolute too: relative
    // names in the account file count from that file's folder.
    QString passwordFile;
    // PasswordEnciphered as written; empty when not set.
    QString passwordEnciphered;
    // Authenticate: false for a server that takes mail for the maker's
    // mailbox without a login; then no password is read or sent.
    bool authenticate = true;
    // FromCustomerAddress: the order goes out From (and MAIL FROM) the
    // customer's typed address instead of MakerMailbox.
    bool fromCustomerAddress = false;
    // OAuthTokenUrl, OAuthClientId, OAuthScope: with a token URL the login
    // is by a client-credentials token, and `password` holds the client
    // secret. Empty URL: a password login.
    QString oauthTokenUrl;
    QString oauthClientId;
    QString oauthScope;

    // SendVia: the roads in the order they are tried; never empty.
    QList<MailRoadKind> sendVia{MailRoadKind::Smtp};
    // GraphUrl, GraphScope: the Graph road's service and its token's scope
    // (OAuthScope stays the SMTP road's).
    QString graphUrl;
    QString graphScope;
    // GmailApiUrl: the Gmail road's service.
    QString gmailApiUrl;
    // Absolute path of ServiceAccountKeyFile, and ServiceAccountKeyEnciphered
    // as written; both empty when the key comes from the credential store.
    QString serviceAccountKeyFile;
    QString serviceAccountKeyEnciphered;
    // The Google service account's JSON key file, as bytes: the Gmail road's
    // secret, read only when SendVia names gmail. Whoever drops it wipes it
    // (SecretWipe.h); a copy shares the bytes, so hand it on by moving.
    QByteArray serviceAccountKey;
    // OrderServiceUrl: the service road's service; empty when not written.
    QString orderServiceUrl;
    // Proxy: the web proxy of the HTTPS requests (tokens, Graph, Gmail and
    // the order service).
    ProxySetting proxy;

    bool usesOAuth() const { return !oauthTokenUrl.isEmpty(); }
    // The password (or client secret) is read when a road that logs in with
    // it is among the roads: the Gmail road signs with its key instead.
    bool needsPassword() const
    {
        return authenticate && (sendsVia(MailRoadKind::Smtp) || sendsVia(MailRoadKind::Graph));
    }
    bool sendsVia(MailRoadKind road) const { return sendVia.contains(road); }
    // Whether a road that mails the order to MakerMailbox itself is among
    // the roads; without one (the service road alone) the account needs no
    // mailbox and no secret.
    bool carriesMail() const
    {
        return sendsVia(MailRoadKind::Smtp) || sendsVia(MailRoadKind::Graph) || sendsVia(MailRoadKind::Gmail);
    }
};

// Thrown when the account is missing, incomplete or its password cannot be
// read; the message (Turkish) names the setting and the file looked at.
class MailAccountError : public AppException
{
public:
    using AppException::AppException;
};

// The secrets are read apart, by AccountSecretSource.h.

// The account file to read: `namedFile` (given with --account) if not
// empty, which must exist (there is no fall-back when it was named), else
// the first existing one of `locations`. Throws MailAccountError naming
// every place looked at.
QString FindMailAccountFile(const QString &namedFile, const QStringList &locations);

// Where an account file is looked for when none is named, in order:
// <userSettingsFolder>/mail-account.ini, then
// <folder>/ZADIVU/<programName>/mail-account.ini for each system folder.
QStringList MailAccountLocations(const QString &userSettingsFolder, const QStringList &systemConfigFolders,
                                 const QString &programName);

// Reads and checks every setting of the account file except the password
// and the service account's key (left empty), and reads CaFile. The file
// is read through the handle its checks were made on (PrivateFile.h);
// PasswordEnciphered and ServiceAccountKeyEnciphered are taken only when
// that file, CaFile and every folder above them only the system's
// administrators can change. Throws MailAccountError.
MailAccount ReadMailAccountSettings(const QString &file);

// Only what an account's secret is bound to: MakerMailbox, SendVia,
// MailServerHost (required only when SendVia names smtp), the OAuth keys
// and GraphUrl and GraphScope of an account file, checked as above; the
// rest of the file is not looked at (a maker enciphers the password for an
// account file before it is finished). Throws MailAccountError.
MailAccount ReadMailAccountAddress(const QString &file);

// MakerMailbox and MailServerHost from typed text. Throws MailAccountError.
MailAccount MailAccountAddress(const QString &mailbox, const QString &server);

// For tests: called once the account file's bytes are read, before they
// are judged, so that a test can act there as someone swapping the files.
// An empty function removes it. The program never sets one.
void SetAccountFileReadHook(const std::function<void()> &hook);

} // namespace orbek
