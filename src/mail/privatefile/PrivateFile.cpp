#include "PrivateFile.h"

#include "SecretWipe.h"

namespace orbek {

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
