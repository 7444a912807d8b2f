#include "OrderServiceAccountCheck.h"

#include "ApiTlsCheck.h"
#include "HttpsRequest.h"
#include "ProxySetting.h"
#include "ReplyText.h"
#include "SecretForms.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace orbek {

namespace {

[[noreturn]] void failCheck(const QString &text)
{
    throw MailRoadError(text, RoadStage::NotHandedOver);
}

// What ended a health check that got no reply.
QString noReplyCause(const HttpsReply &reply)
{
    if (!reply.errorString.isEmpty())
        return reply.errorString;
    switch (reply.outcome) {
    case HttpsOutcome::HeadersTooSlow:
    case HttpsOutcome::TimedOut: return QStringLiteral("zamanında yanıt vermedi");
    case HttpsOutcome::HeadersTooLarge:
    case HttpsOutcome::BodyTooLarge: return QStringLiteral("yanıtı çok büyük");
    case HttpsOutcome::ProxyRefused: return QStringLiteral("vekil sunucu kullanıcı adı ve parola istedi");
    case HttpsOutcome::NoCaCertificate: return QStringLiteral("CaFile sertifika içermiyor");
    default: return QStringLiteral("yanıt gelmedi");
    }
}

} // namespace

void CheckOrderServiceRoad(const OrderServiceSettings &settings, const std::function<void(const QString &)> &say)
{
    const QString problem = OrderServiceRoad::orderServiceUrlProblem(settings.url);
    if (!problem.isEmpty())
        failCheck(QStringLiteral("OrderServiceUrl ") + problem);
    say(QStringLiteral("Sipariş hizmeti: %1 (hesapta sır yok; sipariş JSON olarak %2 adresine gönderilir)")
            .arg(settings.url.toDisplayString(),
                 OrderServiceRoad::serviceEndpoint(settings.url, QStringLiteral("/v1/orders")).toDisplayString()));
    const QString tlsFault =
        CheckApiTls(settings.url, settings.proxy, settings.caCertificates, QStringLiteral("ZEV sipariş hizmetine"),
                    QStringLiteral("OrderServiceUrl"), say);
    if (!tlsFault.isEmpty())
        failCheck(tlsFault);

    const QUrl url = OrderServiceRoad::serviceEndpoint(settings.url, QStringLiteral("/healthz"));
    HttpsRequest https;
    https.setLimits(OrderServiceRoad::requestLimits());
    https.setCaCertificates(settings.caCertificates);
    https.setProxy(ProxyFor(settings.proxy, url));
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    const HttpsReply reply = https.get(request);
    if (reply.outcome != HttpsOutcome::Replied)
        failCheck(QStringLiteral("ZEV sipariş hizmetinin (%1) sağlık denetimi yanıtsız kaldı (GET /healthz): %2")
                      .arg(url.host(), noReplyCause(reply)));
    // {"spool": "writable"}, or the words of whatever answered instead.
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    QString said = body.value(QLatin1String("spool")).toString();
    if (said.isEmpty())
        said = body.value(QLatin1String("message")).toString();
    said = ReplyTextForBox(said, SecretForms(), 200);
    const QString status = said.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status)
                                          : QStringLiteral("HTTP %1: %2").arg(reply.status).arg(said);
    if (reply.status != 200)
        failCheck(QStringLiteral("ZEV sipariş hizmeti şu anda sipariş alamıyor (GET /healthz: %1)").arg(status));
    say(QStringLiteral("Sağlık denetimi: GET /healthz: %1; hizmet sipariş alabiliyor").arg(status));
}

} // namespace orbek
