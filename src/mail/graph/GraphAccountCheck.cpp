#include "GraphAccountCheck.h"

#include "ApiTlsCheck.h"
#include "JwtClaims.h"
#include "ProxySetting.h"
#include "SecretWipe.h"

#include <QScopeGuard>

namespace orbek {

namespace {

[[noreturn]] void failGraphCheck(const QString &text)
{
    throw MailRoadError(text, RoadStage::NotHandedOver);
}

// The token's permissions, never the token: a JWT's payload may carry
// more than its roles, and is not shown either.
QString checkRoles(const QString &token, const std::function<void(const QString &)> &say)
{
    const std::optional<JwtClaims> claims = ReadJwtClaims(token);
    if (!claims) {
        say(QStringLiteral("Oturum anahtarı JWT değil; izinleri okunamaz, Microsoft Graph gönderimde denetler"));
        return QString();
    }
    say(QStringLiteral("Oturum anahtarının izinleri (roles): %1")
            .arg(claims->roles.isEmpty() ? QStringLiteral("(yok)") : claims->roles.join(QStringLiteral(", "))));
    if (!claims->roles.contains(QLatin1String("Mail.Send")))
        return MailSendMissingText();
    say(QStringLiteral("Mail.Send izni var: uygulama posta gönderebilir"));
    return QString();
}

} // namespace

QString MailSendMissingText()
{
    return QStringLiteral("Oturum anahtarında Mail.Send izni yok: uygulamanın Microsoft Graph'ta Mail.Send uygulama "
                          "izni (application permission) yok ya da yönetici onayı (admin consent) verilmemiş. "
                          "Microsoft Graph bu uygulamadan posta kabul etmez");
}

void CheckGraphRoad(GraphRoad &road, const GraphSettings &settings, const std::function<void(const QString &)> &say)
{
    const QString problem = GraphRoad::graphUrlProblem(settings.graphUrl);
    if (!problem.isEmpty())
        failGraphCheck(QStringLiteral("GraphUrl ") + problem);
    say(QStringLiteral("Oturum anahtarı: %1 hizmetinden istenir (istemci kimliği: %2; kapsam: %3; %4)")
            .arg(settings.credentials.tokenUrl.host(), settings.credentials.clientId,
                 settings.credentials.scope.isEmpty() ? QStringLiteral("(gönderilmez)") : settings.credentials.scope,
                 ProxyDescription(ProxyFor(settings.proxy, settings.credentials.tokenUrl))));
    QString token;
    auto wipe = qScopeGuard([&] { WipeSecret(token); });
    try {
        token = road.tokens().token();
    } catch (const OAuthTokenError &e) {
        failGraphCheck(e.message());
    }
    const QDateTime expiry = road.tokens().expiry();
    say(QStringLiteral("Oturum anahtarı alındı; geçerlilik sonu: %1")
            .arg(expiry.isValid() ? expiry.toUTC().toString(Qt::ISODate)
                                  : QStringLiteral("(hizmet bildirmedi; yalnızca bu gönderim için)")));
    const QString rolesFault = checkRoles(token, say);
    // The connection is shown even when the token will not do: the
    // maker fixes both at once.
    const QString tlsFault = CheckApiTls(settings.graphUrl, settings.proxy, settings.credentials.caCertificates,
                                         QStringLiteral("Microsoft Graph'a"), QStringLiteral("GraphUrl"), say);
    if (!rolesFault.isEmpty())
        failGraphCheck(tlsFault.isEmpty() ? rolesFault : rolesFault + QLatin1Char('\n') + tlsFault);
    if (!tlsFault.isEmpty())
        failGraphCheck(tlsFault);
}

} // namespace orbek
