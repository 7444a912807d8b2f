#pragma once

#include "MailAccount.h"
#include "MailRoad.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace orbek {

struct OrderPost;

class OAuthTokenSource;
class SmtpClient;

// "SMTP", "Microsoft Graph", "Gmail API" or "ZEV sipariş hizmeti": how the
// step line names a road.
QString MailRoadLabel(MailRoadKind kind);

// The account's Graph road (SendVia names graph), kept for the program's
// run so that its token is kept with it. Throws MailAccountError when this
// build carries no Graph road.
std::unique_ptr<MailRoad> MakeGraphRoad(const MailAccount &account);
// The account's Gmail road (SendVia names gmail), kept likewise; it holds
// a share of the account's key, which the caller may then drop.
std::unique_ptr<MailRoad> MakeGmailRoad(const MailAccount &account);

// The account's roads in SendVia's order, and the one rule every sender of
// an order keeps with them: the next road takes the mail only while nothing
// of it has left (MailRoadError::allowsAnotherRoad), since a mail that may
// have arrived must never be sent a second time. Made once with the
// account and kept with it: each road keeps its own token. No widgets: the
// windows and the order service deliver alike.
class RoadsInOrder
{
public:
    RoadsInOrder() = default;
    // The SMTP road drives `smtp` and `tokens`, which stay the caller's
    // (they keep the settings and the token between mails) and must
    // outlive the roads. Throws MailAccountError.
    RoadsInOrder(const MailAccount &account, SmtpClient &smtp, OAuthTokenSource &tokens);

    std::size_t size() const { return m_roads.size(); }
    MailRoadKind kind(std::size_t index) const { return m_kinds.at(index); }
    const MailRoad &road(std::size_t index) const { return *m_roads.at(index); }

    // Runs before road `index` is given the mail: the step line, say.
    using BeforeRoad = std::function<void(std::size_t index)>;
    // Asked after a road failed: true stops the delivery there though
    // another road might follow (the customer cancelled).
    using Stopped = std::function<bool()>;

    // Gives the mail to each road in turn until one accepts it, and returns
    // then; the order service road is given `order` instead, the entries
    // the mail was made of with the order's key (none: that road refuses,
    // as before anything left). Otherwise throws the MailRoadError that
    // ended the delivery, as the road threw it (an SmtpRoadConnectError
    // stays one), after failures() and failureText() have been set. Runs
    // nested event loops, as MailRoad::deliver does.
    void deliver(const MailMessage &mail, const OrderPost *order, const BeforeRoad &beforeRoad = {},
                 const Stopped &stopped = {});
    // Ends the running road's delivery as a failure; nothing when none runs.
    void abort();

    // Of the last deliver() that failed: "road: reason" for each road tried,
    // in order.
    const QStringList &failures() const { return m_failures; }
    // What the customer is told of it: the last road's own word when it
    // stopped the others (the mail may have left, or the delivery was
    // stopped) or was the only one tried; else every road's line, one
    // after the other (CR LF between them).
    const QString &failureText() const { return m_failureText; }

private:
    std::vector<MailRoadKind> m_kinds;
    std::vector<std::unique_ptr<MailRoad>> m_roads;
    MailRoad *m_running = nullptr;
    QStringList m_failures;
    QString m_failureText;
};

// Tests put a stand-in in place of the Graph road, made when the account is
// read; an empty one restores the real one. Returns the one installed before.
using GraphRoadMaker = std::function<std::unique_ptr<MailRoad>(const MailAccount &account)>;
GraphRoadMaker InstallGraphRoadMaker(GraphRoadMaker maker);

} // namespace orbek
