#pragma once

#include <QObject>
#include <QString>

namespace orbek {

// The steps of a send that the customer should see: an exchange with a slow
// server can take many seconds, and without a word the window looks stuck.
enum class MailSendStep {
    Connecting,    // from the moment the send is taken: account, then server
    FetchingToken, // an OAuth account's token is being asked for
    Sending,       // the server has answered; the mail is going out
    Finished,      // the send has ended, whatever its outcome
};

// Where the dispatcher says which step the running send has reached; the
// windows listen. Draws nothing, so it lives beside the SMTP client.
class MailSendSteps : public QObject
{
    Q_OBJECT
public:
    static MailSendSteps &instance();
    // Every step reported from here on names this road ("SMTP",
    // "Microsoft Graph"), whoever reports it; empty: an account with one
    // SMTP road, whose steps name none. Finished forgets it.
    static void setRoad(const QString &road);
    static void report(MailSendStep step);

signals:
    void reached(orbek::MailSendStep step, const QString &road);

private:
    MailSendSteps() = default;
    QString m_road;
};

} // namespace orbek
