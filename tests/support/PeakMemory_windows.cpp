#include "PeakMemory.h"

#include <windows.h>

#include <psapi.h>

namespace orbek::test {

qint64 PeakResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.PeakWorkingSetSize);
}

bool ResetPeakResident()
{
    return false;
}

} // namespace orbek::test
