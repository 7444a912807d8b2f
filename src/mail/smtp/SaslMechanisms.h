#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace orbek {

// One message of the client in an SMTP authentication exchange and the
// reply code that lets the exchange go on (334) or ends it well (235).
struct SaslStep
{
    QByteArray line;  // as sent; holds the secret, so it is wiped after use
    QString shown;    // what a trace shows in its place: never the secret
    int expectedCode; // 334: the server asks for more; 235: logged in
};

// The mechanisms the client speaks: name and steps, in one table.
struct SaslMechanism
{
    const char *name; // as offered in the EHLO reply's AUTH line
    // The client's messages, in order, for this user and password.
    QList<SaslStep> (*steps)(const QString &user, const QString &password);
    // One round trip, carrying its initial response: RFC 4954 section 4
    // lets such an AUTH stand anywhere in a pipelined group. Any other
    // AUTH must be the last command of its group.
    bool joinsPipelinedGroup;
};

// The table, in order of preference (LOGIN first, then PLAIN).
const QList<SaslMechanism> &SaslMechanisms();

// The first mechanism of the table that the server offers (names compared
// without regard to case); nullptr when it offers none of them.
const SaslMechanism *ChooseSaslMechanism(const QStringList &offered);

// "LOGIN, PLAIN": the names of the table, for a message.
QString SaslMechanismNames();

} // namespace orbek
