/*
 * Keeps account secrets in the operating system's credential store and runs the two commands that
 * put them there. SecretStoreKey names the entry for reading and writing alike, so a secret is
 * found again only while the account fields in its key stay the same. CredentialFailureText turns
 * the store's answer into a reason, empty for success, which the read and write functions raise as
 * MailAccountError. The commands first load the account and turn down one whose stored secret they
 * can tell would go unused, then take the secret, hand it to the given writer, and cut it from
 * error text before printing.
 */
#include "AccountSecretStore.h"

#include "AccountSecretSource.h"
#include "CredentialStore.h"
#include "NativePath.h"
#include "PasswordPrompt.h"
#include "SecretForms.h"
#include "SecretWipe.h"
#include "ServiceAccountKey.h"

#include <QScopeGuard>

#include <optional>

namespace orbek {

// Both kinds of secret are stored under this one service name; the key prefixes tell them apart.
// Changing it would leave entries already stored out of reach.
const char MailPasswordService[] = "orbek-mail";

// Mailbox M on host H gives "M@H", an OAuth account with client C and token URL U gives
// "oauth:M|C|U", and a service account key "service-account:M". The port is in none of them.
// Editing a field that is part of the key, such as OAuthClientId, means the secret must be stored
// again. Changing the format does the same to every entry already stored.
QString SecretStoreKey(SecretKind kind, const MailAccount &account)
{
    if (kind == SecretKind::ServiceAccountKey)
        return QStringLiteral("service-account:") + account.makerMailbox;
    if (!account.usesOAuth())
        return account.makerMailbox + QLatin1Char('@') + account.host;
    // The token URL last: it holds no "|", so no other URL can end a key
    // that was stored for this one. The mailbox holds no ":", so no password
    // account's key starts "oauth:".
    return QStringLiteral("oauth:") + account.makerMailbox + QLatin1Char('|') + account.oauthClientId + QLatin1Char('|')
           + account.oauthTokenUrl;
}

QString MailPasswordKey(const MailAccount &account)
{
    return SecretStoreKey(SecretKind::MailPassword, account);
}

QString ServiceAccountKeyStoreKey(const MailAccount &account)
{
    return SecretStoreKey(SecretKind::ServiceAccountKey, account);
}

QString CredentialEntryText(const QString &key)
{
    return QStringLiteral("işletim sisteminin kimlik deposu (") + CredentialStoreName() + QStringLiteral("), hizmet \"")
           + QLatin1String(MailPasswordService) + QStringLiteral("\", anahtar \"") + key + QLatin1Char('"');
}

// Callers take an empty result for success, so `missing` must not be empty: otherwise an entry
// that was not found would pass for one that was read or written.
QString CredentialFailureText(const CredentialAnswer &answer, int timeoutMs, const QString &missing)
{
    switch (answer.result) {
    case CredentialAnswer::Done: return QString();
    case CredentialAnswer::NotFound: return missing;
    case CredentialAnswer::AccessDenied: return QStringLiteral("kimlik deposuna erişim reddedildi");
    case CredentialAnswer::NoStore: return QStringLiteral("kullanılabilir bir kimlik deposu hizmeti yok");
    case CredentialAnswer::NotImplemented: return QStringLiteral("bu sistemde kimlik deposu desteklenmiyor");
    case CredentialAnswer::TimedOut:
        // Rounded up to whole seconds, so a short wait is not reported as 0: 1500 ms gives (1500 +
        // 999) / 1000 = 2, while 1000 ms stays 1.
        return QStringLiteral("kimlik deposu ") + QString::number((timeoutMs + 999) / 1000)
               + QStringLiteral(" saniye içinde yanıt vermedi");
    case CredentialAnswer::Cancelled: return QStringLiteral("beklenirken iptal edildi");
    // Leaves the switch for the general text below, which adds the store's own detail where there
    // is one.
    case CredentialAnswer::Failed: break;
    }
    return QStringLiteral("kimlik deposu hatası: ")
           + (answer.detail.isEmpty() ? QStringLiteral("bilinmeyen hata") : answer.detail);
}

namespace {

QString entryDescription(SecretKind kind, const MailAccount &account)
{
    return CredentialEntryText(SecretStoreKey(kind, account));
}

// What is said of each kind's entry.
struct StoreWords
{
    QString missing;        // when reading: there is no entry
    QString empty;          // when reading: the entry is empty
    QString unreadable;     // in front of why a read failed
    QString unwritable;     // in front of why a write failed
    QString missingOnWrite; // when writing, should the store say there is no entry
};

StoreWords wordsOf(SecretKind kind)
{
    // The texts are matched to the fields of StoreWords by position. All are QString, so a swapped
    // pair would compile and show the wrong message.
    if (kind == SecretKind::MailPassword)
        return {QStringLiteral("bu hesap için kayıtlı parola yok"), QStringLiteral("kayıtlı parola boş"),
                QStringLiteral("Posta parolası okunamadı: "), QStringLiteral("Posta parolası kaydedilemedi: "),
                QStringLiteral("bu hesap için kayıtlı parola yok")};
    return {QStringLiteral("bu posta kutusu için kayıtlı hizmet hesabı anahtarı yok"),
            QStringLiteral("kayıtlı anahtar boş"), QStringLiteral("Hizmet hesabının anahtarı okunamadı: "),
            QStringLiteral("Hizmet hesabının anahtarı kaydedilemedi: "), QStringLiteral("kayıt bulunamadı")};
}

// A text about a failed store must never carry the secret, whatever the
// backend put into its error string.
QString withoutSecret(QString text, const QString &secret)
{
    // Replacing an empty string would insert the stars around every character of the text.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

// Counted here, whatever the store: MailKeychainReadRequests.
int g_readRequests = 0;

QString howToStore(SecretKind kind, const MailAccount &account)
{
    if (kind == SecretKind::ServiceAccountKey)
        return QStringLiteral("Anahtarı \"orbek --store-service-account-key < anahtar.json\" ile kimlik deposuna "
                              "kaydedin ya da yalnızca sizin okuyabileceğiniz bir dosyaya koyup [MailAccount] "
                              "bölümünde ServiceAccountKeyFile ile gösterin (hesap dosyası: ")
               + NativePath(account.sourceFile) + QLatin1Char(')');
    return QStringLiteral("Parolayı \"orbek --store-mail-password\" ile kimlik deposuna kaydedin ya da "
                          "yalnızca sizin okuyabileceğiniz bir dosyaya yazıp [MailAccount] bölümünde "
                          "PasswordFile ile gösterin (hesap dosyası: ")
           + NativePath(account.sourceFile) + QLatin1Char(')');
}

} // namespace

// Counts attempts to read a password, not successes: the counter goes up before the store is
// asked, so a timeout or a missing entry counts too. Reads of a service account key are left out.
int MailKeychainReadRequests()
{
    return g_readRequests;
}

void CancelKeychainWait()
{
    CancelCredentialWait();
}

QString ReadSecretFromStore(SecretKind kind, const MailAccount &account, int timeoutMs)
{
    // The password's reads are counted: one order asks at most once.
    if (kind == SecretKind::MailPassword)
        ++g_readRequests;
    const StoreWords words = wordsOf(kind);
    const CredentialAnswer answer =
        ReadCredential(QLatin1String(MailPasswordService), SecretStoreKey(kind, account), timeoutMs);

    QString reason = CredentialFailureText(answer, timeoutMs, words.missing);
    // An entry that exists but is empty is treated as a failure, so callers never receive an empty
    // secret from here.
    if (reason.isEmpty() && answer.secret.isEmpty())
        reason = words.empty;
    if (reason.isEmpty())
        return answer.secret;
    // The message names the exact entry that was looked up and then how to store the secret or
    // name a file instead, so the user can act on it without knowing how keys are built.
    throw MailAccountError(words.unreadable + reason + QStringLiteral(" (") + entryDescription(kind, account)
                           + QStringLiteral("). ") + howToStore(kind, account));
}

QString ReadMailPasswordFromKeychain(const MailAccount &account, int timeoutMs)
{
    return ReadSecretFromStore(SecretKind::MailPassword, account, timeoutMs);
}

QByteArray ReadServiceAccountKeyFromKeychain(const MailAccount &account, int timeoutMs)
{
    // The bytes are returned as stored, without checking that they form a key; ReadAccountSecret
    // makes that check for the secrets it reads.
    QString text = ReadSecretFromStore(SecretKind::ServiceAccountKey, account, timeoutMs);
    QByteArray key = text.toUtf8();
    WipeSecret(text);
    return key;
}

void WriteSecretToStore(SecretKind kind, const MailAccount &account, const QString &secret, int timeoutMs)
{
    const StoreWords words = wordsOf(kind);
    const CredentialAnswer answer =
        WriteCredential(QLatin1String(MailPasswordService), SecretStoreKey(kind, account), secret, timeoutMs);

    const QString reason = CredentialFailureText(answer, timeoutMs, words.missingOnWrite);
    if (reason.isEmpty())
        return;
    // The secret is cut from the finished message, not just from the store's detail, so ordinary
    // words can be masked as well: with the password "mail", the service name is shown as
    // "orbek-***".
    throw MailAccountError(withoutSecret(
        words.unwritable + reason + QStringLiteral(" (") + entryDescription(kind, account) + QLatin1Char(')'), secret));
}

void StoreMailPasswordInKeychain(const MailAccount &account, const QString &password, int timeoutMs)
{
    WriteSecretToStore(SecretKind::MailPassword, account, password, timeoutMs);
}

void StoreServiceAccountKeyInKeychain(const MailAccount &account, const QByteArray &keyJson, int timeoutMs)
{
    // Bytes that are not valid UTF-8 would be replaced here and the stored key would differ from
    // the given one, so the key should be checked before it comes here.
    QString text = QString::fromUtf8(keyJson);
    // A guard rather than a call at the end, because WriteSecretToStore throws on failure and the
    // text copy must be wiped on that path too.
    auto wipe = qScopeGuard([&] { WipeSecret(text); });
    WriteSecretToStore(SecretKind::ServiceAccountKey, account, text, timeoutMs);
}

// A default argument is not part of a function's type, so the version with a timeout cannot be
// called as a writer, which gets just the account and the secret. This one fits that shape.
void StoreMailPasswordInKeychainDefault(const MailAccount &account, const QString &password)
{
    StoreMailPasswordInKeychain(account, password);
}

void StoreServiceAccountKeyInKeychainDefault(const MailAccount &account, const QByteArray &keyJson)
{
    StoreServiceAccountKeyInKeychain(account, keyJson);
}

namespace {

// Why a secret of `kind` stored for the account would never be used: the
// account names another source of it, or (a password) no road logs in with
// one. Empty when it would be used.
QString storedSecretUnused(SecretKind kind, const MailAccount &account)
{
    if (kind == SecretKind::ServiceAccountKey) {
        const bool fromFile = !account.serviceAccountKeyFile.isEmpty();
        // Neither line is present, so the key would be looked for in the store, where this command
        // puts it.
        if (!fromFile && account.serviceAccountKeyEnciphered.isEmpty())
            return QString();
        const QString source = fromFile ? QStringLiteral("ServiceAccountKeyFile ile verilen dosyadan (")
                                              + NativePath(account.serviceAccountKeyFile) + QStringLiteral(")")
                                        : QStringLiteral("ServiceAccountKeyEnciphered satırından");
        return QStringLiteral("Bu hesabın hizmet hesabı anahtarı ") + source
               + QStringLiteral(" okunuyor; kimlik deposuna kaydedilen anahtar kullanılmazdı. Kimlik deposunu "
                                "kullanmak için önce o satırı hesap dosyasından silin (")
               + NativePath(account.sourceFile) + QStringLiteral(").");
    }
    if (!account.passwordFile.isEmpty())
        return QStringLiteral("Bu hesabın parolası PasswordFile ile verilen dosyadan okunuyor (")
               + NativePath(account.passwordFile)
               + QStringLiteral("); kimlik deposuna kaydedilen parola kullanılmazdı. Kimlik deposunu kullanmak için "
                                "önce hesap dosyasından PasswordFile satırını silin (")
               + NativePath(account.sourceFile) + QStringLiteral(").");
    // The whole list is compared, so this matches Gmail as the single road. Gmail beside another
    // road is let through, since that other road may need the password.
    if (account.sendVia == QList<MailRoadKind>{MailRoadKind::Gmail})
        return QStringLiteral("Bu hesabın tek yolu gmail (SendVia=gmail); Gmail yolu parola kullanmaz, Google hizmet "
                              "hesabının anahtarıyla gönderir. Anahtarı \"orbek --store-service-account-key < "
                              "anahtar.json\" ile kaydedin (")
               + NativePath(account.sourceFile) + QStringLiteral(").");
    return QString();
}

// The account whose secret of `kind` is to be stored; nullopt after telling
// why on err.
std::optional<MailAccount> accountForStoring(SecretKind kind, const MailAccountFileFinder &findAccountFile, FILE *err)
{
    MailAccount account;
    try {
        // The settings alone are read. LoadMailAccountFrom would also look for the secret, which
        // is usually not stored yet when this command runs. Finding the file is inside the try as
        // well, so a failed search is reported in the same way.
        account = ReadMailAccountSettings(findAccountFile());
    } catch (const std::exception &e) {
        WriteText(err, ExceptionMessage(e) + QLatin1Char('\n'));
        return std::nullopt;
    }
    if (const QString unused = storedSecretUnused(kind, account); !unused.isEmpty()) {
        WriteText(err, unused + QLatin1Char('\n'));
        return std::nullopt;
    }
    return account;
}

// Names what the secret is stored for: for OAuth the client and the token
// service it will be sent to.
QString storePrompt(const MailAccount &account)
{
    // A client secret is not the mailbox's password, so the prompt says which of the two is
    // wanted; typing the wrong one would store it under the OAuth key.
    if (account.usesOAuth())
        return account.makerMailbox + QStringLiteral(" hesabının istemci sırrı (OAuthClientId ") + account.oauthClientId
               + QStringLiteral(", OAuthTokenUrl ") + account.oauthTokenUrl + QStringLiteral("): ");
    return account.makerMailbox + QStringLiteral(" (") + account.host + QStringLiteral(") posta hesabının parolası: ");
}

} // namespace

// Returns 0 once the password is stored and 1 otherwise. The account is settled before the prompt,
// so nobody types a password that would then be turned down because of the account file. The
// actual storing is left to `writer`, which reports failure by throwing.
int RunStoreMailPassword(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                         const MailPasswordWriter &writer)
{
    const std::optional<MailAccount> account = accountForStoring(SecretKind::MailPassword, findAccountFile, err);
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
        // The message must be built before the password is wiped, since withoutSecret needs the
        // password to find it in the text.
        WriteText(err, withoutSecret(ExceptionMessage(e), password) + QLatin1Char('\n'));
        WipeSecret(password);
        return 1;
    }
    WipeSecret(password);
    WriteText(out, QStringLiteral("Posta parolası kaydedildi: ") + entryDescription(SecretKind::MailPassword, *account)
                       + QStringLiteral(".\n"));
    return 0;
}

namespace {

// Whatever a store's error says, no part of the key is shown: neither the
// file as given nor any line of its private key.
void keepKeyForms(SecretForms &forms, const QByteArray &keyJson)
{
    // The file as given holds the private key with its line breaks written as JSON escapes, so
    // this form would not match the decoded PEM text or a single line of it. Those are added
    // separately below.
    forms.addSent(keyJson);
    // Throws when the bytes are not a key, and the caller does not catch that, so only a key that
    // has passed CheckServiceAccountKey may be given.
    ServiceAccountKey key = ParseServiceAccountKey(keyJson, QString());
    // Views, not split(): no copy of a line is left unwiped.
    const QByteArrayView pem(key.privateKeyPem);
    // For "AB\nCD" the first round takes 0 to 2 and moves start to 3; the second finds no line
    // break, takes 3 to 5 and moves start to 6, which ends the loop. A final line break adds no
    // extra round.
    for (qsizetype start = 0; start < pem.size();) {
        qsizetype end = pem.indexOf('\n', start);
        if (end < 0)
            end = pem.size();
        const QByteArrayView line = pem.sliced(start, end - start).trimmed();
        // The BEGIN and END lines are the same in every key of this format and give nothing away,
        // so they are not registered.
        if (!line.startsWith("-----"))
            forms.addSent(line);
        start = end + 1;
    }
    forms.addSent(pem);
    // Wiped last because pem and each line are views into this key's own text.
    key.wipe();
}

} // namespace

int RunStoreServiceAccountKey(const MailAccountFileFinder &findAccountFile, FILE *in, FILE *out, FILE *err,
                              const ServiceAccountKeyWriter &writer)
{
    const std::optional<MailAccount> account = accountForStoring(SecretKind::ServiceAccountKey, findAccountFile, err);
    if (!account)
        return 1;
    QByteArray key;
    QString clientEmail;
    try {
        // The key comes back already parsed once, which is what keepKeyForms relies on.
        // clientEmail is kept for the success message, as it is no secret.
        key = ReadServiceAccountKeyInput(in, QStringLiteral("--store-service-account-key"), clientEmail);
    } catch (const MailAccountError &e) {
        WriteText(err, e.message() + QStringLiteral("; kaydedilmedi.\n"));
        return 1;
    }
    SecretForms forms;
    // Gathered before the writer runs, so that everything to be cut is known when it throws.
    keepKeyForms(forms, key);
    try {
        writer(*account, key);
    } catch (const std::exception &e) {
        // Unlike the password command, this wipes the secret before the message is made: cut()
        // works from the forms gathered above, so they must not depend on the key's buffer.
        WipeSecret(key);
        WriteText(err, forms.cut(ExceptionMessage(e)) + QLatin1Char('\n'));
        return 1;
    }
    WipeSecret(key);
    WriteText(out, QStringLiteral("Hizmet hesabının anahtarı kaydedildi: ") + clientEmail + QStringLiteral(", ")
                       + entryDescription(SecretKind::ServiceAccountKey, *account) + QStringLiteral(".\n"));
    return 0;
}

} // namespace orbek
