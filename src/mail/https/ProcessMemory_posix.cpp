#include "ProcessMemory.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

namespace orbek {

// /proc/self/statm: sizes in pages, the resident set second.
qint64 ProcessMemoryInUse()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.read(256).split(' ');
    const long pageSize = sysconf(_SC_PAGESIZE);
    return fields.size() > 1 && pageSize > 0 ? fields.at(1).toLongLong() * pageSize : 0;
}

} // namespace orbek
