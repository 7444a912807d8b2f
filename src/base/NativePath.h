#pragma once

#include <QDir>
#include <QString>

namespace orbek {

// A path as the user's system writes it, for messages.
inline QString NativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace orbek
