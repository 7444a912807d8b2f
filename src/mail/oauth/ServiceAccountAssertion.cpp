#include "ServiceAccountAssertion.h"

#include "Rs256Signer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orbek {

namespace {

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray ServiceAccountSigningInput(const ServiceAccountKey &key, const QString &subject, const QString &scope,
                                      qint64 now)
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject claims{
        {QStringLiteral("iss"), key.clientEmail},
        {QStringLiteral("sub"), subject},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("aud"), key.tokenUri.toString(QUrl::FullyEncoded)},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + AssertionLifetimeSeconds},
    };
    return base64Url(compact(header)) + '.' + base64Url(compact(claims));
}

QByteArray ServiceAccountAssertion(const ServiceAccountKey &key, const QString &subject, const QString &scope,
                                   qint64 now)
{
    const QByteArray input = ServiceAccountSigningInput(key, subject, scope, now);
    return input + '.' + base64Url(SignRs256(key.privateKeyPem, input));
}

} // namespace orbek
