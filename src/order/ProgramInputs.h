#pragma once

#include "MailAccount.h"

#include <QString>
#include <QStringList>

namespace orbek {

// What the order road takes from the running program: the options given on
// its command line (ProgramOptions::current()) and its settings folder. The
// one place where the mail subsystem reads program-wide state; everything
// below these functions takes paths and options as parameters.

// The reference number for the order command. A number that cannot be read
// counts as 0; why is written as one line on standard error.
qint64 ObtainReferenceNumber();

// Where this program looks for its account file when --account is not
// given: the per-user settings folder, then each system-wide config folder.
QStringList ObtainMailAccountLocations();

// The account file to use (--account, else the first of the locations).
// Throws MailAccountError.
QString ObtainMailAccountFile();

// The account with its password. Throws MailAccountError.
MailAccount ObtainMailAccount();

} // namespace orbek
