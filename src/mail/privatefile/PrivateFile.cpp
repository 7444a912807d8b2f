#include "PrivateFile.h"

#include "SecretWipe.h"

namespace orbek {

QString FileSizeLimitText(qint64 bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bayt").arg(bytes);
}

bool AppendToFirstLine(QByteArray &line, const char *chunk, qsizetype size)
{
    line.append(chunk, size);
    const qsizetype lineEnd = line.indexOf('\n');
    if (lineEnd >= 0) {
        line.truncate(lineEnd);
        return true;
    }
    return line.size() > MaxPasswordBytes;
}

} // namespace orbek
