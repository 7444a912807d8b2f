/*
 * Turns the mail password into one line of text for the account file and back, with AES-256-GCM
 * from OpenSSL. The value is "v1:" followed by the base64 of nonce, ciphertext and tag, in that
 * order. seal and open mirror each other and share the key and the Purpose text;
 * DecipherMailPassword cuts apart what EncipherMailPassword joined. A change to the key, Purpose,
 * the lengths or the order on one side makes existing values unreadable. RunEncipherMailPassword
 * is the command around it: prompt, encipher, print.
 */
#include "PasswordCipher.h"

#include "MailAccount.h"
#include "PasswordPrompt.h"
#include "SecretWipe.h"

#include <QByteArray>
#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace orbek {

namespace {

// Built in on purpose: the program must read the value on a customer's
// computer with nothing to set up. See the header for what this protects.
constexpr unsigned char BuiltInKey[32] = {0x39, 0x0a, 0x96, 0x8c, 0xf9, 0x14, 0xf1, 0x45, 0x39, 0x77, 0xfe,
                                          0x96, 0xa7, 0xe4, 0x5f, 0xbb, 0xb2, 0x43, 0xae, 0xaa, 0x67, 0xe0,
                                          0x43, 0x8a, 0x7b, 0xe9, 0x17, 0xd4, 0x5f, 0x21, 0xd2, 0x10};
// Both lengths are part of the stored format, as the value is split by them and holds no length
// fields.
constexpr int NonceBytes = 12;
constexpr int TagBytes = 16;
const QByteArray Version = "v1:";
// Bound to its purpose: a value made for something else does not open.
const QByteArray Purpose = "orbek mail password";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context may be null when OpenSSL cannot allocate it; seal and open test it first in their &&
// chains.
CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

[[noreturn]] void refuse(const QString &why)
{
    throw MailAccountError(QStringLiteral("PasswordEnciphered çözülemedi: ") + why);
}

// AES-256-GCM over `in` with the built-in key; false when OpenSSL fails.
bool seal(const QByteArray &nonce, const QByteArray &in, QByteArray &out, QByteArray &tag)
{
    CipherContext ctx = newContext();
    int written = 0;
    int last = 0;
    // GCM adds no padding, so the ciphertext is exactly as long as the text.
    out.resize(in.size());
    tag.resize(TagBytes);
    const auto *plain = reinterpret_cast<const unsigned char *>(in.constData());
    auto *sealed = reinterpret_cast<unsigned char *>(out.data());
    // The chain stops at the first call that fails. The order is OpenSSL's: choose the cipher, set
    // the nonce length, then give key and nonce. The update with a null output feeds Purpose in as
    // authenticated data, which is covered by the tag but not stored. The tag can be fetched only
    // after the final call.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceBytes, nullptr) == 1
           && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, BuiltInKey,
                                 reinterpret_cast<const unsigned char *>(nonce.constData()))
                  == 1
           && EVP_EncryptUpdate(ctx.get(), nullptr, &written,
                                reinterpret_cast<const unsigned char *>(Purpose.constData()), int(Purpose.size()))
                  == 1
           && EVP_EncryptUpdate(ctx.get(), sealed, &written, plain, int(in.size())) == 1
           && EVP_EncryptFinal_ex(ctx.get(), sealed + written, &last) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagBytes, tag.data()) == 1;
}

// The reverse of seal; false when the tag does not match (or OpenSSL fails).
bool open(const QByteArray &nonce, const QByteArray &in, const QByteArray &tag, QByteArray &out)
{
    CipherContext ctx = newContext();
    int written = 0;
    int last = 0;
    // A copy, because the control call takes a non-const pointer.
    QByteArray expectedTag = tag;
    out.resize(in.size());
    auto *plain = reinterpret_cast<unsigned char *>(out.data());
    // The plaintext is written to `out` before the final call compares the tag, so its content
    // must not be used when this returns false. The expected tag has to be set before that final
    // call.
    return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceBytes, nullptr) == 1
           && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, BuiltInKey,
                                 reinterpret_cast<const unsigned char *>(nonce.constData()))
                  == 1
           && EVP_DecryptUpdate(ctx.get(), nullptr, &written,
                                reinterpret_cast<const unsigned char *>(Purpose.constData()), int(Purpose.size()))
                  == 1
           && EVP_DecryptUpdate(ctx.get(), plain, &written, reinterpret_cast<const unsigned char *>(in.constData()),
                                int(in.size()))
                  == 1
           && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagBytes, expectedTag.data()) == 1
           && EVP_DecryptFinal_ex(ctx.get(), plain + written, &last) == 1;
}

} // namespace

QString EncipherMailPassword(const QString &password)
{
    QByteArray plain = password.toUtf8();
    // Filled with fresh random bytes on each call, so enciphering the same password twice gives
    // different values. GCM loses its protection when a nonce is repeated under one key.
    QByteArray nonce(NonceBytes, '\0');
    QByteArray sealed, tag;
    const bool ok =
        RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), NonceBytes) == 1 && seal(nonce, plain, sealed, tag);
    // Wiped before `ok` is looked at, so the failure path leaves no plain copy in this buffer
    // either.
    WipeSecret(plain);
    if (!ok)
        throw MailAccountError(QStringLiteral("Parola şifrelenemedi: şifreleme kitaplığı hata verdi"));
    // An 8-byte password gives 12 + 8 + 16 = 36 bytes, which is 48 base64 characters, or 51 with
    // the prefix.
    return QString::fromLatin1(Version + (nonce + sealed + tag).toBase64());
}

QString DecipherMailPassword(const QString &enciphered)
{
    const QByteArray text = enciphered.trimmed().toLatin1();
    if (!text.startsWith(Version))
        refuse(QStringLiteral("değer \"v1:\" ile başlamıyor; \"orbek --encipher-mail-password\" ile üretilmeli"));
    // By default Qt skips characters that are not base64; with this option a damaged value is
    // reported instead of being decoded to something else.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.mid(Version.size()), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &bytes = decoded.decoded;
    // Guarantees that the split below has a full nonce and tag. Exactly 28 bytes pass: that is an
    // empty password, refused further down.
    if (!decoded || bytes.size() < NonceBytes + TagBytes)
        refuse(QStringLiteral("değer bozuk (base64 değil ya da çok kısa)"));
    QByteArray plain;
    // For 36 bytes: the first 12 are the nonce, the next 36 - 12 - 16 = 8 the ciphertext, and the
    // last 16 the tag.
    if (!open(bytes.left(NonceBytes), bytes.mid(NonceBytes, bytes.size() - NonceBytes - TagBytes),
              bytes.right(TagBytes), plain)) {
        // open() may have written plaintext here before the tag failed.
        WipeSecret(plain);
        refuse(QStringLiteral("değer bu programla üretilmemiş ya da sonradan değiştirilmiş"));
    }
    // Stateless makes a character cut off at the end count as an error rather than wait for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = utf8.decode(plain);
    const bool badText = utf8.hasError() || password.isEmpty();
    WipeSecret(plain);
    if (badText)
        refuse(QStringLiteral("içindeki parola boş ya da UTF-8 metin değil"));
    return password;
}

// Prints the complete setting line, ready for the account file. The value is made before WriteText
// is called, so a failed encipherment leaves nothing on out; messages go to err and the result is
// 1.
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
