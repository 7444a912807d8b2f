#include "SmtpAccountCheck.h"

#include "OAuthTokenSource.h"
#include "SecretWipe.h"

namespace orbek {

namespace {

using Say = std::function<void(const QString &)>;

// Tells the exchange as it goes: "C:" what the client sent (a login as its
// shown text only), "S:" each line of the reply.
class TraceLines : public SmtpTrace
{
public:
    explicit TraceLines(const Say &say) : m_say(say) {}

    void exchanged(const QString &sent, const SmtpReply &reply) override
    {
        if (!sent.isEmpty())
            m_say(QStringLiteral("C: ") + sent);
        for (int i = 0; i < reply.lines.size(); ++i) {
            const QChar separator = i + 1 < reply.lines.size() ? QLatin1Char('-') : QLatin1Char(' ');
            m_say(QStringLiteral("S: %1%2%3").arg(reply.code).arg(separator).arg(reply.lines.at(i)));
        }
        if (reply.lines.isEmpty())
            m_say(QStringLiteral("S: %1").arg(reply.code));
    }
    void encrypted(const SmtpTlsDetails &tls) override
    {
        m_say(QStringLiteral("TLS: %1, %2").arg(tls.protocol, tls.cipher));
        m_say(QStringLiteral("Sertifika: %1; veren: %2; geçerlilik sonu: %3")
                  .arg(tls.subject, tls.issuer, tls.expiry.toUTC().toString(Qt::ISODate)));
        m_say(QStringLiteral("Doğrulama: başarılı (%1 için, güvenilen sertifika yetkilisiyle)").arg(tls.verifiedFor));
    }
    void authenticating(const QString &mechanism) override { m_say(QStringLiteral("Giriş yöntemi: ") + mechanism); }

private:
    const Say &m_say;
};

QString serverLine(const MailAccount &account)
{
    QString line = QStringLiteral("Sunucu: %1 port %2, ").arg(account.host).arg(account.port);
    line += account.implicitTls ? QStringLiteral("ilk bayttan TLS") : QStringLiteral("STARTTLS sunulursa TLS");
    line += account.authenticate ? QStringLiteral("; kullanıcı: ") + account.makerMailbox
                                 : QStringLiteral("; giriş yapılmaz (Authenticate=false)");
    if (account.usesOAuth())
        line += QStringLiteral("; giriş: OAuth oturum anahtarıyla XOAUTH2");
    return line;
}

// The token step of an OAuth account's SMTP road: the service's host,
// the scope and the token's expiry, never the token. Throws
// OAuthTokenError.
QString fetchToken(const OAuthClientCredentials &credentials, const Say &say)
{
    OAuthTokenSource tokens;
    tokens.setCredentials(credentials);
    say(QStringLiteral("Oturum anahtarı: %1 hizmetinden istenir (istemci kimliği: %2; kapsam: %3)")
            .arg(credentials.tokenUrl.host(), credentials.clientId,
                 credentials.scope.isEmpty() ? QStringLiteral("(gönderilmez)") : credentials.scope));
    const QString token = tokens.token();
    const QDateTime expiry = tokens.expiry();
    say(QStringLiteral("Oturum anahtarı alındı; geçerlilik sonu: %1")
            .arg(expiry.isValid() ? expiry.toString(Qt::ISODate)
                                  : QStringLiteral("(hizmet bildirmedi; yalnızca bu gönderim için)")));
    return token;
}

// The exchange itself; throws SmtpError. With a test mail the whole send,
// DATA included; else up to RCPT TO, then RSET.
void exchangeWithServer(SmtpClient &client, const MailMessage *testMail, const MailMessage &probe)
{
    client.connectToServer();
    try {
        if (testMail)
            client.send(*testMail);
        else
            client.checkEnvelope(probe);
    } catch (...) {
        client.disconnectFromServer();
        throw;
    }
    client.disconnectFromServer();
}

} // namespace

void CheckSmtpRoad(const MailAccount &account, SmtpSettings &settings, OAuthClientCredentials &credentials,
                   const MailMessage &probe, const MailMessage *testMail, const Say &say)
{
    say(serverLine(account));
    SmtpSettings used = settings;
    if (account.usesOAuth())
        used.password = fetchToken(credentials, say);
    SmtpClient client;
    client.setSettings(used);
    // The client keeps the password or token; nothing else here needs it.
    WipeSecret(used.password);
    WipeSecret(settings.password);
    WipeSecret(credentials.clientSecret);
    TraceLines trace(say);
    client.setTrace(&trace);
    exchangeWithServer(client, testMail, probe);
    say(QStringLiteral("C: QUIT"));
}

} // namespace orbek
