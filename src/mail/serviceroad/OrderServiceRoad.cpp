#include "OrderServiceRoad.h"

#include "OAuthToken.h"
#include "OrderPost.h"
#include "ReplyText.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orbek {

namespace {

const HttpsRoadNames &serviceNames()
{
    static const HttpsRoadNames names{QStringLiteral("ZEV sipariş hizmeti"), QStringLiteral("ZEV sipariş hizmetine"),
                                      QStringLiteral("ZEV sipariş hizmetinin"), QStringLiteral("OrderServiceUrl'i"),
                                      QStringLiteral("OrderServiceUrl")};
    return names;
}

HttpsRoadService roadService(const OrderServiceSettings &settings)
{
    return HttpsRoadService{settings.url, settings.proxy, settings.caFile, settings.caCertificates};
}

const QLatin1String InvalidEmail("invalid-email");

} // namespace

QByteArray OrderServiceJson(const OrderPost &order)
{
    const OrderEntries &e = order.entries;
    QJsonObject object{
        {QStringLiteral("referenceNumber"), order.referenceNumber},
        {QStringLiteral("programs"), e.programs},
        {QStringLiteral("name"), e.name},
        {QStringLiteral("landline"), e.landline},
        {QStringLiteral("mobile"), e.mobile},
        {QStringLiteral("fax"), e.fax},
        {QStringLiteral("email"), e.email},
    };
    if (order.test)
        object.insert(QStringLiteral("test"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

OrderServiceRoad::OrderServiceRoad(const OrderServiceSettings &settings)
    : HttpsRoad(serviceNames(), roadService(settings), nullptr)
{
    setLimits(requestLimits());
}

HttpsLimits OrderServiceRoad::requestLimits()
{
    HttpsLimits limits = HttpsRoadLimits();
    limits.headersDeadlineMs = 15 * 1000;
    limits.timeoutMs = 20 * 1000;
    return limits;
}

QString OrderServiceRoad::orderServiceUrlProblem(const QUrl &url)
{
    return SecretUrlProblem(url, QStringLiteral("https://siparis.zev.example"), QStringLiteral("sipariş"));
}

QUrl OrderServiceRoad::serviceEndpoint(const QUrl &serviceUrl, const QString &path)
{
    QUrl url = serviceUrl;
    QString base = url.path(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString OrderServiceRoad::outcomeUnknownText(const QString &lastAnswer)
{
    const QString answer = lastAnswer.isEmpty() ? QString() : QStringLiteral(" (son yanıt: %1)").arg(lastAnswer);
    return QStringLiteral("Sipariş ZEV sipariş hizmetine gönderildi ama yanıtı alınamadı%1: sipariş ZEV'e ulaşmış "
                          "olabilir. Bilgileri değiştirmeden Gönder'e yeniden basmak güvenlidir: sipariş iki kez "
                          "alınmaz")
        .arg(answer);
}

void OrderServiceRoad::deliver(const MailMessage &)
{
    throw MailRoadError(QStringLiteral("ZEV sipariş hizmetine siparişin postası değil kendisi gönderilir; bu "
                                       "gönderimde sipariş yok"),
                        RoadStage::NotHandedOver);
}

void OrderServiceRoad::deliverOrder(const OrderPost &order)
{
    startDelivery();
    m_key = order.idempotencyKey.isEmpty() ? NewIdempotencyKey() : order.idempotencyKey;
    deliverBody(OrderServiceJson(order));
}

QString OrderServiceRoad::urlProblem() const
{
    return orderServiceUrlProblem(serviceUrl());
}

QNetworkRequest OrderServiceRoad::sendRequest() const
{
    QNetworkRequest request(serviceEndpoint(serviceUrl(), QStringLiteral("/v1/orders")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Idempotency-Key", m_key);
    return request;
}

// Never asked for: the order goes as JSON, not as a mail (deliverOrder).
QByteArray OrderServiceRoad::sendBody(const QByteArray &) const
{
    return QByteArray();
}

// The service says 201 once the order is on its disk; any other 2xx is no
// word of its.
bool OrderServiceRoad::accepted(const HttpsReply &reply) const
{
    return reply.status == 201;
}

// {"error": code, "message": text}, and for the e-mail address the
// validator's position, put after the text as the window puts it.
HttpsServiceError OrderServiceRoad::serviceError(const QByteArray &body, const SecretForms &sent) const
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    HttpsServiceError error{ReplyTextForBox(object.value(QLatin1String("error")).toString(), sent, 100),
                            ReplyTextForBox(object.value(QLatin1String("message")).toString(), sent)};
    const int position = object.value(QLatin1String("position")).toInt();
    if (error.code == InvalidEmail && position > 0)
        error.message += QStringLiteral(" Yeri : ") + QString::number(position);
    return error;
}

// The e-mail address refused reads as the window's own check of it.
QString OrderServiceRoad::refusalText(int status, const HttpsServiceError &error, const QString &statusText) const
{
    if (status == 422 && error.code == InvalidEmail && !error.message.isEmpty())
        return QStringLiteral("E-Posta ") + error.message;
    return HttpsRoad::refusalText(status, error, statusText);
}

// 422: the service read the order and will not take it; another road would
// carry the same entries to the same refusal's reason, so the customer
// mends them instead.
RoadStage OrderServiceRoad::refusalStage(int status) const
{
    return status == 422 ? RoadStage::Refused : RoadStage::NotHandedOver;
}

bool OrderServiceRoad::stillAtWork(int status) const
{
    return status == 409;
}

qint64 OrderServiceRoad::askAgainAfter(const HttpsUnsettled &last, int askedAgain, qint64 sinceFirstMs) const
{
    if (askedAgain >= MaxAskAgain)
        return -1;
    const qint64 pause = last.status == 409 ? StillAtWorkPauseSeconds : LostAnswerPauseSeconds;
    if (sinceFirstMs + pause * 1000 > AskAgainWithinMs)
        return -1;
    return pause;
}

void OrderServiceRoad::failUnsettled(const HttpsUnsettled &last) const
{
    throw MailRoadError(outcomeUnknownText(last.statusText), RoadStage::MayHaveReached);
}

} // namespace orbek
