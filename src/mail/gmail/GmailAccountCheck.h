#pragma once

#include "GmailRoad.h"

#include <functional>

namespace orbek {

// The Gmail road's part of "orbek --check-account", on the road an order
// would take: the service account (its address and client id, never key
// material), the mailbox it acts for, the scope, the token's expiry, then
// a TLS connection to the API's host through the proxy the requests would
// take. Nothing is sent. Each step is handed to `say` as a line. Throws
// MailRoadError with the text of the first fault. The road keeps the token
// for a test mail.
void CheckGmailRoad(GmailRoad &road, const GmailSettings &settings, const std::function<void(const QString &)> &say);

} // namespace orbek
