#include "AccountSecretCipher.h"

#include "AccountSecretSource.h"
#include "AesGcm.h"
#include "BuiltInKey.h"
#include "MailAccount.h"
#include "PasswordPrompt.h"
#include "SecretWipe.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QStringDecoder>

namespace orbek {

namespace {

constexpr int NonceBytes = AesGcmNonceBytes;
constexpr int TagBytes = AesGcmTagBytes;
const QByteArray Version1 = "v1:";
const QByteArray Version2 = "v2:";
const QByteArray Version3 = "v3:";
const QByteArray Version4 = "v4:";
const QByteArray KeyVersion1 = "k1:";
// Bound to its purpose: a value made for something else does not open.
const QByteArray Purpose1 = "orbek mail password";

// The setting that carries the kind's value.
QString settingOf(SecretKind kind)
{
    return kind == SecretKind::MailPassword ? QStringLiteral("PasswordEnciphered")
                                            : QStringLiteral("ServiceAccountKeyEnciphered");
}

// What could not be enciphered: "Parola", "Anahtar".
QString nounOf(SecretKind kind)
{
    return kind == SecretKind::MailPassword ? QStringLiteral("Parola") : QStringLiteral("Anahtar");
}

// v2 binds the account too: the value opens only for the mailbox and the
// server it was made for. Neither can hold a line end (MailAccount.cpp
// refuses control characters), so the lines cannot run into each other.
// Host names are the same in any case.
QByteArray purpose2(const MailAccount &account)
{
    return "orbek mail password v2\n" + account.makerMailbox.toUtf8() + '\n' + account.host.toLower().toUtf8() + '\n'
           + QByteArray::number(account.port);
}

// With OAuth the secret is the client secret, and it goes to OAuthTokenUrl,
// not to the mail server: v3 binds that URL and the client id as well, so
// a value copied into an account that names another token service does not
// open. Account file values are single lines; the client id comes last.
QByteArray purpose3(const MailAccount &account)
{
    return "orbek mail password v3\n" + account.makerMailbox.toUtf8() + '\n' + account.host.toLower().toUtf8() + '\n'
           + QByteArray::number(account.port) + '\n' + account.oauthTokenUrl.toUtf8() + '\n'
           + account.oauthClientId.toUtf8();
}

// The roads that log in with the client secret: without SMTP only Graph
// (Gmail signs with its own key).
QByteArray secretRoads(const MailAccount &account)
{
    return account.sendsVia(MailRoadKind::Graph) ? QByteArrayLiteral("graph") : QByteArray();
}

// An OAuth account without the SMTP road sends its secret to OAuthTokenUrl
// and the token it earns to no mail server, so the server (which it may
// not even name) binds nothing there. v4 binds the mailbox, the token
// service and the client, the roads that use the secret, and for Graph
// where its token goes and what it asks for: GraphUrl and GraphScope, as v3
// binds the server that SMTP hands its token to. Copied into an account
// that would send the token anywhere else, the value does not open.
QByteArray purpose4(const MailAccount &account)
{
    return "orbek mail password v4\n" + account.makerMailbox.toUtf8() + '\n' + account.oauthTokenUrl.toUtf8() + '\n'
           + account.oauthClientId.toUtf8() + '\n' + secretRoads(account) + '\n' + account.graphUrl.toUtf8() + '\n'
           + account.graphScope.toUtf8();
}

// What the key's value is and whose: a password's purposes start "orbek
// mail password", so neither opens as the other. The mailbox holds no line
// end (MailAccount.cpp refuses control characters).
QByteArray keyPurpose(const MailAccount &account)
{
    return "orbek service account key k1\n" + account.makerMailbox.toUtf8();
}

// Password accounts keep v2, so a value made now still opens in earlier
// builds; an OAuth account with the SMTP road keeps v3 for the same reason
// (its token goes to that server, which v3 binds); one without takes v4.
QByteArray versionFor(SecretKind kind, const MailAccount &account)
{
    if (kind == SecretKind::ServiceAccountKey)
        return KeyVersion1;
    if (!account.usesOAuth())
        return Version2;
    return account.sendsVia(MailRoadKind::Smtp) ? Version3 : Version4;
}

QByteArray purposeOf(const QByteArray &version, const MailAccount &account)
{
    if (version == KeyVersion1)
        return keyPurpose(account);
    if (version == Version1)
        return Purpose1;
    if (version == Version2)
        return purpose2(account);
    return version == Version3 ? purpose3(account) : purpose4(account);
}

bool isPasswordVersion(const QByteArray &version)
{
    return version == Version1 || version == Version2 || version == Version3 || version == Version4;
}

[[noreturn]] void refuse(SecretKind kind, const QString &why)
{
    throw MailAccountError(settingOf(kind) + QStringLiteral(" çözülemedi: ") + why);
}

[[noreturn]] void refuse(const QString &why)
{
    refuse(SecretKind::MailPassword, why);
}

const QString MakeAgain = QStringLiteral("bu hesap için \"orbek --encipher-mail-password --account DOSYA\" ile yeniden "
                                         "üretin");
const QString MakeKeyAgain = QStringLiteral("bu hesap için \"orbek --encipher-service-account-key --account DOSYA "
                                            "< anahtar.json\" ile yeniden üretin");

// A v1 or v2 value binds no token service: for an OAuth account it could be
// a secret the maker enciphered for another URL, and is never sent. A v4
// value binds no mail server, so it never opens where SMTP would hand the
// token to one. A v3 value made before MailServerHost could be left out
// still opens in a Graph account that names the server it was made for.
void refuseWrongPasswordForm(const QByteArray &version, const MailAccount &account)
{
    const bool oauthForm = version == Version3 || version == Version4;
    const QString shown = QStringLiteral("\"") + QString::fromLatin1(version) + QStringLiteral("\"");
    if (account.usesOAuth() && !oauthForm)
        refuse(QStringLiteral("bu hesap OAuth ile giriş yapıyor, ama ") + shown
               + QStringLiteral(" değeri istemci sırrını OAuthTokenUrl ve OAuthClientId'ye bağlamıyor; sır başka bir "
                                "adrese gönderilebilirdi; ")
               + MakeAgain);
    if (!account.usesOAuth() && oauthForm)
        refuse(shown
               + QStringLiteral(" değeri OAuth ile giriş yapan bir hesabın istemci sırrı için üretilmiş, ama bu "
                                "hesapta OAuthTokenUrl yok; ")
               + MakeAgain);
    if (version == Version4 && account.sendsVia(MailRoadKind::Smtp))
        refuse(
            QStringLiteral("\"v4:\" değeri istemci sırrını bir posta sunucusuna bağlamıyor, ama bu hesabın smtp yolu "
                           "oturum anahtarını MailServerHost'a gönderir; ")
            + MakeAgain);
    if (version == Version3 && account.host.isEmpty())
        refuse(QStringLiteral("\"v3:\" değeri MailServerHost'a bağlı, ama bu hesapta MailServerHost yok; ")
               + MakeAgain);
}

QString notMadeFor(const QByteArray &version, const MailAccount &account)
{
    if (version == KeyVersion1)
        return QStringLiteral("değer bu hesabın posta kutusu (MakerMailbox ") + account.makerMailbox
               + QStringLiteral(") için üretilmemiş ya da sonradan değiştirilmiş; ") + MakeKeyAgain;
    if (version == Version1)
        return QStringLiteral("değer bu programla üretilmemiş ya da sonradan değiştirilmiş");
    QString whose = QStringLiteral("posta kutusu ve sunucusu");
    QString bound = QStringLiteral("MakerMailbox ") + account.makerMailbox + QStringLiteral(", MailServerHost ")
                    + account.host + QStringLiteral(", port ") + QString::number(account.port);
    if (version == Version3) {
        whose = QStringLiteral("posta kutusu, sunucusu ve OAuth istemcisi");
        bound += QStringLiteral(", OAuthTokenUrl ") + account.oauthTokenUrl + QStringLiteral(", OAuthClientId ")
                 + account.oauthClientId;
    }
    if (version == Version4) {
        whose = QStringLiteral("posta kutusu, OAuth istemcisi ve Graph yolu");
        bound = QStringLiteral("MakerMailbox ") + account.makerMailbox + QStringLiteral(", OAuthTokenUrl ")
                + account.oauthTokenUrl + QStringLiteral(", OAuthClientId ") + account.oauthClientId
                + QStringLiteral(", GraphUrl ") + account.graphUrl + QStringLiteral(", GraphScope ")
                + account.graphScope;
    }
    return QStringLiteral("değer bu hesabın ") + whose + QStringLiteral(" (") + bound
           + QStringLiteral(") için üretilmemiş ya da sonradan değiştirilmiş; ") + MakeAgain;
}

// An opened password as UTF-8 text (an initial byte order mark dropped),
// refused when it is not text or empty; `plain` is wiped.
QByteArray passwordText(QByteArray &plain)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString password = utf8.decode(plain);
    const bool badText = utf8.hasError() || password.isEmpty();
    WipeSecret(plain);
    if (badText)
        refuse(QStringLiteral("içindeki parola boş ya da UTF-8 metin değil"));
    QByteArray text = password.toUtf8();
    WipeSecret(password);
    return text;
}

// A value of the other kind, of a form this program never made, or of a
// form that binds too little for this account is refused before it is
// opened.
void refuseWrongForm(SecretKind kind, const QByteArray &version, const MailAccount &account)
{
    if (kind == SecretKind::ServiceAccountKey) {
        if (isPasswordVersion(version))
            refuse(kind, QStringLiteral("\"") + QString::fromLatin1(version)
                             + QStringLiteral("\" değeri bir posta parolası için üretilmiş (PasswordEnciphered), "
                                              "hizmet hesabının anahtarı değil; anahtarı ")
                             + MakeKeyAgain);
        if (version != KeyVersion1)
            refuse(kind, QStringLiteral("değer \"k1:\" ile başlamıyor; \"orbek --encipher-service-account-key\" ile "
                                        "üretilmeli"));
        return;
    }
    if (!isPasswordVersion(version))
        refuse(QStringLiteral("değer \"v2:\", \"v3:\" ya da \"v4:\" ile başlamıyor; \"orbek --encipher-mail-password\" "
                              "ile üretilmeli"));
    refuseWrongPasswordForm(version, account);
}

} // namespace

