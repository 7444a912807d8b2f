/*
 * Fetches an account's mail password and Google service account key from wherever the account
 * keeps them. LoadMailAccountFrom reads the settings first, since they decide which secrets are
 * needed and where to look. For each needed secret an existing override file wins; otherwise
 * ReadAccountSecret takes the enciphered value, the named file or the credential store, in that
 * order. Secrets travel as byte arrays, and the password becomes text at the end through textOf.
 * Refusals by the file reader and the key parser are turned into MailAccountError, so callers
 * handle a single error type for them.
 */
#include "AccountSecretSource.h"

#include "AccountSecretCipher.h"
#include "AccountSecretStore.h"
#include "NativePath.h"
#include "PasswordPrompt.h"
#include "PrivateFile.h"
#include "SecretWipe.h"
#include "ServiceAccountKey.h"
#include "Terminal.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace orbek {

namespace {

[[noreturn]] void failPassword(const QString &message)
{
    throw MailAccountError(message);
}

QString accountNote(const QString &accountFile)
{
    return QStringLiteral(" (hesap dosyası: ") + NativePath(accountFile) + QLatin1Char(')');
}

// The password's line as UTF-8 text (an initial byte order mark dropped);
// the bytes read are wiped.
void checkPasswordLine(QByteArray &bytes, const QString &about, const QString &note)
{
    // The size is taken before the carriage returns are removed, so a trailing CR uses up one byte
    // of the limit.
    if (bytes.size() > MaxPasswordBytes) {
        WipeSecret(bytes);
        failPassword(about + QStringLiteral(" bir parola dosyası gibi görünmüyor: ilk satırı çok uzun") + note);
    }
    // A file with CRLF line ends leaves a CR on its first line. Every trailing CR goes, so
    // "abc\r\r" gives "abc", and a password that really ends in CR cannot come from a file.
    while (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty())
        failPassword(about + QStringLiteral(" parola içermiyor: ilk satırı boş") + note);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() works lazily: converting its result to QString is what runs the decoder. With auto
    // here, hasError() below would be asked before anything was decoded.
    QString password = decoder.decode(bytes);
    const bool badText = decoder.hasError();
    WipeSecret(bytes);
    if (badText) {
        WipeSecret(password);
        failPassword(about + QStringLiteral(" içindeki parola UTF-8 metin değil") + note);
    }
    // The old buffer was wiped above because this assignment lets go of it without clearing it.
    bytes = password.toUtf8();
    WipeSecret(password);
}

QString encipheredValueOf(SecretKind kind, const MailAccount &account)
{
    return kind == SecretKind::MailPassword ? account.passwordEnciphered : account.serviceAccountKeyEnciphered;
}

QString fileOf(SecretKind kind, const MailAccount &account)
{
    return kind == SecretKind::MailPassword ? account.passwordFile : account.serviceAccountKeyFile;
}

// Text in the program's hands as bytes; the text is wiped.
QByteArray bytesOf(QString &text)
{
    QByteArray bytes = text.toUtf8();
    WipeSecret(text);
    return bytes;
}

// The password's text from its UTF-8 (which its source has checked, and
// from which it has dropped what the text does not hold); the bytes are
// wiped.
QString textOf(QByteArray &bytes)
{
    // ConvertInitialBom keeps a leading U+FEFF as a character. A file line that starts with two
    // marks has lost the first in checkPasswordLine; without this flag the second, part of the
    // password, would vanish here too.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    WipeSecret(bytes);
    return text;
}

} // namespace

QByteArray ReadSecretFile(SecretKind kind, const QString &path, const QString &accountFile)
{
    const bool password = kind == SecretKind::MailPassword;
    const QString about =
        (password ? QStringLiteral("PasswordFile ") : QStringLiteral("ServiceAccountKeyFile ")) + NativePath(path);
    const QString note = accountNote(accountFile);
    QByteArray bytes;
    try {
        // A password file may hold further lines, which are ignored; a key file is taken whole.
        bytes = password ? ReadPrivateFileFirstLine(path, about, note)
                         : ReadPrivateFile(path, MaxServiceAccountKeyBytes, about, note);
    } catch (const PrivateFileError &e) {
        throw MailAccountError(e.message());
    }
    if (password)
        checkPasswordLine(bytes, about, note);
    else
        CheckServiceAccountKey(bytes, about, note);
    return bytes;
}

