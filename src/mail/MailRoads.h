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
// The account's Gmail road (SendVia names gmail), kept likewise; it holds
// a share of the account's key, which the caller may then drop.
std::unique_ptr<MailRoad> MakeGmailRoad(const MailAccount &account);

} // namespace orbek
