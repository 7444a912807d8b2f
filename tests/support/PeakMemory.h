#pragma once

#include <QtGlobal>

namespace orbek::test {

// The most memory this process has had resident so far (its peak working
// set on Windows), in bytes; 0 when the system does not tell.
qint64 PeakResidentBytes();

// Starts the peak afresh from what is resident now, where the system allows
// it (Linux); false where the peak can only grow.
bool ResetPeakResident();

} // namespace orbek::test
