#include "GmailReply.h"

#include "ReplyText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace orbek {

namespace {

QJsonObject objectOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

GoogleApiError ParseGoogleApiError(const QByteArray &body, const SecretForms &sent)
{
    const QJsonObject error = objectOf(body).value(QLatin1String("error")).toObject();
    return GoogleApiError{ReplyTextForBox(error.value(QLatin1String("status")).toString(), sent),
                          ReplyTextForBox(error.value(QLatin1String("message")).toString(), sent)};
}

QString ParseGmailSentId(const QByteArray &body)
{
    const QString id = objectOf(body).value(QLatin1String("id")).toString();
    // An id is a short token of letters and digits; anything else is not
    // Gmail's answer.
    if (id.isEmpty() || id.size() > 256)
        return QString();
    for (QChar c : id) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QString();
    }
    return id;
}

} // namespace orbek
