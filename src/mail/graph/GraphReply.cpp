/*
 * Picks the code and message out of Graph's JSON error; a body without them yields empty strings
 * from Qt's defaults before ReplyTextForBox runs.
 */
#include "GraphReply.h"

#include "ReplyText.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace orbek {

GraphError ParseGraphError(const QByteArray &body, const SecretForms &sent)
{
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(QLatin1String("error")).toObject();
    return GraphError{ReplyTextForBox(error.value(QLatin1String("code")).toString(), sent),
                      ReplyTextForBox(error.value(QLatin1String("message")).toString(), sent)};
}

} // namespace orbek
