#include "PeakMemory.h"

#include <QFile>

namespace orbek::test {

// Linux keeps them as VmRSS and VmHWM, in kB; writing 5 to clear_refs resets
// the peak.
ResidentMemory ReadResidentMemory()
{
    ResidentMemory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    const auto kilobytes = [](const QByteArray &line) {
        return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    };
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            memory.now = kilobytes(line) * 1024;
        else if (line.startsWith("VmHWM:"))
            memory.peak = kilobytes(line) * 1024;
    }
    return memory;
}

bool ResetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace orbek::test
