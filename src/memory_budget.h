// The memory this process can still get, so that a computation's whole need
// is checked before it starts. Failing halfway is worse than a late error: the
// host's own allocations (V8's array buffers) end the process when memory runs
// out instead of reporting it, and whatever ran before was wasted work.
//
// Estimates, not reservations: calls in flight at once are checked one by one,
// so together they can still exceed what is left.
#pragma once

#include <cstdint>

namespace sorvanti {

// Bytes this process can still allocate: the least of
//   physical memory less this process's resident size (working set),
// and on POSIX systems
//   the address-space limit (RLIMIT_AS) less the address space mapped,
//   the data-segment limit (RLIMIT_DATA) less the data mapped;
// on Windows
//   the commit the system still has (physical memory and page files),
//   a job object's process or job memory limit less this process's commit.
// A limit that is not set, or usage the platform does not report, bounds
// nothing; when nothing bounds it the result is UINT64_MAX.
uint64_t availableMemoryBytes();

// Kept free beyond every counted need, for what no need counts: the stacks of
// helper threads, the allocator's arenas, the host's own objects.
inline constexpr uint64_t kMemoryReserveBytes = uint64_t{64} << 20;

// True when bytes more, plus kMemoryReserveBytes, fit in availableMemoryBytes().
bool memoryFits(uint64_t bytes);

// Throws std::bad_alloc unless memoryFits(bytes).
void requireMemory(uint64_t bytes);

}  // namespace sorvanti
