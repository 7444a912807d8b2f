#include "ServiceAccountKeySource.h"

#include "NativePath.h"
#include "PasswordPrompt.h"
#include "PrivateFile.h"
#include "SecretWipe.h"
#include "ServiceAccountKey.h"
#include "ServiceAccountKeyCipher.h"
#include "ServiceAccountKeyStore.h"
#include "Terminal.h"

namespace orbek {

namespace {

QString accountNote(const QString &accountFile)
{
    return QStringLiteral(" (hesap dosyası: ") + NativePath(accountFile) + QLatin1Char(')');
}

} // namespace

QString CheckServiceAccountKey(QByteArray &keyJson, const QString &source, const QString &note)
{
    try {
        ServiceAccountKey key = ParseServiceAccountKey(keyJson, source);
        key.wipe();
        return key.clientEmail;
    } catch (const ServiceAccountKeyError &e) {
        WipeSecret(keyJson);
        throw MailAccountError(e.message() + note);
    }
}

QByteArray ReadServiceAccountKeyFile(const QString &path, const QString &accountFile)
{
    const QString about = QStringLiteral("ServiceAccountKeyFile ") + NativePath(path);
    const QString note = accountNote(accountFile);
    QByteArray bytes;
    try {
        bytes = ReadPrivateFile(path, MaxServiceAccountKeyBytes, about, note);
    } catch (const PrivateFileError &e) {
        throw MailAccountError(e.message());
    }
    CheckServiceAccountKey(bytes, about, note);
    return bytes;
}

QByteArray ReadServiceAccountKey(const MailAccount &account)
{
    QByteArray key;
    QString source;
    if (!account.serviceAccountKeyEnciphered.isEmpty()) {
        key = DecipherServiceAccountKey(account.serviceAccountKeyEnciphered, account);
        source = QStringLiteral("ServiceAccountKeyEnciphered ile verilen değer");
    } else if (!account.serviceAccountKeyFile.isEmpty()) {
        return ReadServiceAccountKeyFile(account.serviceAccountKeyFile, account.sourceFile);
    } else {
        key = ReadServiceAccountKeyFromKeychain(account);
        source = QStringLiteral("Kimlik deposundaki ") + ServiceAccountKeyStoreKey(account) + QStringLiteral(" kaydı");
    }
    CheckServiceAccountKey(key, source, accountNote(account.sourceFile));
    return key;
}

QByteArray ReadServiceAccountKeyInput(FILE *in, const QString &command, QString &clientEmail)
{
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
