#pragma once

#include <QtGlobal>

namespace orbek::test {

// The memory this process has resident now, and the most it has had so far
// (its working set and peak working set on Windows), in bytes; 0 where the
// system does not tell.
struct ResidentMemory
{
    qint64 now = 0;
    qint64 peak = 0;
};
ResidentMemory ReadResidentMemory();

// True in a build with AddressSanitizer: its allocator keeps freed blocks
// aside and adds shadow memory, so resident sizes there move by megabytes
// that no code under test took. A bound of a few megabytes means nothing
// there; one of a hundred still does.
#if defined(__has_feature) // Clang says it so
#if __has_feature(address_sanitizer)
#define ORBEK_TEST_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORBEK_TEST_ADDRESS_SANITIZER)
inline constexpr bool ResidentMemoryIsCoarse = true;
#else
inline constexpr bool ResidentMemoryIsCoarse = false;
#endif

// Starts the peak afresh from what is resident now, where the system allows
// it (Linux); false where the peak can only grow.
bool ResetPeakResident();

} // namespace orbek::test
