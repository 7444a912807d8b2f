#pragma once

#include <QHash>
#include <QString>

namespace orbek::test {

// Reads templateFile and replaces each placeholder, a name in capitals
// between two at signs (@DIR@), with its value. A placeholder without a
// value is an error: a half-filled configuration would start a server that
// does something else than the test believes. Returns false (and why in
// error) when the template cannot be read or has an unknown placeholder.
bool FillTemplate(const QString &templateFile, const QHash<QString, QString> &values, QString &text, QString &error);

} // namespace orbek::test