QString EncipherSecret(SecretKind kind, const QByteArray &secret, const MailAccount &account)
{
    if (const QString why = AesGcmUnavailable(); !why.isEmpty())
        throw MailAccountError(nounOf(kind)
                               + QStringLiteral(" şifrelenemedi: şifreleme kitaplığı yüklenemedi (%1)").arg(why));
    QByteArray nonce(NonceBytes, '\0');
    QByteArray sealed, tag;
    const QByteArray version = versionFor(kind, account);
    if (!FillRandom(nonce) || !AesGcmSeal(BuiltInCipherKey, nonce, purposeOf(version, account), secret, sealed, tag))
        throw MailAccountError(nounOf(kind) + QStringLiteral(" şifrelenemedi: şifreleme kitaplığı hata verdi"));
    return QString::fromLatin1(version + (nonce + sealed + tag).toBase64());
}

QByteArray DecipherSecret(SecretKind kind, const QString &enciphered, const MailAccount &account)
{
    const QByteArray text = enciphered.trimmed().toLatin1();
    const QByteArray version = text.left(Version1.size());
    refuseWrongForm(kind, version, account);
    const auto decoded =
        QByteArray::fromBase64Encoding(text.mid(version.size()), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &bytes = decoded.decoded;
    if (!decoded || bytes.size() < NonceBytes + TagBytes)
        refuse(kind, QStringLiteral("değer bozuk (base64 değil ya da çok kısa)"));
    if (const QString why = AesGcmUnavailable(); !why.isEmpty())
        refuse(kind, QStringLiteral("şifreleme kitaplığı yüklenemedi (%1)").arg(why));
    QByteArray plain;
    if (!AesGcmOpen(BuiltInCipherKey, bytes.left(NonceBytes), purposeOf(version, account),
                    bytes.mid(NonceBytes, bytes.size() - NonceBytes - TagBytes), bytes.right(TagBytes), plain)) {
        WipeSecret(plain);
        refuse(kind, notMadeFor(version, account));
    }
    if (kind == SecretKind::MailPassword)
        return passwordText(plain);
    return plain;
}

QString EncipherMailPassword(const QString &password, const MailAccount &account)
{
    QByteArray plain = password.toUtf8();
    auto wipe = qScopeGuard([&] { WipeSecret(plain); });
    return EncipherSecret(SecretKind::MailPassword, plain, account);
}

QString DecipherMailPassword(const QString &enciphered, const MailAccount &account)
{
    QByteArray plain = DecipherSecret(SecretKind::MailPassword, enciphered, account);
    // Its byte order mark is gone: a U+FEFF that now leads is the password's.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString password = utf8.decode(plain);
    WipeSecret(plain);
    return password;
}

QString EncipherServiceAccountKey(const QByteArray &keyJson, const MailAccount &account)
{
    return EncipherSecret(SecretKind::ServiceAccountKey, keyJson, account);
}

QByteArray DecipherServiceAccountKey(const QString &enciphered, const MailAccount &account)
{
    return DecipherSecret(SecretKind::ServiceAccountKey, enciphered, account);
}

namespace {

// The account the value is made for: from the named file, or typed. Only
// the file tells an OAuth account's token URL and client id; typed, the
// value is for a password account.
MailAccount accountToEncipherFor(const QString &accountFile, FILE *in, FILE *err)
{
    if (!accountFile.isEmpty())
        return ReadMailAccountAddress(accountFile);
    WriteText(err, QStringLiteral("OAuth ile giriş yapan hesabın istemci sırrı için hesap dosyasını --account DOSYA "
                                  "ile verin; aşağıdaki değer parola ile giriş yapan hesap içindir.\n"));
    QString problem;
    const QString mailbox = PromptForLine(in, err, QStringLiteral("Satıcının posta kutusu (MakerMailbox): "), problem);
    if (!problem.isEmpty())
        throw MailAccountError(problem);
    const QString server =
        PromptForLine(in, err, QStringLiteral("Posta sunucusu (MailServerHost, ana makine[:port]): "), problem);
    if (!problem.isEmpty())
        throw MailAccountError(problem);
    return MailAccountAddress(mailbox.trimmed(), server.trimmed());
}

// Names what the value will be bound to, so the maker sees it before typing.
QString encipherPrompt(const MailAccount &account)
{
    if (account.usesOAuth() && !account.sendsVia(MailRoadKind::Smtp))
        return QStringLiteral("Şifrelenecek istemci sırrı (") + account.makerMailbox
               + QStringLiteral(", OAuthClientId ") + account.oauthClientId + QStringLiteral(", OAuthTokenUrl ")
               + account.oauthTokenUrl + QStringLiteral(", GraphUrl ") + account.graphUrl
               + QStringLiteral(", GraphScope ") + account.graphScope + QStringLiteral("): ");
    if (account.usesOAuth())
        return QStringLiteral("Şifrelenecek istemci sırrı (") + account.makerMailbox
               + QStringLiteral(", OAuthClientId ") + account.oauthClientId + QStringLiteral(", OAuthTokenUrl ")
               + account.oauthTokenUrl + QStringLiteral("): ");
    return QStringLiteral("Şifrelenecek posta parolası (") + account.makerMailbox + QStringLiteral(", ") + account.host
           + QStringLiteral("): ");
}

} // namespace

int RunEncipherMailPassword(const QString &accountFile, FILE *in, FILE *out, FILE *err)
{
    MailAccount account;
    try {
        account = accountToEncipherFor(accountFile, in, err);
    } catch (const MailAccountError &e) {
        WriteText(err, e.message() + QStringLiteral("; şifrelenmedi.\n"));
        return 1;
    }
    // The Gmail road alone never reads a password: a value made for it
    // would bind a server or token service the account does not use.
    if (!account.needsPassword()) {
        WriteText(err, QStringLiteral("Bu hesabın tek yolu gmail (SendVia=gmail); Gmail yolu parola kullanmaz, Google "
                                      "hizmet hesabının anahtarıyla gönderir. Anahtarı \"orbek "
                                      "--encipher-service-account-key --account DOSYA < anahtar.json\" ile şifreleyin; "
                                      "şifrelenmedi.\n"));
        return 1;
    }
    QString problem;
    QString password = PromptForPassword(in, err, encipherPrompt(account), problem);
    if (!problem.isEmpty()) {
        WriteText(err, problem + QStringLiteral("; şifrelenmedi.\n"));
        return 1;
    }
    int result = 0;
    try {
        WriteText(out,
                  QStringLiteral("PasswordEnciphered=") + EncipherMailPassword(password, account) + QLatin1Char('\n'));
    } catch (const MailAccountError &e) {
        WriteText(err, e.message() + QLatin1Char('\n'));
        result = 1;
    }
    WipeSecret(password);
    return result;
}

int RunEncipherServiceAccountKey(const QString &accountFile, FILE *in, FILE *out, FILE *err)
{
    const QString command = QStringLiteral("--encipher-service-account-key --account DOSYA");
    if (accountFile.isEmpty()) {
        WriteText(err, QStringLiteral("Anahtar hesabın MakerMailbox'ına bağlı şifrelenir: hesap dosyasını --account "
                                      "DOSYA ile verin, örnek: orbek ")
                           + command + QStringLiteral(" < anahtar.json; şifrelenmedi.\n"));
        return 1;
    }
    QByteArray key;
    try {
        const MailAccount account = ReadMailAccountAddress(accountFile);
        QString clientEmail;
        key = ReadServiceAccountKeyInput(in, command, clientEmail);
        const QString line = QStringLiteral("ServiceAccountKeyEnciphered=") + EncipherServiceAccountKey(key, account);
        WipeSecret(key);
        WriteText(err, QStringLiteral("Şifrelenen anahtar: hizmet hesabı ") + clientEmail
                           + QStringLiteral(", MakerMailbox ") + account.makerMailbox + QStringLiteral(" için\n"));
        WriteText(out, line + QLatin1Char('\n'));
    } catch (const MailAccountError &e) {
        WipeSecret(key);
        WriteText(err, e.message() + QStringLiteral("; şifrelenmedi.\n"));
        return 1;
    }
    return 0;
}

} // namespace orbek
