#include "MailRoads.h"

#include "MailDispatch.h"

namespace orbek {

QString MailRoadLabel(MailRoadKind kind)
{
    switch (kind) {
    case MailRoadKind::Smtp: return QStringLiteral("SMTP");
    case MailRoadKind::Graph: return QStringLiteral("Microsoft Graph");
    case MailRoadKind::Gmail: return QStringLiteral("Gmail API");
    }
    return QString();
}

std::unique_ptr<MailRoad> MakeGraphRoad(const MailAccount &account)
{
    return std::make_unique<GraphRoad>(GraphSettingsOf(account));
}

std::unique_ptr<MailRoad> MakeGmailRoad(const MailAccount &account)
{
    return std::make_unique<GmailRoad>(GmailSettingsOf(account));
}

} // namespace orbek
