#pragma once

#include "MailPasswordStore.h"

#include <cstdio>

namespace orbek {

// "orbek --check-account": reads the account and its secret as an order
// would (the file findAccountFile names, the same password sources), then
// runs the order's exchange with the server up to RCPT TO, prints each step
// on `out` (greeting and capabilities, TLS and the server's certificate,
// the login, MAIL FROM and RCPT TO), and ends with RSET and QUIT: no DATA,
// nothing is delivered. No secret is printed, nor its base64.
// Returns 0 (the server would take an order; one line says so) or 1 (the
// text the error box would show is written on `err`). Needs a
// QCoreApplication.
int RunAccountCheck(const MailAccountFileFinder &findAccountFile, FILE *out, FILE *err);

} // namespace orbek
