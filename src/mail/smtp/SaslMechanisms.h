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

// What a mechanism proves the login with: the mailbox's password, or an
// OAuth 2.0 bearer token that a token service issued.
enum class SaslSecret { Password, BearerToken };

// The mechanisms the client speaks: name and steps, in one table.
struct SaslMechanism
{
    const char *name; // as offered in the EHLO reply's AUTH line
    SaslSecret secret;
    // The client's messages, in order, for this user and secret.
    QList<SaslStep> (*steps)(const QString &user, const QString &secret);
    // One round trip, carrying its initial response: RFC 4954 section 4
    // lets such an AUTH stand anywhere in a pipelined group. Any other
    // AUTH must be the last command of its group.
    bool joinsPipelinedGroup;
    // The bearer mechanisms refuse a token with a 334 whose challenge
    // holds the server's error; the client answers it with this line and
    // the server then sends its final reply. nullptr: no such challenge.
    const char *errorChallengeAnswer;
};

// The table, in order of preference: LOGIN, then PLAIN for a password;
// XOAUTH2, then OAUTHBEARER (RFC 7628) for a bearer token.
const QList<SaslMechanism> &SaslMechanisms();

// The first mechanism of the table for this kind of secret that the server
// offers (names compared without regard to case); nullptr when it offers
// none of them.
const SaslMechanism *ChooseSaslMechanism(const QStringList &offered, SaslSecret secret);

// "LOGIN, PLAIN": the names of the table for one kind of secret, for a message.
QString SaslMechanismNames(SaslSecret secret);

} // namespace orbek
