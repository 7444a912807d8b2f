#include "PasswordCipher.h"

#include "AesGcm.h"
#include "MailAccount.h"
#include "PasswordPrompt.h"
#include "SecretWipe.h"

#include <QByteArray>
#include <QStringDecoder>

namespace orbek {

namespace {

// Built in on purpose: the program must read the value on a customer's
// computer with nothing to set up. See the header for what this protects.
constexpr unsigned char BuiltInKey[AesGcmKeyBytes] = {0x39, 0x0a, 0x96, 0x8c, 0xf9, 0x14, 0xf1, 0x45, 0x39, 0x77, 0xfe,
                                                      0x96, 0xa7, 0xe4, 0x5f, 0xbb, 0xb2, 0x43, 0xae, 0xaa, 0x67, 0xe0,
                                                      0x43, 0x8a, 0x7b, 0xe9, 0x17, 0xd4, 0x5f, 0x21, 0xd2, 0x10};
constexpr int NonceBytes = AesGcmNonceBytes;
constexpr int TagBytes = AesGcmTagBytes;
const QByteArray Version = "v1:";
// Bound to its purpose: a value made for something else does not open.
const QByteArray Purpose = "orbek mail password";

[[noreturn]] void refuse(const QString &why)
{
    throw MailAccountError(QStringLiteral("PasswordEnciphered çözülemedi: ") + why);
}

} // namespace

QString EncipherMailPassword(const QString &password)
{
    if (const QString why = AesGcmUnavailable(); !why.isEmpty())
        throw MailAccountError(QStringLiteral("Parola şifrelenemedi: şifreleme kitaplığı yüklenemedi (%1)").arg(why));
    QByteArray plain = password.toUtf8();
    QByteArray nonce(NonceBytes, '\0');
    QByteArray sealed, tag;
    const bool ok = FillRandom(nonce) && AesGcmSeal(BuiltInKey, nonce, Purpose, plain, sealed, tag);
    WipeSecret(plain);
    if (!ok)
        throw MailAccountError(QStringLiteral("Parola şifrelenemedi: şifreleme kitaplığı hata verdi"));
    return QString::fromLatin1(Version + (nonce + sealed + tag).toBase64());
}

QString DecipherMailPassword(const QString &enciphered)
{
    const QByteArray text = enciphered.trimmed().toLatin1();
    if (!text.startsWith(Version))
        refuse(QStringLiteral("değer \"v1:\" ile başlamıyor; \"orbek --encipher-mail-password\" ile üretilmeli"));
    const auto decoded =
        QByteArray::fromBase64Encoding(text.mid(Version.size()), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &bytes = decoded.decoded;
    if (!decoded || bytes.size() < NonceBytes + TagBytes)
        refuse(QStringLiteral("değer bozuk (base64 değil ya da çok kısa)"));
    if (const QString why = AesGcmUnavailable(); !why.isEmpty())
        refuse(QStringLiteral("şifreleme kitaplığı yüklenemedi (%1)").arg(why));
    QByteArray plain;
    if (!AesGcmOpen(BuiltInKey, bytes.left(NonceBytes), Purpose,
                    bytes.mid(NonceBytes, bytes.size() - NonceBytes - TagBytes), bytes.right(TagBytes), plain)) {
        WipeSecret(plain);
        refuse(QStringLiteral("değer bu programla üretilmemiş ya da sonradan değiştirilmiş"));
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = utf8.decode(plain);
    const bool badText = utf8.hasError() || password.isEmpty();
    WipeSecret(plain);
    if (badText)
        refuse(QStringLiteral("içindeki parola boş ya da UTF-8 metin değil"));
    return password;
}

int RunEncipherMailPassword(FILE *in, FILE *out, FILE *err)
{
    QString problem;
    const QString password = PromptForPassword(in, err, QStringLiteral("Şifrelenecek posta parolası: "), problem);
    if (!problem.isEmpty()) {
        WriteText(err, problem + QStringLiteral("; şifrelenmedi.\n"));
        return 1;
    }
    try {
        WriteText(out, QStringLiteral("PasswordEnciphered=") + EncipherMailPassword(password) + QLatin1Char('\n'));
    } catch (const MailAccountError &e) {
        WriteText(err, e.message() + QLatin1Char('\n'));
        return 1;
    }
    return 0;
}

} // namespace orbek
