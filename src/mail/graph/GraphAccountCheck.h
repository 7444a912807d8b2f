#pragma once

#include "GraphRoad.h"
#include "MailAccount.h"

#include <functional>

namespace orbek {

// The Graph road's part of "orbek --check-account", on the road an order
// would take (GraphSettingsOf): the token step (the service's host, the
// scope, the expiry, and when the token is a JWT its roles and whether
// Mail.Send is among them), then a TLS connection to Graph's host through
// the proxy the requests would take. Nothing is sent to sendMail. Each
// step is handed to `say` as a line; the token itself never is. Throws
// MailRoadError with the text of the first fault, after the steps that
// could still be shown. The road keeps the token for a test mail.
void CheckGraphRoad(GraphRoad &road, const GraphSettings &settings, const std::function<void(const QString &)> &say);

// "Oturumda Mail.Send izni yok: …": a token whose roles lack Mail.Send.
QString MailSendMissingText();

} // namespace orbek
