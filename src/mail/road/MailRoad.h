#pragma once

#include "AppException.h"
#include "MailMessage.h"

#include <QString>

namespace orbek {

// How far a failed delivery got. It decides whether another road may take
// the mail: only while nothing of it has been handed over, since a mail
// that may have arrived must never be sent a second time.
enum class RoadStage {
    NotHandedOver, // nothing of the mail left: token, TLS, greeting, login, envelope or request refused
    Unreachable,   // as NotHandedOver, and the server was not reached at all (name, refused, no answer)
    Refused,       // the content went out and the road refused it: the maker does not have it
    MayHaveReached // the content went out whole and no answer came: the maker may have it
};

// The words every road says alike (and the token requests a road makes).
// The customer's cancel ended the send.
QString SendAbortedText();
// A second send while one runs.
QString SendBusyText();
// The whole mail left and no answer came: the maker may have it.
QString OutcomeUnknownText();

// A road's failure: the message is what the customer is told of this road.
class MailRoadError : public AppException
{
public:
    MailRoadError(const QString &message, RoadStage stage, bool permanent = false)
        : AppException(message), m_stage(stage), m_permanent(permanent)
    {}
    RoadStage stage() const { return m_stage; }
    // True while nothing of the mail has left: another road may take it.
    bool allowsAnotherRoad() const { return m_stage == RoadStage::NotHandedOver || m_stage == RoadStage::Unreachable; }
    // The maker's server refused this very mail for good (SMTP: a 5xx to
    // MAIL FROM, RCPT TO, DATA or the final "."): sent again by this road
    // it meets the same answer. A refused login, a busy or unreachable
    // server, or an HTTPS service's refusal is no such word: an account
    // put right, or a server back, takes the mail.
    bool permanent() const { return m_permanent; }

private:
    RoadStage m_stage;
    bool m_permanent;
};

// One way the prepared mail can leave for the maker's mailbox: SMTP, or an
// HTTPS API. The dispatcher tries the account's roads in order; the
// message, the boxes and the rule of when another road may follow stay
// with it, so that every road is held to them alike.
class MailRoad
{
public:
    virtual ~MailRoad() = default;
    // For the step line and the boxes: "SMTP (mail.zev.example)".
    virtual QString name() const = 0;
    // Returns once the road has accepted the mail; throws MailRoadError.
    // The wait runs a nested event loop: the windows stay live.
    virtual void deliver(const MailMessage &mail) = 0;
    // Ends a running deliver() as a failure (the customer's cancel); does
    // nothing when none runs. A road whose content has left waits briefly
    // for its answer rather than leave the outcome unknown.
    virtual void abort() = 0;
};

} // namespace orbek
