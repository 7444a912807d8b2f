#include "MailRoads.h"

#include "MailDispatch.h"

namespace orbek {

QString MailRoadLabel(MailRoadKind kind)
{
    switch (kind) {
    case MailRoadKind::Smtp: return QStringLiteral("SMTP");
    case MailRoadKind::Graph: return QStringLiteral("Microsoft Graph");
    }
    return QString();
}

std::unique_ptr<MailRoad> MakeGraphRoad(const MailAccount &account)
{
#if ORBEK_HAS_GRAPH_ROAD
    return std::make_unique<GraphRoad>(GraphSettingsOf(account));
#else
    throw MailAccountError(QStringLiteral("Posta hesabı SendVia ile Microsoft Graph yolunu (graph) istiyor ama bu "
                                          "sürümde o yol yok (dosya: ")
                           + account.sourceFile + QLatin1Char(')'));
#endif
}

} // namespace orbek
