#pragma once

#include <QByteArray>
#include <QString>

namespace orbek {

class SecretForms;

// A Google API's error body: {"error": {"code": 403, "message": "...",
// "status": "PERMISSION_DENIED"}}. Empty texts when the body is not one (an
// HTML page from a proxy, say).
struct GoogleApiError
{
    QString status;  // "PERMISSION_DENIED"
    QString message; // "Delegation denied for ..."
};

// Reads the body of a refused request as far as it is Google's own error;
// texts are without what the request sent (`sent`), then shortened and
// stripped of line breaks and control characters for a box.
GoogleApiError ParseGoogleApiError(const QByteArray &body, const SecretForms &sent);

// The id users.messages.send gives the sent message; empty when the body
// holds none (then the mail's fate is not known).
QString ParseGmailSentId(const QByteArray &body);

} // namespace orbek
