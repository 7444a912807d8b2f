#include "GmailAccountCheck.h"

#include "ApiTlsCheck.h"
#include "ProxySetting.h"
#include "SecretWipe.h"

#include <QScopeGuard>

namespace orbek {

namespace {

[[noreturn]] void failCheck(const QString &text)
{
    throw MailRoadError(text, RoadStage::NotHandedOver);
}

} // namespace

void CheckGmailRoad(GmailRoad &road, const GmailSettings &settings, const std::function<void(const QString &)> &say)
{
    const QString problem = GmailRoad::apiUrlProblem(settings.apiUrl);
    if (!problem.isEmpty())
        failCheck(QStringLiteral("GmailApiUrl ") + problem);
    ServiceAccountKey key;
    try {
        key = road.tokens().publicPartOfKey();
    } catch (const ServiceAccountKeyError &e) {
        failCheck(e.message());
    }
    say(QStringLiteral("Hizmet hesabı: %1 (istemci kimliği: %2); %3 adına gönderir")
            .arg(key.clientEmail, key.clientId.isEmpty() ? QStringLiteral("(anahtarda yok)") : key.clientId,
                 settings.grant.subject));
    say(QStringLiteral("Oturum anahtarı: %1 hizmetinden imzalı istekle (JWT, RS256) istenir; kapsam: %2; %3")
            .arg(key.tokenUri.host(), QLatin1String(GmailSendScope),
                 ProxyDescription(ProxyFor(settings.grant.proxy, key.tokenUri))));
    QString token;
    auto wipe = qScopeGuard([&] { WipeSecret(token); });
    try {
        token = road.tokens().token();
    } catch (const OAuthTokenError &e) {
        failCheck(e.message());
    }
    const QDateTime expiry = road.tokens().expiry();
    say(QStringLiteral("Oturum anahtarı alındı; geçerlilik sonu: %1")
            .arg(expiry.isValid() ? expiry.toUTC().toString(Qt::ISODate)
                                  : QStringLiteral("(hizmet bildirmedi; yalnızca bu gönderim için)")));
    say(QStringLiteral("Gmail API: %1").arg(settings.apiUrl.host()));
    const QString tlsFault = CheckApiTls(settings.apiUrl, settings.grant.proxy, settings.grant.caCertificates,
                                         QStringLiteral("Gmail API'ye"), QStringLiteral("GmailApiUrl"), say);
    if (!tlsFault.isEmpty())
        failCheck(tlsFault);
}

} // namespace orbek
