#include "MailPasswordStore.h"

#include "CredentialStore.h"
#include "NativePath.h"
#include "PasswordPrompt.h"
#include "SecretWipe.h"

#include <QStringDecoder>

#include <optional>

namespace orbek {

const char MailPasswordService[] = "orbek-mail";

QString MailPasswordKey(const MailAccount &account)
{
    if (!account.usesOAuth())
        return account.makerMailbox + QLatin1Char('@') + account.host;
    // The token URL last: it holds no "|", so no other URL can end a key
    // that was stored for this one. The mailbox holds no ":", so no password
    // account's key starts "oauth:".
    return QStringLiteral("oauth:") + account.makerMailbox + QLatin1Char('|') + account.oauthClientId + QLatin1Char('|')
           + account.oauthTokenUrl;
}

QString CredentialEntryText(const QString &key)
{
    return QStringLiteral("işletim sisteminin kimlik deposu (") + CredentialStoreName() + QStringLiteral("), hizmet \"")
           + QLatin1String(MailPasswordService) + QStringLiteral("\", anahtar \"") + key + QLatin1Char('"');
}

QString CredentialFailureText(const CredentialAnswer &answer, int timeoutMs, const QString &missing)
{
    switch (answer.result) {
    case CredentialAnswer::Done: return QString();
    case CredentialAnswer::NotFound: return missing;
    case CredentialAnswer::AccessDenied: return QStringLiteral("kimlik deposuna erişim reddedildi");
    case CredentialAnswer::NoStore: return QStringLiteral("kullanılabilir bir kimlik deposu hizmeti yok");
    case CredentialAnswer::NotImplemented: return QStringLiteral("bu sistemde kimlik deposu desteklenmiyor");
    case CredentialAnswer::TimedOut:
        return QStringLiteral("kimlik deposu ") + QString::number((timeoutMs + 999) / 1000)
               + QStringLiteral(" saniye içinde yanıt vermedi");
    case CredentialAnswer::Cancelled: return QStringLiteral("beklenirken iptal edildi");
    case CredentialAnswer::Failed: break;
    }
    return QStringLiteral("kimlik deposu hatası: ")
           + (answer.detail.isEmpty() ? QStringLiteral("bilinmeyen hata") : answer.detail);
}

namespace {

QString entryDescription(const MailAccount &account)
{
    return CredentialEntryText(MailPasswordKey(account));
}

QString failureOf(const CredentialAnswer &answer, int timeoutMs)
{
    return CredentialFailureText(answer, timeoutMs, QStringLiteral("bu hesap için kayıtlı parola yok"));
}

// A text about a failed store must never carry the password, whatever the
// backend put into its error string.
QString withoutSecret(QString text, const QString &secret)
{
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

// Counted here, whatever the store: MailKeychainReadRequests.
int g_readRequests = 0;

QString howToStore(const MailAccount &account)
{
    return QStringLiteral("Parolayı \"orbek --store-mail-password\" ile kimlik deposuna kaydedin ya da "
                          "yalnızca sizin okuyabileceğiniz bir dosyaya yazıp [MailAccount] bölümünde "
                          "PasswordFile ile gösterin (hesap dosyası: ")
           + NativePath(account.sourceFile) + QLatin1Char(')');
}

} // namespace

int MailKeychainReadRequests()
{
    return g_readRequests;
}

void CancelKeychainWait()
{
    CancelCredentialWait();
}

QString ReadMailPasswordFromKeychain(const MailAccount &account, int timeoutMs)
{
    ++g_readRequests;
    const CredentialAnswer answer =
        ReadCredential(QLatin1String(MailPasswordService), MailPasswordKey(account), timeoutMs);

    QString reason = failureOf(answer, timeoutMs);
    if (reason.isEmpty() && answer.secret.isEmpty())
        reason = QStringLiteral("kayıtlı parola boş");
    if (reason.isEmpty())
        return answer.secret;
    throw MailAccountError(QStringLiteral("Posta parolası okunamadı: ") + reason + QStringLiteral(" (")
                           + entryDescription(account) + QStringLiteral("). ") + howToStore(account));
}

void StoreMailPasswordInKeychain(const MailAccount &account, const QString &password, int timeoutMs)
{
    const CredentialAnswer answer =
        WriteCredential(QLatin1String(MailPasswordService), MailPasswordKey(account), password, timeoutMs);

    const QString reason = failureOf(answer, timeoutMs);
    if (reason.isEmpty())
        return;
    throw MailAccountError(withoutSecret(QStringLiteral("Posta parolası kaydedilemedi: ") + reason
                                             + QStringLiteral(" (") + entryDescription(account) + QLatin1Char(')'),
                                         password));
}

namespace {

// The account whose password is to be stored; nullopt after telling why on
// err. An account that reads its password from a file, or that has no road
// that logs in with one, would never use a stored one, so it is refused
// too.
std::optional<MailAccount> accountForStoring(const MailAccountFileFinder &findAccountFile, FILE *err)
{
    MailAccount account;
    try {
        account = ReadMailAccountSettings(findAccountFile());
    } catch (const std::exception &e) {
        WriteText(err, ExceptionMessage(e) + QLatin1Char('\n'));
        return std::nullopt;
    }
    if (!account.passwordFile.isEmpty()) {
        WriteText(err, QStringLiteral("Bu hesabın parolası PasswordFile ile verilen dosyadan okunuyor (")
                           + NativePath(account.passwordFile)
                           + QStringLiteral("); kimlik deposuna kaydedilen parola kullanılmazdı. Kimlik deposunu "
                                            "kullanmak için önce hesap dosyasından PasswordFile satırını silin (")
                           + NativePath(account.sourceFile) + QStringLiteral(").\n"));
        return std::nullopt;
    }
    if (account.sendVia == QList<MailRoadKind>{MailRoadKind::Gmail}) {
        WriteText(err, QStringLiteral("Bu hesabın tek yolu gmail (SendVia=gmail); Gmail yolu parola kullanmaz, Google "
                                      "hizmet hesabının anahtarıyla gönderir. Anahtarı \"orbek "
                                      "--store-service-account-key < anahtar.json\" ile kaydedin (")
                           + NativePath(account.sourceFile) + QStringLiteral(").\n"));
        return std::nullopt;
    }
    return account;
}

// Names what the secret is stored for: for OAuth the client and the token
// service it will be sent to.
QString storePrompt(const MailAccount &account)
{
    if (account.usesOAuth())
        return account.makerMailbox + QStringLiteral(" hesabının istemci sırrı (OAuthClientId ") + account.oauthClientId
               + QStringLiteral(", OAuthTokenUrl ") + account.oauthTokenUrl + QStringLiteral("): ");
    return account.makerMailbox + QStringLiteral(" (") + account.host + QStringLiteral(") posta hesabının parolası: ");
}

} // namespace

int RunStoreMailPassword(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                         const MailPasswordWriter &writer)
{
    const std::optional<MailAccount> account = accountForStoring(findAccountFile, err);
    if (!account)
        return 1;

    QString problem;
    QString password = PromptForPassword(in, err, storePrompt(*account), problem);
    if (!problem.isEmpty()) {
        WriteText(err, problem + QStringLiteral("; kaydedilmedi.\n"));
        return 1;
    }

    try {
        writer(*account, password);
    } catch (const std::exception &e) {
        WriteText(err, withoutSecret(ExceptionMessage(e), password) + QLatin1Char('\n'));
        WipeSecret(password);
        return 1;
    }
    WipeSecret(password);
    WriteText(out, QStringLiteral("Posta parolası kaydedildi: ") + entryDescription(*account) + QStringLiteral(".\n"));
    return 0;
}

void StoreMailPasswordInKeychainDefault(const MailAccount &account, const QString &password)
{
    StoreMailPasswordInKeychain(account, password);
}

} // namespace orbek
