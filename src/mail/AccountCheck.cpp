#include "AccountCheck.h"

#include "AppException.h"
#include "MailDispatch.h"
#include "MailPassword.h"
#include "NativePath.h"
#include "OAuthTokenSource.h"
#include "OrderMail.h"
#include "PasswordPrompt.h"
#include "SecretForms.h"
#include "SecretWipe.h"
#include "SmtpClient.h"

#include <QDate>

namespace orbek {

namespace {

// Stands in for the customer's typed address where the account sends
// orders from it (FromCustomerAddress=true): a check has no customer.
const QString ExampleCustomer = QStringLiteral("musteri@example.com");

// Everything printed may quote a server: its control characters are shown,
// never obeyed by the terminal.
void printLine(FILE *stream, const QString &text)
{
    WriteText(stream, VisibleControls(text) + QLatin1Char('\n'));
}

// A server's or the box's text for a terminal: lines end in LF.
QString terminalText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Prints the exchange as it goes: "C:" what the client sent (a login as
// its shown text only), "S:" each line of the reply.
class TracePrinter : public SmtpTrace
{
public:
    explicit TracePrinter(FILE *out) : m_out(out) {}

    void exchanged(const QString &sent, const SmtpReply &reply) override
    {
        if (!sent.isEmpty())
            printLine(m_out, QStringLiteral("C: ") + sent);
        for (int i = 0; i < reply.lines.size(); ++i) {
            const QChar separator = i + 1 < reply.lines.size() ? QLatin1Char('-') : QLatin1Char(' ');
            printLine(m_out, QStringLiteral("S: %1%2%3").arg(reply.code).arg(separator).arg(reply.lines.at(i)));
        }
        if (reply.lines.isEmpty())
            printLine(m_out, QStringLiteral("S: %1").arg(reply.code));
    }
    void encrypted(const SmtpTlsDetails &tls) override
    {
        printLine(m_out, QStringLiteral("TLS: %1, %2").arg(tls.protocol, tls.cipher));
        printLine(m_out, QStringLiteral("Sertifika: %1; veren: %2; geçerlilik sonu: %3")
                             .arg(tls.subject, tls.issuer, tls.expiry.toUTC().toString(Qt::ISODate)));
        printLine(
            m_out,
            QStringLiteral("Doğrulama: başarılı (%1 için, güvenilen sertifika yetkilisiyle)").arg(tls.verifiedFor));
    }
    void authenticating(const QString &mechanism) override
    {
        printLine(m_out, QStringLiteral("Giriş yöntemi: ") + mechanism);
    }

private:
    FILE *m_out;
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

// The token step of an OAuth account: the service's host, the scope and
// the token's expiry, never the token. Throws OAuthTokenError.
QString fetchToken(const MailAccount &account, FILE *out)
{
    OAuthTokenSource tokens;
    tokens.setCredentials(OAuthCredentialsOf(account));
    printLine(out, QStringLiteral("Oturum anahtarı: %1 hizmetinden istenir (istemci kimliği: %2; kapsam: %3)")
                       .arg(tokens.credentials().tokenUrl.host(), account.oauthClientId,
                            account.oauthScope.isEmpty() ? QStringLiteral("(gönderilmez)") : account.oauthScope));
    const QString token = tokens.token();
    const QDateTime expiry = tokens.expiry();
    printLine(out, QStringLiteral("Oturum anahtarı alındı; geçerlilik sonu: %1")
                       .arg(expiry.isValid() ? expiry.toString(Qt::ISODate)
                                             : QStringLiteral("(hizmet bildirmedi; yalnızca bu gönderim için)")));
    return token;
}

// The exchange itself; throws SmtpError.
void checkWithServer(SmtpClient &client, const MailMessage &probe)
{
    client.connectToServer();
    try {
        client.checkEnvelope(probe);
    } catch (...) {
        client.disconnectFromServer();
        throw;
    }
    client.disconnectFromServer();
}

} // namespace

int RunAccountCheck(const MailAccountFileFinder &findAccountFile, FILE *out, FILE *err)
{
    MailAccount account;
    try {
        const QString file = findAccountFile();
        printLine(out, QStringLiteral("Hesap dosyası: ") + NativePath(file));
        account = LoadMailAccountFrom(file);
    } catch (const std::exception &e) {
        printLine(err, ExceptionMessage(e));
        return 1;
    }
    printLine(out, serverLine(account));
    const OrderFrom from = OrderFromOf(account);
    if (from == OrderFrom::CustomerAddress)
        printLine(out, QStringLiteral("FromCustomerAddress=true: gönderen olarak müşterinin adresi yerine ")
                           + ExampleCustomer + QStringLiteral(" denenir"));

    SmtpSettings settings = SmtpSettingsOf(account);
    if (account.usesOAuth()) {
        try {
            settings.password = fetchToken(account, out);
        } catch (const OAuthTokenError &e) {
            WipeSecret(account.password);
            printLine(err, SendFailurePrefix() + QLatin1Char('\n') + terminalText(e.message()));
            return 1;
        }
    }
    SmtpClient client;
    client.setSettings(settings);
    // The client keeps the password or token; nothing else here needs it.
    // An OAuth account's password is the client secret, held here alone
    // once the token has come: cleared, it would stay in freed memory.
    WipeSecret(account.password);
    settings.password.clear();
    TracePrinter trace(out);
    client.setTrace(&trace);
    const MailMessage probe = OrderMail(MakerMail(account.makerMailbox, QDate::currentDate()), ExampleCustomer,
                                        QStringLiteral("0"), QString(), QString(), from);
    try {
        checkWithServer(client, probe);
    } catch (const SmtpConnectError &e) {
        // As the program's default error report shows it.
        printLine(err, terminalText(e.message()));
        return 1;
    } catch (const SmtpError &e) {
        printLine(err, SendFailurePrefix() + QLatin1Char('\n') + terminalText(e.message()));
        return 1;
    }
    printLine(out, QStringLiteral("C: QUIT"));
    printLine(out, QStringLiteral("Sonuç: hesap çalışıyor; sunucu bu hesapla gönderilen bir siparişi kabul eder."));
    return 0;
}

} // namespace orbek
