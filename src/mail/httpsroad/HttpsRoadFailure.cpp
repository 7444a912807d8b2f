#include "HttpsRoadFailure.h"

#include "MailRoad.h"
#include "ProxySetting.h"
#include "TrustedCertificates.h"

namespace orbek {

namespace {

[[noreturn]] void failRoad(const QString &text, RoadStage stage)
{
    throw MailRoadError(text, stage);
}

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

HttpsLimits HttpsRoadLimits()
{
    HttpsLimits limits;
    limits.maxBodyBytes = 64 * 1024;
    limits.headersDeadlineMs = 30 * 1000;
    limits.timeoutMs = 60 * 1000;
    limits.cancelGraceMs = 5 * 1000;
    return limits;
}

QString HttpsStatusText(int status, const QString &code, const QString &message)
{
    QString text = QStringLiteral("HTTP %1").arg(status);
    if (!code.isEmpty())
        text += QLatin1Char(' ') + code;
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return text;
}

void FailHttpsRoadWithoutReply(const HttpsRoadNames &names, const QString &host, const HttpsReply &reply,
                               const HttpsRequest &request, const QString &caFile)
{
    if (reply.bodySent)
        failRoad(OutcomeUnknownText(), RoadStage::MayHaveReached);
    const QString notReached = QStringLiteral("%1 (%2) ulaşılamadı").arg(names.toName, host);
    const QString silent = QStringLiteral("%1 (%2) %3 saniye içinde yanıt vermedi").arg(names.name, host);
    const HttpsLimits &limits = request.limits();
    switch (reply.outcome) {
    case HttpsOutcome::Replied: break;
    case HttpsOutcome::Unreachable:
        failRoad(notReached + QStringLiteral(": ") + reply.errorString, RoadStage::Unreachable);
    case HttpsOutcome::ProxyRefused:
        failRoad(notReached + QStringLiteral(": ") + ProxyRefusedText(request.proxy()), RoadStage::Unreachable);
    case HttpsOutcome::ProxyUnreachable:
        failRoad(notReached + QStringLiteral(": ") + ProxyUnreachableText(request.proxy(), reply.errorString),
                 RoadStage::Unreachable);
    case HttpsOutcome::NoCaCertificate: failRoad(CaFileWithoutCertificatesText(caFile), RoadStage::NotHandedOver);
    case HttpsOutcome::Cancelled: failRoad(SendAbortedText(), RoadStage::NotHandedOver);
    case HttpsOutcome::Quitting: failRoad(QStringLiteral("Program kapanıyor"), RoadStage::NotHandedOver);
    case HttpsOutcome::HeadersTooSlow:
        failRoad(silent.arg(secondsText(limits.headersDeadlineMs)), RoadStage::Unreachable);
    case HttpsOutcome::TimedOut: failRoad(silent.arg(secondsText(limits.timeoutMs)), RoadStage::Unreachable);
    case HttpsOutcome::HeadersTooLarge:
    case HttpsOutcome::BodyTooLarge:
        failRoad(QStringLiteral("%1 (%2) yanıtı çok büyük; bu bir %3 yanıtı değil").arg(names.ofName, host, names.name),
                 RoadStage::NotHandedOver);
    }
    failRoad(notReached, RoadStage::Unreachable);
}

void FailHttpsRoadRedirect(const HttpsRoadNames &names, const QString &host, int status, const QString &location)
{
    failRoad(
        QStringLiteral("%1 (%2) başka bir adrese yönlendirdi (HTTP %3, %4); yönlendirme izlenmez: hesap dosyasındaki "
                       "%5 düzeltin")
            .arg(names.name, host, QString::number(status), location, names.urlSetting),
        RoadStage::NotHandedOver);
}

void FailHttpsRoadServerError(const HttpsRoadNames &names, const QString &status)
{
    failRoad(QStringLiteral("%1 siparişi aldı ama bir sunucu hatası bildirdi (%2): sipariş ZEV'e ulaşmış olabilir. "
                            "Yeniden göndermeden önce ZEV'e sorunuz")
                 .arg(names.name, status),
             RoadStage::MayHaveReached);
}

void FailHttpsRoadBusy(const HttpsRoadNames &names, const QString &status, qint64 retryAfter)
{
    QString text = QStringLiteral("%1 şu anda yoğun (%2); sipariş gönderilmedi. Lütfen ").arg(names.name, status);
    text += retryAfter > 0 ? QStringLiteral("%1 saniye sonra yeniden deneyin").arg(retryAfter)
                           : QStringLiteral("birkaç dakika sonra yeniden deneyin");
    failRoad(text, RoadStage::NotHandedOver);
}

} // namespace orbek
