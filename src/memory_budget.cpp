#include "memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach/mach.h>
#endif

namespace sorvanti {

namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

uint64_t left(uint64_t bound, uint64_t used) { return bound > used ? bound - used : 0; }

// The one place that knows the platforms: each branch defines
// processBudgetBytes(), the bound of availableMemoryBytes().
#if defined(_WIN32)

// Windows has no address-space or data limits; what stops an allocation is
// the commit limit (physical memory plus page files, shared by the system) or
// the process's limit in a job object (a sandbox, a container, a CI runner).
uint64_t jobLimitLeft(uint64_t committed) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                 nullptr)) {
    return kUnbounded;
  }
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  uint64_t bound = kUnbounded;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) bound = job.ProcessMemoryLimit;
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) {
    // Counts every process of the job; the others' use is not known here, so
    // only this process's commit is subtracted (an upper bound).
    bound = std::min<uint64_t>(bound, job.JobMemoryLimit);
  }
  return bound == kUnbounded ? kUnbounded : left(bound, committed);
}

uint64_t processBudgetBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  const bool haveStatus = GlobalMemoryStatusEx(&status) != 0;
  const bool haveCounters = GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) !=
                            0;
  uint64_t available = kUnbounded;
  if (haveStatus) {
    available = status.ullAvailPageFile;  // commit still available to the system
    const uint64_t resident = haveCounters ? counters.WorkingSetSize : 0;
    available = std::min(available, left(status.ullTotalPhys, resident));
  }
  if (haveCounters) available = std::min(available, jobLimitLeft(counters.PagefileUsage));
  return available;
}

#else

struct ProcessMemory {
  uint64_t residentBytes = 0;
  uint64_t mappedBytes = 0;  // what RLIMIT_AS counts
  uint64_t dataBytes = 0;    // what RLIMIT_DATA counts (and the main stack)
  bool limitsApply = false;  // the two sizes above are known and comparable to the limits
};

uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kUnbounded;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

#if defined(__linux__)
ProcessMemory processMemory() {
  ProcessMemory memory;
  const uint64_t pageSize = static_cast<uint64_t>(std::max(sysconf(_SC_PAGE_SIZE), 1L));
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    if (std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib,
                    &data) == 6) {
      memory.mappedBytes = size * pageSize;
      memory.residentBytes = resident * pageSize;
      memory.dataBytes = data * pageSize;
      memory.limitsApply = true;
    }
    std::fclose(file);
  }
  return memory;
}
#elif defined(__APPLE__)
// Darwin reports no mapped size that RLIMIT_AS could be compared with (its
// virtual size counts the shared system regions, tens of gigabytes), so only
// physical memory bounds the estimate there.
ProcessMemory processMemory() {
  ProcessMemory memory;
  mach_task_basic_info_data_t info;
  mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
  if (task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info),
                &count) == KERN_SUCCESS) {
    memory.residentBytes = info.resident_size;
  }
  return memory;
}
#else
ProcessMemory processMemory() { return {}; }
#endif

uint64_t limitLeft(int resource, uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnbounded;
  return left(static_cast<uint64_t>(limit.rlim_cur), used);
}

uint64_t processBudgetBytes() {
  const ProcessMemory memory = processMemory();
  const uint64_t physical = physicalMemoryBytes();
  uint64_t available = physical == kUnbounded ? kUnbounded : left(physical, memory.residentBytes);
  if (memory.limitsApply) {
    available = std::min({available, limitLeft(RLIMIT_AS, memory.mappedBytes),
                          limitLeft(RLIMIT_DATA, memory.dataBytes)});
  }
  return available;
}

#endif

}  // namespace

uint64_t availableMemoryBytes() { return processBudgetBytes(); }

bool memoryFits(uint64_t bytes) {
  const uint64_t available = availableMemoryBytes();
  return available >= kMemoryReserveBytes && bytes <= available - kMemoryReserveBytes;
}

void requireMemory(uint64_t bytes) {
  if (!memoryFits(bytes)) throw std::bad_alloc();
}

}  // namespace sorvanti
