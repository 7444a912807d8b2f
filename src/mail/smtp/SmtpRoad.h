#pragma once

#include "MailRoad.h"
#include "OAuthTokenSource.h"
#include "SmtpClient.h"

namespace orbek {

// The SMTP road's connect failure: the server could not be reached, or it
// refused the greeting. An order with this road alone reports it as the
// program's connect failure (SmtpConnectError), not in the send box.
class SmtpRoadConnectError : public MailRoadError
{
public:
    using MailRoadError::MailRoadError;
};

// The mail over SMTP, through the mail window's client and token source
// (which keep the settings and the token for the program's run): the
// token when the account logs in with one, connect, send, disconnect.
class SmtpRoad : public MailRoad
{
public:
    // `anotherRoadFollows`: the connect wait is cut to FollowedConnectMs,
    // so that a port that drops packets does not hold the order back from
    // the next road.
    SmtpRoad(SmtpClient &client, OAuthTokenSource &tokens, bool anotherRoadFollows);

    QString name() const override;
    void deliver(const MailMessage &mail) override;
    void abort() override;

    static constexpr int FollowedConnectMs = 15 * 1000;

private:
    void supplyToken();
    void connect();
    void send(const MailMessage &mail);

    SmtpClient &m_client;
    OAuthTokenSource &m_tokens;
    bool m_anotherRoadFollows;
};

} // namespace orbek
