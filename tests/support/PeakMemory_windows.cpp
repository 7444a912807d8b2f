#include "PeakMemory.h"

#include <windows.h>

#include <psapi.h>

namespace orbek::test {

ResidentMemory ReadResidentMemory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    ResidentMemory memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        memory.now = qint64(counters.WorkingSetSize);
        memory.peak = qint64(counters.PeakWorkingSetSize);
    }
    return memory;
}

bool ResetPeakResident()
{
    return false;
}

} // namespace orbek::test
