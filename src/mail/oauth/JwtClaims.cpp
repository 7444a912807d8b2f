#include "JwtClaims.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orbek {

namespace {

// A JWT's payload is a few kilobytes; a longer token is read no further.
constexpr qsizetype MaxTokenLength = 64 * 1024;

} // namespace

std::optional<JwtClaims> ReadJwtClaims(const QString &token)
{
    if (token.size() > MaxTokenLength || token.count(QLatin1Char('.')) != 2)
        return std::nullopt;
    const QByteArray payloadPart = token.section(QLatin1Char('.'), 1, 1).toLatin1();
    const auto decoded =
        QByteArray::fromBase64Encoding(payloadPart, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                                        | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject payload = document.object();

    JwtClaims claims;
    for (const QJsonValue &role : payload.value(QLatin1String("roles")).toArray()) {
        if (role.isString())
            claims.roles.append(role.toString());
    }
    const QJsonValue audience = payload.value(QLatin1String("aud"));
    claims.audience = audience.isArray() ? audience.toArray().at(0).toString() : audience.toString();
    const QJsonValue exp = payload.value(QLatin1String("exp"));
    if (exp.isDouble() && exp.toDouble() > 0 && exp.toDouble() < 1e11)
        claims.expiry = QDateTime::fromSecsSinceEpoch(qint64(exp.toDouble()), Qt::UTC);
    return claims;
}

} // namespace orbek
