#include "ServiceAccountKey.h"

#include "OAuthToken.h"
#include "SecretWipe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace orbek {

namespace {

[[noreturn]] void failKey(const QString &source, const QString &why)
{
    throw ServiceAccountKeyError(
        QStringLiteral("%1 bir Google hizmet hesabı anahtarı (JSON anahtar dosyası) değil: %2").arg(source, why));
}

// A field's text; empty when absent or not a string.
QString text(const QJsonObject &key, const char *name)
{
    return key.value(QLatin1String(name)).toString();
}

bool isPrivateKeyPem(const QByteArray &pem)
{
    const QByteArray trimmed = pem.trimmed();
    return (trimmed.startsWith("-----BEGIN PRIVATE KEY-----") && trimmed.endsWith("-----END PRIVATE KEY-----"))
           || (trimmed.startsWith("-----BEGIN RSA PRIVATE KEY-----")
               && trimmed.endsWith("-----END RSA PRIVATE KEY-----"));
}

} // namespace

void ServiceAccountKey::wipe()
{
    WipeSecret(privateKeyPem);
    privateKeyPem.clear();
}

ServiceAccountKey ParseServiceAccountKey(const QByteArray &json, const QString &source)
{
    if (json.size() > MaxServiceAccountKeyBytes)
        failKey(source, QStringLiteral("%1 KiB'den büyük").arg(MaxServiceAccountKeyBytes / 1024));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isObject())
        failKey(source, QStringLiteral("JSON nesnesi değil"));
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (type.toString() != QLatin1String("service_account"))
        failKey(source, QStringLiteral("\"type\" \"service_account\" değil"));

    ServiceAccountKey key;
    key.clientEmail = text(object, "client_email").trimmed();
    if (key.clientEmail.isEmpty() || !key.clientEmail.contains(QLatin1Char('@')))
        failKey(source, QStringLiteral("\"client_email\" yok ya da bir adres değil"));
    key.clientId = text(object, "client_id").trimmed();
    key.privateKeyId = text(object, "private_key_id").trimmed();
    for (QChar c : key.clientEmail + key.clientId + key.privateKeyId) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            failKey(source, QStringLiteral("bir alanda denetim karakteri var"));
    }
    const QString tokenUri = text(object, "token_uri").trimmed();
    key.tokenUri = QUrl(tokenUri, QUrl::StrictMode);
    const QString problem = SecretUrlProblem(key.tokenUri, QStringLiteral("https://oauth2.googleapis.com/token"),
                                             QStringLiteral("imzalı anahtar isteği"));
    if (tokenUri.isEmpty())
        failKey(source, QStringLiteral("\"token_uri\" yok"));
    if (!problem.isEmpty())
        failKey(source, QStringLiteral("\"token_uri\" ") + problem);

    key.privateKeyPem = text(object, "private_key").toUtf8();
    if (!isPrivateKeyPem(key.privateKeyPem)) {
        key.wipe();
        failKey(source, QStringLiteral("\"private_key\" yok ya da bir PEM özel anahtarı değil"));
    }
    return key;
}

} // namespace orbek
