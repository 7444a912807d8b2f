#pragma once

#include <QByteArray>
#include <QString>

namespace orbek::test {

// Writes `content` to a new file at `path` (replacing one that is there)
// that only the user running the test may read or change, as the program
// demands of a password file: mode 0600 on POSIX systems; on Windows a
// protected access list (nothing inherited) with one entry, for the user.
// The protection is set before the content goes in. Returns why it failed,
// or an empty text.
QString WritePrivateFile(const QString &path, const QByteArray &content);

} // namespace orbek::test
