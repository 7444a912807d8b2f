#include "ServiceAccountKeyCipher.h"

#include "AesGcm.h"
#include "BuiltInKey.h"
#include "MailAccount.h"
#include "PasswordPrompt.h"
#include "SecretWipe.h"
#include "ServiceAccountKeySource.h"

namespace orbek {

namespace {

const QByteArray KeyVersion1 = "k1:";

// What the value is and whose: a password's purposes (PasswordCipher.cpp)
// start "orbek mail password", so neither opens as the other. The mailbox
// holds no line end (MailAccount.cpp refuses control characters).
QByteArray keyPurpose(const MailAccount &account)
{
    return "orbek service account key k1\n" + account.makerMailbox.toUtf8();
}

[[noreturn]] void refuseKeyValue(const QString &why)
{
    throw MailAccountError(QStringLiteral("ServiceAccountKeyEnciphered çözülemedi: ") + why);
}

const QString MakeKeyAgain = QStringLiteral("bu hesap için \"orbek --encipher-service-account-key --account DOSYA "
                                            "< anahtar.json\" ile yeniden üretin");

} // namespace

QString EncipherServiceAccountKey(const QByteArray &keyJson, const MailAccount &account)
{
    if (const QString why = AesGcmUnavailable(); !why.isEmpty())
        throw MailAccountError(QStringLiteral("Anahtar şifrelenemedi: şifreleme kitaplığı yüklenemedi (%1)").arg(why));
    QByteArray nonce(AesGcmNonceBytes, '\0');
    QByteArray sealed, tag;
    if (!FillRandom(nonce) || !AesGcmSeal(BuiltInCipherKey, nonce, keyPurpose(account), keyJson, sealed, tag))
        throw MailAccountError(QStringLiteral("Anahtar şifrelenemedi: şifreleme kitaplığı hata verdi"));
    return QString::fromLatin1(KeyVersion1 + (nonce + sealed + tag).toBase64());
}

QByteArray DecipherServiceAccountKey(const QString &enciphered, const MailAccount &account)
{
    const QByteArray text = enciphered.trimmed().toLatin1();
    const QByteArray version = text.left(KeyVersion1.size());
    if (version == "v1:" || version == "v2:" || version == "v3:" || version == "v4:")
        refuseKeyValue(QStringLiteral("\"") + QString::fromLatin1(version)
                       + QStringLiteral("\" değeri bir posta parolası için üretilmiş (PasswordEnciphered), hizmet "
                                        "hesabının anahtarı değil; anahtarı ")
                       + MakeKeyAgain);
    if (version != KeyVersion1)
        refuseKeyValue(QStringLiteral("değer \"k1:\" ile başlamıyor; \"orbek --encipher-service-account-key\" ile "
                                      "üretilmeli"));
    const auto decoded =
        QByteArray::fromBase64Encoding(text.mid(version.size()), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &bytes = decoded.decoded;
    if (!decoded || bytes.size() < AesGcmNonceBytes + AesGcmTagBytes)
        refuseKeyValue(QStringLiteral("değer bozuk (base64 değil ya da çok kısa)"));
    if (const QString why = AesGcmUnavailable(); !why.isEmpty())
        refuseKeyValue(QStringLiteral("şifreleme kitaplığı yüklenemedi (%1)").arg(why));
    QByteArray plain;
    if (!AesGcmOpen(BuiltInCipherKey, bytes.left(AesGcmNonceBytes), keyPurpose(account),
                    bytes.mid(AesGcmNonceBytes, bytes.size() - AesGcmNonceBytes - AesGcmTagBytes),
                    bytes.right(AesGcmTagBytes), plain)) {
        WipeSecret(plain);
        refuseKeyValue(QStringLiteral("değer bu hesabın posta kutusu (MakerMailbox ") + account.makerMailbox
                       + QStringLiteral(") için üretilmemiş ya da sonradan değiştirilmiş; ") + MakeKeyAgain);
    }
    return plain;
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
