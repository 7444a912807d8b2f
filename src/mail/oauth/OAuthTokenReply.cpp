#include "OAuthToken.h"

#include "SecretForms.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace orbek {

namespace {

[[noreturn]] void failReply(const QString &cause)
{
    throw OAuthTokenError(TokenErrorPrefix() + cause);
}

[[noreturn]] void notAToken(const QString &why)
{
    failReply(QStringLiteral("anahtar hizmetinin yanıtı bir oturum anahtarı değil (") + why + QLatin1Char(')'));
}

// The service's words go into a box: no line breaks, control characters
// (C0, DEL and C1) or invisible format characters, and not a page of
// them. What the client sent is cut out before the text is shortened, so
// that no part of a quoted secret stays at the cut.
QString shownText(const QString &text, const SecretForms *sent = nullptr)
{
    return BlankedControls((sent ? sent->cut(text) : text).left(500)).trimmed();
}

// A bearer token is b64token text (RFC 6750 section 2.1): printable ASCII,
// nothing that could end an SMTP line.
bool isTokenText(const QString &token)
{
    if (token.isEmpty() || token.size() > 16 * 1024)
        return false;
    for (QChar c : token) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

qint64 expiresIn(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return 0;
    bool ok = value.isDouble();
    double seconds = value.toDouble();
    if (value.isString())
        seconds = value.toString().toLongLong(&ok);
    if (!ok || seconds < 0 || seconds > 365.0 * 24 * 3600)
        notAToken(QStringLiteral("expires_in bir süre değil"));
    return qint64(seconds);
}

} // namespace

QString TokenErrorPrefix()
{
    return QStringLiteral("Oturum anahtarı alınamadı: ");
}

QString SecretUrlProblem(const QUrl &url, const QString &example, const QString &whatCrosses)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("geçerli bir adres değil (örnek: %1)").arg(example);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return QString();
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback())
            return QString();
        return QStringLiteral("şifresiz http yalnızca bu bilgisayardaki bir hizmete kullanılabilir; %1 ağda açık "
                              "metin olarak gönderilmez. https:// ile yazın")
            .arg(whatCrosses);
    }
    return QStringLiteral("https:// ile başlamalı");
}

QString TokenUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QStringLiteral("https://login.microsoftonline.com/KİRACI/oauth2/v2.0/token"),
                            QStringLiteral("istemci sırrı"));
}

OAuthToken ParseTokenReply(int httpStatus, const QByteArray &body, const SecretForms *sent)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject reply = document.object();
    const QJsonValue error = reply.value(QLatin1String("error"));
    if (error.isString()) {
        const QString code = shownText(error.toString(), sent);
        QString cause = QStringLiteral("anahtar hizmeti isteği reddetti: ") + code;
        const QString description = shownText(reply.value(QLatin1String("error_description")).toString(), sent);
        if (!description.isEmpty())
            cause += QStringLiteral(" (") + description + QLatin1Char(')');
        throw OAuthTokenError(TokenErrorPrefix() + cause, code, description);
    }
    if (httpStatus != 200)
        notAToken(QStringLiteral("HTTP %1").arg(httpStatus));
    if (!document.isObject())
        notAToken(QStringLiteral("JSON nesnesi değil"));
    const QJsonValue token = reply.value(QLatin1String("access_token"));
    if (!token.isString() || !isTokenText(token.toString()))
        notAToken(QStringLiteral("access_token yok ya da geçersiz"));
    const QString type = reply.value(QLatin1String("token_type")).toString();
    // RFC 6749 section 7.1: the type's name is compared without case.
    if (type.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        notAToken(QStringLiteral("token_type Bearer değil: ") + shownText(type, sent));
    return OAuthToken{token.toString(), expiresIn(reply.value(QLatin1String("expires_in")))};
}

} // namespace orbek
