#include "ProcessMemory.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>

namespace orbek {

// The larger of the committed private bytes and the working set. Memory
// that is filled counts in both; the system may trim the working set at any
// time (a minimised window, say) but not what was committed, while Wine,
// under which the tests of this build run, may leave the private bytes at 0.
qint64 ProcessMemoryInUse()
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                              sizeof counters))
        return 0;
    return qint64(std::max<SIZE_T>(counters.PrivateUsage, counters.WorkingSetSize));
}

} // namespace orbek
