/*
 * Builds an account's mail roads in the order of sendVia and tries them in turn until one returns
 * without throwing. The constructor fills m_roads and m_kinds side by side, so an index means the
 * same road in both. deliver() collects the failures and lets each MailRoadError decide whether
 * the next road may try. m_running points at a road only while it delivers, which is how abort(),
 * called from a nested event loop, reaches it.
 */
#include "MailRoads.h"

#include "MailDispatch.h"
#include "OrderPost.h"
#include "SmtpRoad.h"

#include <QScopeGuard>

namespace orbek {

namespace {

// A static inside a function exists from its first use, whatever the order of initialisation
// elsewhere. While it is empty, the real Graph road is made.
GraphRoadMaker &installedGraphRoadMaker()
{
    static GraphRoadMaker maker;
    return maker;
}

// A road's reason in the list of every road's: its own line breaks (a
// server's reply ends in CR LF) would part it from its name.
QString reasonInList(const QString &reason)
{
    QString text = reason;
    // "550 refused\r\n" becomes "550 refused"; line breaks inside the text stay.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

} // namespace

QString MailRoadLabel(MailRoadKind kind)
{
    switch (kind) {
    case MailRoadKind::Smtp: return QStringLiteral("SMTP");
    case MailRoadKind::Graph: return QStringLiteral("Microsoft Graph");
    case MailRoadKind::Gmail: return QStringLiteral("Gmail API");
    case MailRoadKind::Service: return QStringLiteral("ZEV sipariş hizmeti");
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

RoadsInOrder::RoadsInOrder(const MailAccount &account, SmtpClient &smtp, OAuthTokenSource &tokens)
{
    const QList<MailRoadKind> &kinds = account.sendVia;
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == MailRoadKind::Smtp) {
            // With SMTP first of two roads, 0 + 1 < 2 is true; for a sole or last SMTP road it is
            // false.
            const bool anotherRoadFollows = i + 1 < kinds.size();
            m_roads.push_back(std::make_unique<SmtpRoad>(smtp, tokens, anotherRoadFollows));
        } else if (kinds[i] == MailRoadKind::Gmail) {
            m_roads.push_back(MakeGmailRoad(account));
        } else if (kinds[i] == MailRoadKind::Service) {
            m_roads.push_back(std::make_unique<OrderServiceRoad>(OrderServiceSettingsOf(account)));
        } else if (const GraphRoadMaker &standIn = installedGraphRoadMaker()) {
            m_roads.push_back(standIn(account));
        } else {
            m_roads.push_back(MakeGraphRoad(account));
        }
        m_kinds.push_back(kinds[i]);
    }
}

void RoadsInOrder::deliver(const MailMessage &mail, const OrderPost *order, const BeforeRoad &beforeRoad,
                           const Stopped &stopped)
{
    m_failures.clear();
    m_failureText.clear();
    // Never "delivered" by no road at all: an account names at least one,
    // and roads made without one are a mistake that must not pass for sent.
    if (m_roads.empty()) {
        m_failureText = QStringLiteral("Hesapta gönderim yolu yok");
        throw MailRoadError(m_failureText, RoadStage::NotHandedOver);
    }
    for (std::size_t i = 0; i < m_roads.size(); ++i) {
        MailRoad &road = *m_roads[i];
        try {
            // Runs inside the try: a MailRoadError thrown by the callback counts as this road's
            // failure. m_running is not set yet, so abort() does nothing here.
            if (beforeRoad)
                beforeRoad(i);
            m_running = &road;
            // Clears the pointer on return and on a throw alike, before the handler below asks
            // stopped().
            auto notRunning = qScopeGuard([this] { m_running = nullptr; });
            // The cast relies on the constructor, which makes an OrderServiceRoad for each Service
            // entry.
            if (m_kinds[i] == MailRoadKind::Service && order)
                static_cast<OrderServiceRoad &>(road).deliverOrder(*order);
            else
                road.deliver(mail);
            return;
        } catch (const MailRoadError &e) {
            m_failures << road.name() + QStringLiteral(": ") + reasonInList(e.message());
            const bool stop = stopped && stopped();
            // A mail that may have left, even in part, is never sent again.
            if (i + 1 < m_roads.size() && e.allowsAnotherRoad() && !stop)
                continue;
            // Two roads that both fail before anything left give both lines. If the second may
            // have sent the mail, only its own message is shown, since that is what the customer
            // has to know.
            const bool everyRoadsWord = m_failures.size() > 1 && e.allowsAnotherRoad() && !stop;
            m_failureText = everyRoadsWord ? m_failures.join(QStringLiteral("\r\n")) : e.message();
            throw;
        }
    }
}

void RoadsInOrder::abort()
{
    if (m_running)
        m_running->abort();
}

// Affects RoadsInOrder objects made afterwards; existing ones keep the road they were built with.
GraphRoadMaker InstallGraphRoadMaker(GraphRoadMaker maker)
{
    GraphRoadMaker previous = std::move(installedGraphRoadMaker());
    installedGraphRoadMaker() = std::move(maker);
    return previous;
}

} // namespace orbek
