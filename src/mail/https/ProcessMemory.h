#pragma once

#include <QtGlobal>

namespace orbek {

// The memory this process holds now, in bytes: its resident set on Linux,
// the larger of its committed private bytes and its working set on
// Windows. 0 where the system does not tell.
qint64 ProcessMemoryInUse();

} // namespace orbek
