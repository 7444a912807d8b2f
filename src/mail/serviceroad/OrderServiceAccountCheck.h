#pragma once

#include "OrderServiceRoad.h"

#include <functional>

namespace orbek {

// The order service road's part of "orbek --check-account": a TLS
// connection to the service's host through the proxy its requests take
// (named), then GET {OrderServiceUrl}/healthz, which answers 200 while the
// service can keep orders. Nothing is posted. Each step is handed to `say`
// as a line. Throws MailRoadError with the text of the first fault.
void CheckOrderServiceRoad(const OrderServiceSettings &settings, const std::function<void(const QString &)> &say);

} // namespace orbek