QString ReadPasswordFile(const QString &path, const QString &accountFile)
{
    QByteArray bytes = ReadSecretFile(SecretKind::MailPassword, path, accountFile);
    return textOf(bytes);
}

QByteArray ReadServiceAccountKeyFile(const QString &path, const QString &accountFile)
{
    return ReadSecretFile(SecretKind::ServiceAccountKey, path, accountFile);
}

QByteArray ReadAccountSecret(SecretKind kind, const MailAccount &account)
{
    QByteArray secret;
    QString source;
    // The first source the account names decides alone: when it fails, the error goes to the
    // caller and no later source is tried.
    if (const QString enciphered = encipheredValueOf(kind, account); !enciphered.isEmpty()) {
        secret = DecipherSecret(kind, enciphered, account);
        source = QStringLiteral("ServiceAccountKeyEnciphered ile verilen değer");
    } else if (const QString file = fileOf(kind, account); !file.isEmpty()) {
        // Returned at once because ReadSecretFile has already checked the content, for a key as
        // well.
        return ReadSecretFile(kind, file, account.sourceFile);
    } else {
        QString stored = ReadSecretFromStore(kind, account);
        secret = bytesOf(stored);
        source = QStringLiteral("Kimlik deposundaki ") + SecretStoreKey(kind, account) + QStringLiteral(" kaydı");
    }
    // What a password must be, its source has checked (DecipherSecret, the
    // store); a key is checked here, whichever gave it.
    if (kind == SecretKind::ServiceAccountKey)
        CheckServiceAccountKey(secret, source, accountNote(account.sourceFile));
    return secret;
}

MailAccount LoadMailAccountFrom(const QString &file, const SecretFilesFirst &first)
{
    MailAccount account = ReadMailAccountSettings(file);
    const auto read = [&account](SecretKind kind, const QString &firstFile) {
        // A file that is named but does not exist falls through to the account's own sources. One
        // that exists but is refused throws instead, so a broken override is not silently replaced
        // by another secret.
        if (!firstFile.isEmpty() && QFileInfo::exists(firstFile))
            return ReadSecretFile(kind, firstFile, account.sourceFile);
        return ReadAccountSecret(kind, account);
    };
    try {
        // No login (Authenticate=false), or the Gmail road alone: no
        // password is looked for anywhere.
        if (account.needsPassword()) {
            QByteArray password = read(SecretKind::MailPassword, first.password);
            account.password = textOf(password);
        }
        // Read after the password, so account.password is the one secret that can already be held
        // when this throws.
        if (account.sendsVia(MailRoadKind::Gmail))
            account.serviceAccountKey = read(SecretKind::ServiceAccountKey, first.serviceAccountKey);
    } catch (...) {
        // The one secret read must not outlive the other's failure.
        WipeSecret(account.password);
        throw;
    }
    return account;
}

QString CheckServiceAccountKey(QByteArray &keyJson, const QString &source, const QString &note)
{
    try {
        ServiceAccountKey key = ParseServiceAccountKey(keyJson, source);
        key.wipe();
        // The address is read after wipe(), so wipe() has to leave clientEmail intact.
        return key.clientEmail;
    } catch (const ServiceAccountKeyError &e) {
        // Wiped here because callers leave by the exception and have no later step that would
        // clear the bytes.
        WipeSecret(keyJson);
        throw MailAccountError(e.message() + note);
    }
}

QByteArray ReadServiceAccountKeyInput(FILE *in, const QString &command, QString &clientEmail)
{
    // Tested before anything is read, so the command does not sit waiting for a key to be typed.
    if (IsTerminal(in))
        throw MailAccountError(QStringLiteral("Anahtar terminalden yazılmaz: Google'ın JSON anahtar dosyasını "
                                              "standart girdiye yönlendirin, örnek: orbek ")
                               + command + QStringLiteral(" < anahtar.json"));
    QString problem;
    QByteArray key = ReadSecretInput(in, MaxServiceAccountKeyBytes, problem);
    if (!problem.isEmpty())
        throw MailAccountError(problem);
    clientEmail = CheckServiceAccountKey(key, QStringLiteral("Standart girdi"));
    return key;
}

} // namespace orbek
