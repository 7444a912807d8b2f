#pragma once

#include "HttpsRequest.h"
#include "MailRoad.h"

namespace orbek {

// How a road over an HTTPS API names its service in the customer's boxes.
// Turkish suffixes follow the name's last vowel, so each form is given.
struct HttpsRoadNames
{
    QString name;       // "Microsoft Graph"
    QString toName;     // "Microsoft Graph'a"
    QString ofName;     // "Microsoft Graph'ın"
    QString urlSetting; // the account's key, accusative: "GraphUrl'i"
    QString urlKey;     // the account's key: "GraphUrl"
};

// The bounds of a road's send request. The service may take seconds
// before it answers; a reply that has not come after the body left is
// "may have reached", never a plain failure, so the bounds are generous,
// and a cancel still waits cancelGraceMs for it.
HttpsLimits HttpsRoadLimits();

// "HTTP 403 <code>: <message>" as far as the service said them; the code
// and the message as read for a box (ReplyTextForBox), which has cut the
// forms of what was sent (the token) out of them.
QString HttpsStatusText(int status, const QString &code, const QString &message);

// The failures every HTTPS road reports alike; each throws MailRoadError
// at the stage it leaves the mail in.

// No reply came. Once the whole body has left that is "may have reached",
// whatever the cause; before, the service was not reached or the request
// was ended (cancel, quit, bounds).
[[noreturn]] void FailHttpsRoadWithoutReply(const HttpsRoadNames &names, const QString &host, const HttpsReply &reply,
                                            const HttpsRequest &request, const QString &caFile);
// A 3xx: redirects are not followed (the token would go along).
[[noreturn]] void FailHttpsRoadRedirect(const HttpsRoadNames &names, const QString &host, int status,
                                        const QString &location);
// A 5xx after the service had the whole request: it does not say whether
// the mail left, so it is as good as no answer. `status` describes it.
[[noreturn]] void FailHttpsRoadServerError(const HttpsRoadNames &names, const QString &status);
// A 429 or 503 the road does not wait out: nothing was accepted.
// `retryAfter` in seconds, or -1 when the service named no time.
[[noreturn]] void FailHttpsRoadBusy(const HttpsRoadNames &names, const QString &status, qint64 retryAfter);

} // namespace orbek
