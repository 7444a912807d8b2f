#include "ServiceAccountKeyStore.h"

#include "CredentialStore.h"
#include "NativePath.h"
#include "PasswordPrompt.h"
#include "SecretForms.h"
#include "SecretWipe.h"
#include "ServiceAccountKey.h"
#include "ServiceAccountKeySource.h"

#include <optional>

namespace orbek {

QString ServiceAccountKeyStoreKey(const MailAccount &account)
{
    return QStringLiteral("service-account:") + account.makerMailbox;
}

namespace {

QString keyEntryDescription(const MailAccount &account)
{
    return CredentialEntryText(ServiceAccountKeyStoreKey(account));
}

QString howToStoreKey(const MailAccount &account)
{
    return QStringLiteral("Anahtarı \"orbek --store-service-account-key < anahtar.json\" ile kimlik deposuna "
                          "kaydedin ya da yalnızca sizin okuyabileceğiniz bir dosyaya koyup [MailAccount] bölümünde "
                          "ServiceAccountKeyFile ile gösterin (hesap dosyası: ")
           + NativePath(account.sourceFile) + QLatin1Char(')');
}

} // namespace

QByteArray ReadServiceAccountKeyFromKeychain(const MailAccount &account, int timeoutMs)
{
    CredentialAnswer answer =
        ReadCredential(QLatin1String(MailPasswordService), ServiceAccountKeyStoreKey(account), timeoutMs);
    QString reason = CredentialFailureText(answer, timeoutMs,
                                           QStringLiteral("bu posta kutusu için kayıtlı hizmet hesabı anahtarı yok"));
    if (reason.isEmpty() && answer.secret.isEmpty())
        reason = QStringLiteral("kayıtlı anahtar boş");
    if (!reason.isEmpty())
        throw MailAccountError(QStringLiteral("Hizmet hesabının anahtarı okunamadı: ") + reason + QStringLiteral(" (")
                               + keyEntryDescription(account) + QStringLiteral("). ") + howToStoreKey(account));
    QByteArray key = answer.secret.toUtf8();
    WipeSecret(answer.secret);
    return key;
}

void StoreServiceAccountKeyInKeychain(const MailAccount &account, const QByteArray &keyJson, int timeoutMs)
{
    QString text = QString::fromUtf8(keyJson);
    const CredentialAnswer answer =
        WriteCredential(QLatin1String(MailPasswordService), ServiceAccountKeyStoreKey(account), text, timeoutMs);
    WipeSecret(text);
    const QString reason = CredentialFailureText(answer, timeoutMs, QStringLiteral("kayıt bulunamadı"));
    if (reason.isEmpty())
        return;
    // The store's own words name no secret it was given; nothing else here
    // could hold one.
    throw MailAccountError(QStringLiteral("Hizmet hesabının anahtarı kaydedilemedi: ") + reason + QStringLiteral(" (")
                           + keyEntryDescription(account) + QLatin1Char(')'));
}

void StoreServiceAccountKeyInKeychainDefault(const MailAccount &account, const QByteArray &keyJson)
{
    StoreServiceAccountKeyInKeychain(account, keyJson);
}

namespace {

// The account whose key is to be stored; nullopt after telling why on err.
// An account that names another source of its key would never use a
// stored one, so it is refused too.
std::optional<MailAccount> accountForStoringKey(const MailAccountFileFinder &findAccountFile, FILE *err)
{
    MailAccount account;
    try {
        account = ReadMailAccountSettings(findAccountFile());
    } catch (const std::exception &e) {
        WriteText(err, ExceptionMessage(e) + QLatin1Char('\n'));
        return std::nullopt;
    }
    const bool fromFile = !account.serviceAccountKeyFile.isEmpty();
    if (fromFile || !account.serviceAccountKeyEnciphered.isEmpty()) {
        const QString source = fromFile ? QStringLiteral("ServiceAccountKeyFile ile verilen dosyadan (")
                                              + NativePath(account.serviceAccountKeyFile) + QStringLiteral(")")
                                        : QStringLiteral("ServiceAccountKeyEnciphered satırından");
        WriteText(err, QStringLiteral("Bu hesabın hizmet hesabı anahtarı ") + source
                           + QStringLiteral(" okunuyor; kimlik deposuna kaydedilen anahtar kullanılmazdı. Kimlik "
                                            "deposunu kullanmak için önce o satırı hesap dosyasından silin (")
                           + NativePath(account.sourceFile) + QStringLiteral(").\n"));
        return std::nullopt;
    }
    return account;
}

// Whatever a store's error says, no part of the key is shown: neither the
// file as given nor any line of its private key.
void keepKeyForms(SecretForms &forms, const QByteArray &keyJson)
{
    forms.addSent(keyJson);
    ServiceAccountKey key = ParseServiceAccountKey(keyJson, QString());
    // Views, not split(): no copy of a line is left unwiped.
    const QByteArrayView pem(key.privateKeyPem);
    for (qsizetype start = 0; start < pem.size();) {
        qsizetype end = pem.indexOf('\n', start);
        if (end < 0)
            end = pem.size();
        const QByteArrayView line = pem.sliced(start, end - start).trimmed();
        if (!line.startsWith("-----"))
            forms.addSent(line);
        start = end + 1;
    }
    forms.addSent(pem);
    key.wipe();
}

} // namespace

int RunStoreServiceAccountKey(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                              const ServiceAccountKeyWriter &writer)
{
    const std::optional<MailAccount> account = accountForStoringKey(findAccountFile, err);
    if (!account)
        return 1;
    QByteArray key;
    QString clientEmail;
    try {
        key = ReadServiceAccountKeyInput(in, QStringLiteral("--store-service-account-key"), clientEmail);
    } catch (const MailAccountError &e) {
        WriteText(err, e.message() + QStringLiteral("; kaydedilmedi.\n"));
        return 1;
    }
    SecretForms forms;
    keepKeyForms(forms, key);
    try {
        writer(*account, key);
    } catch (const std::exception &e) {
        WipeSecret(key);
        WriteText(err, forms.cut(ExceptionMessage(e)) + QLatin1Char('\n'));
        return 1;
    }
    WipeSecret(key);
    WriteText(out, QStringLiteral("Hizmet hesabının anahtarı kaydedildi: ") + clientEmail + QStringLiteral(", ")
                       + keyEntryDescription(*account) + QStringLiteral(".\n"));
    return 0;
}

} // namespace orbek
