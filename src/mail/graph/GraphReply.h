#pragma once

#include "ReplyText.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace orbek {

// Graph's error body: {"error": {"code": "...", "message": "..."}}. Both
// empty when the body is not one (an HTML page from a proxy, say).
struct GraphError
{
    QString code;
    QString message;
};

// Reads the body of a refused request, as far as it is Graph's own error;
// texts are without what the request sent (`sent`), then shortened and
// stripped of line breaks and control characters for a box.
GraphError ParseGraphError(const QByteArray &body, const SecretForms &sent);

} // namespace orbek
