// Test helper: lowers this process's soft address-space limit (RLIMIT_AS) to
// what it maps now plus a headroom, for the life of the object, so that a
// test can show what a computation does when memory runs out.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sorvanti {
namespace test {

// The sanitizer runtime maps terabytes of shadow memory and keeps freed
// blocks in quarantine, so a limit measured from what is mapped means nothing
// under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimitsWork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSpaceLimitsWork = false;
#else
inline constexpr bool kAddressSpaceLimitsWork = true;
#endif
#else
inline constexpr bool kAddressSpaceLimitsWork = true;
#endif

inline uint64_t mappedBytes() {
  unsigned long long pages = 0;
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%llu", &pages) != 1) pages = 0;
    std::fclose(file);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(uint64_t headroomBytes) {
#if defined(__GLIBC__)
    // Freed heap the allocator still maps would count as headroom.
    malloc_trim(0);
#endif
    getrlimit(RLIMIT_AS, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(mappedBytes() + headroomBytes);
    setrlimit(RLIMIT_AS, &lowered);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace test
}  // namespace sorvanti
