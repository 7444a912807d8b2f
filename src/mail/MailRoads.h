#pragma once

#include "MailAccount.h"
#include "MailRoad.h"

#include <memory>

namespace orbek {

// "SMTP", "Microsoft Graph" or "Gmail API": how the step line names a road.
QString MailRoadLabel(MailRoadKind kind);

// The account's Graph road (SendVia names graph), kept for the program's
// run so that its token is kept with it. Throws MailAccountError when this
// build carries no Graph road.
std::unique_ptr<MailRoad> MakeGraphRoad(const MailAccount &account);

} // namespace orbek
