#pragma once

#include "AccountSecretStore.h"

#include <cstdio>

namespace orbek {

// "orbek --check-account": reads the account and its secret as an order
// would (the file findAccountFile names, the same password sources), then
// checks each road of SendVia in order, under a heading line naming it:
// - SMTP: the order's exchange with the server up to RCPT TO, each step
//   printed on `out` (greeting and capabilities, TLS and the server's
//   certificate, the login, MAIL FROM and RCPT TO), ended with RSET and
//   QUIT: no DATA, nothing is delivered (SmtpAccountCheck.h);
// - Microsoft Graph: the token (its roles: Mail.Send) and a TLS connection
//   to Graph through the requests' proxy (GraphAccountCheck.h); nothing
//   is sent to sendMail.
// - the order service: a TLS connection to it through the requests' proxy,
//   then GET /healthz (OrderServiceAccountCheck.h); no order is posted.
// With `sendTest`, each road instead delivers one test mail to
// MakerMailbox, Subject "orbek deneme postası (<smtp|graph>)"; the order
// service road posts a test order ("test": true), which the service mails
// with "deneme" in its Subject.
// No secret or token is printed, nor its base64.
// Returns 0 when every road checked out (each says so in a line) or 1 (for
// each failing road, the text the error box would show is written on
// `err`, after the road's heading when there are several). Needs a
// QCoreApplication.
int RunAccountCheck(const MailAccountFileFinder &findAccountFile, bool sendTest, FILE *out, FILE *err);

} // namespace orbek
