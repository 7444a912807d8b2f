#pragma once

#include <QString>

namespace orbek {

// The program's title: caption of every message box and of the error report,
// and the main window's caption and header. Set once at start-up.
QString ApplicationTitle();
void SetApplicationTitle(const QString &title);

// The title this program sets at start-up.
QString DefaultApplicationTitle();

} // namespace orbek
