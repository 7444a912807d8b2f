#include "MailDispatch.h"

namespace orbek {

SmtpSettings SmtpSettingsOf(const MailAccount &account)
{
    SmtpSettings settings;
    settings.host = account.host;
    settings.port = account.port;
    settings.username = account.makerMailbox;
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

QString SendFailurePrefix()
{
    return QStringLiteral("E-Posta Gönderilemedi. ZEV ye referans numaranızı bildiriniz  Hata :");
}

OrderFrom OrderFromOf(const MailAccount &account)
{
    return account.fromCustomerAddress ? OrderFrom::CustomerAddress : OrderFrom::MakerMailbox;
}

} // namespace orbek
