#include "MailPassword.h"

#include "MailPasswordStore.h"
#include "NativePath.h"
#include "PasswordCipher.h"
#include "PrivateFile.h"
#include "SecretWipe.h"
#include "ServiceAccountKeySource.h"

#include <QStringDecoder>

namespace orbek {

namespace {

[[noreturn]] void failPassword(const QString &message)
{
    throw MailAccountError(message);
}

// The password as text; the bytes are wiped whatever the outcome.
QString passwordFromLine(QByteArray &bytes, const QString &about, const QString &note)
{
    if (bytes.size() > MaxPasswordBytes) {
        WipeSecret(bytes);
        failPassword(about + QStringLiteral(" bir parola dosyası gibi görünmüyor: ilk satırı çok uzun") + note);
    }
    while (bytes.endsWith('\r'))
        bytes.chop(1);
    if (bytes.isEmpty())
        failPassword(about + QStringLiteral(" parola içermiyor: ilk satırı boş") + note);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString password = decoder.decode(bytes);
    const bool badText = decoder.hasError();
    WipeSecret(bytes);
    if (badText)
        failPassword(about + QStringLiteral(" içindeki parola UTF-8 metin değil") + note);
    return password;
}

} // namespace

QString ReadPasswordFile(const QString &path, const QString &accountFile)
{
    const QString about = QStringLiteral("PasswordFile ") + NativePath(path);
    const QString note = QStringLiteral(" (hesap dosyası: ") + NativePath(accountFile) + QLatin1Char(')');
    QByteArray firstLine;
    try {
        firstLine = ReadPrivateFileFirstLine(path, about, note);
    } catch (const PrivateFileError &e) {
        failPassword(e.message());
    }
    return passwordFromLine(firstLine, about, note);
}

namespace {

// No login (Authenticate=false), or the Gmail road alone: no password is
// looked for anywhere.
void readPassword(MailAccount &account)
{
    if (!account.needsPassword())
        return;
    if (!account.passwordEnciphered.isEmpty())
        account.password = DecipherMailPassword(account.passwordEnciphered, account);
    else if (!account.passwordFile.isEmpty())
        account.password = ReadPasswordFile(account.passwordFile, account.sourceFile);
    else
        account.password = ReadMailPasswordFromKeychain(account);
}

} // namespace

MailAccount LoadMailAccountFrom(const QString &file)
{
    MailAccount account = ReadMailAccountSettings(file);
    try {
        readPassword(account);
        if (account.sendsVia(MailRoadKind::Gmail))
            account.serviceAccountKey = ReadServiceAccountKey(account);
    } catch (...) {
        // The one secret read must not outlive the other's failure.
        WipeSecret(account.password);
        throw;
    }
    return account;
}

} // namespace orbek
