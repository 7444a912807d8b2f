/*
 * Translates one MailAccount into the settings that each way of sending takes: SMTP, Graph, Gmail
 * and the order service. The functions only copy fields; they open no connection. The account has
 * a single password field with two meanings, and usesOAuth() decides which one applies: the SMTP
 * password, or the OAuth client secret. GraphSettingsOf builds on OAuthCredentialsOf and then
 * changes the scope.
 */
#include "MailDispatch.h"

namespace orbek {

SmtpSettings SmtpSettingsOf(const MailAccount &account)
{
    SmtpSettings settings;
    settings.host = account.host;
    settings.port = account.port;
    settings.username = account.makerMailbox;
    // With OAuth the client logs in with a token, set before each send;
    // the account's secret is the client secret, which the SMTP server
    // never sees.
    settings.secret = account.usesOAuth() ? SaslSecret::BearerToken : SaslSecret::Password;
    // With OAuth the password field stays unset, so the client secret cannot end up as an SMTP
    // login password.
    if (!account.usesOAuth())
        settings.password = account.password;
    settings.requireTls = account.requireTls;
    settings.implicitTls = account.implicitTls;
    settings.allowPlainTextPassword = account.allowPlainTextPassword;
    settings.authenticate = account.authenticate;
    settings.caFile = account.caFile;
    settings.caCertificates = account.caCertificates;
    // Empty: the greeting names the connection's local address.
    settings.heloName.clear();
    return settings;
}

OAuthClientCredentials OAuthCredentialsOf(const MailAccount &account)
{
    OAuthClientCredentials credentials;
    // Without OAuth the password is the mailbox's own, so it must not be copied into clientSecret;
    // the caller gets default credentials.
    if (!account.usesOAuth())
        return credentials;
    // StrictMode turns a malformed address into an invalid QUrl instead of silently correcting it.
    credentials.tokenUrl = QUrl(account.oauthTokenUrl, QUrl::StrictMode);
    credentials.clientId = account.oauthClientId;
    credentials.clientSecret = account.password;
    credentials.scope = account.oauthScope;
    credentials.caFile = account.caFile;
    credentials.caCertificates = account.caCertificates;
    // The token service is reached as Graph is: through the account's proxy.
    credentials.proxy = account.proxy;
    return credentials;
}

GraphSettings GraphSettingsOf(const MailAccount &account)
{
    GraphSettings settings;
    settings.graphUrl = QUrl(account.graphUrl, QUrl::StrictMode);
    settings.mailbox = account.makerMailbox;
    settings.credentials = OAuthCredentialsOf(account);
    // Has to follow the assignment above, which replaces the whole credentials struct and brings
    // the SMTP scope with it.
    settings.credentials.scope = account.graphScope;
    settings.proxy = account.proxy;
    return settings;
}

GmailSettings GmailSettingsOf(const MailAccount &account)
{
    GmailSettings settings;
    settings.apiUrl = QUrl(account.gmailApiUrl, QUrl::StrictMode);
    settings.grant.keyJson = account.serviceAccountKey;
    settings.grant.subject = account.makerMailbox;
    settings.grant.caFile = account.caFile;
    settings.grant.caCertificates = account.caCertificates;
    settings.grant.proxy = account.proxy;
    return settings;
}

OrderServiceSettings OrderServiceSettingsOf(const MailAccount &account)
{
    OrderServiceSettings settings;
    settings.url = QUrl(account.orderServiceUrl, QUrl::StrictMode);
    settings.proxy = account.proxy;
    settings.caFile = account.caFile;
    settings.caCertificates = account.caCertificates;
    return settings;
}

QString SendFailurePrefix()
{
    return QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :");
}

} // namespace orbek
