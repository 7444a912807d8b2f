#pragma once

#include "MailAccount.h"
#include "OAuthToken.h"
#include "SmtpClient.h"

#include <functional>

namespace orbek {

// The SMTP road's part of "orbek --check-account", on the exchange an order
// would have: the server line; for an OAuth account the token step (the
// service's host, the client, the scope and the token's expiry, never the
// token); then the exchange with the server as it goes ("C:" what the
// client sent, a login as its shown text only, "S:" each line of the
// reply, TLS and the server's certificate, the login mechanism): up to
// RCPT TO with `probe`, ended with RSET, or with `testMail` the whole send;
// then QUIT. Each line is handed to `say`. Once the client holds the
// password or the token, `settings`' password and `credentials`' client
// secret are wiped. Throws OAuthTokenError from the token step, SmtpError
// from the exchange.
void CheckSmtpRoad(const MailAccount &account, SmtpSettings &settings, OAuthClientCredentials &credentials,
                   const MailMessage &probe, const MailMessage *testMail,
                   const std::function<void(const QString &)> &say);

} // namespace orbek
