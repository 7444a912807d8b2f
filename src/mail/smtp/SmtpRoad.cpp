#include "SmtpRoad.h"

#include "MailSendSteps.h"
#include "OAuthToken.h"

#include <QScopeGuard>

#include <algorithm>

namespace orbek {

SmtpRoad::SmtpRoad(SmtpClient &client, OAuthTokenSource &tokens, bool anotherRoadFollows)
    : m_client(client), m_tokens(tokens), m_anotherRoadFollows(anotherRoadFollows)
{}

QString SmtpRoad::name() const
{
    return QStringLiteral("SMTP (%1)").arg(m_client.settings().host);
}

void SmtpRoad::abort()
{
    m_tokens.request().abort();
    m_client.abort();
}

// The token first: a service that refuses the client costs the mail server
// no connection, and it sees no login.
void SmtpRoad::supplyToken()
{
    SmtpSettings settings = m_client.settings();
    try {
        if (m_tokens.needsRequest())
            MailSendSteps::report(MailSendStep::FetchingToken);
        settings.password = m_tokens.token();
    } catch (const OAuthTokenError &e) {
        throw MailRoadError(e.message(), RoadStage::NotHandedOver);
    }
    m_client.setSettings(settings);
    MailSendSteps::report(MailSendStep::Connecting);
}

void SmtpRoad::connect()
{
    const SmtpTimeouts kept = m_client.timeouts();
    auto restore = qScopeGuard([&] { m_client.setTimeouts(kept); });
    if (m_anotherRoadFollows) {
        SmtpTimeouts shortened = kept;
        shortened.connectMs = std::min(kept.connectMs, FollowedConnectMs);
        m_client.setTimeouts(shortened);
    }
    try {
        m_client.connectToServer();
    } catch (const SmtpConnectError &e) {
        throw SmtpRoadConnectError(e.message(), e.serverReached() ? RoadStage::NotHandedOver : RoadStage::Unreachable);
    } catch (const SmtpSendError &e) {
        // Only the user's cancel ends a connect this way.
        m_client.disconnectFromServer();
        throw MailRoadError(e.message(), RoadStage::NotHandedOver);
    }
}

void SmtpRoad::send(const MailMessage &mail)
{
    try {
        MailSendSteps::report(MailSendStep::Sending);
        m_client.send(mail);
    } catch (const SmtpOutcomeUnknownError &e) {
        throw MailRoadError(e.message(), RoadStage::MayHaveReached);
    } catch (const SmtpSendError &e) {
        const bool permanent = e.mailRefusalCode() >= 500 && e.mailRefusalCode() < 600;
        throw MailRoadError(e.message(), e.contentStarted() ? RoadStage::Refused : RoadStage::NotHandedOver, permanent);
    } catch (const std::exception &e) {
        // Whatever else ended the send, what the server holds is not known:
        // no other road may take the mail.
        throw MailRoadError(ExceptionMessage(e), RoadStage::Refused);
    } catch (...) {
        throw MailRoadError(QStringLiteral("Beklenmeyen bir hata oluştu"), RoadStage::Refused);
    }
}

void SmtpRoad::deliver(const MailMessage &mail)
{
    if (m_tokens.configured())
        supplyToken();
    // Whatever the outcome, the client's copy of the token goes; the source
    // keeps the one copy for the next send.
    auto dropToken = qScopeGuard([this] {
        SmtpSettings settings = m_client.settings();
        if (settings.secret == SaslSecret::BearerToken) {
            settings.password.clear();
            m_client.setSettings(settings);
        }
    });
    connect();
    try {
        send(mail);
    } catch (const MailRoadError &) {
        // A token the server refused is not offered again; nor, simply,
        // after any other failure: the next order asks for a fresh one.
        m_tokens.forget();
        m_client.disconnectFromServer();
        throw;
    }
    m_client.disconnectFromServer();
}

} // namespace orbek
