#include "memory_budget.h"

#include "address_space_limit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <sys/resource.h>

namespace sorvanti {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(MemoryBudget, TheAddressSpaceLimitLessWhatIsMappedBoundsIt) {
  if (!test::kAddressSpaceLimitsWork) GTEST_SKIP() << "under the sanitizer runtime";
  const uint64_t unlimited = availableMemoryBytes();
  {
    test::AddressSpaceLimit limit(300 * kMiB);
    const uint64_t available = availableMemoryBytes();
    // A little of the headroom may be mapped between setting and reading.
    EXPECT_LE(available, 300 * kMiB);
    EXPECT_GE(available, 290 * kMiB);
    EXPECT_TRUE(memoryFits(200 * kMiB));
    // The reserve is kept free beyond the need.
    EXPECT_FALSE(memoryFits(300 * kMiB - kMemoryReserveBytes + kMiB));
    EXPECT_THROW(requireMemory(400 * kMiB), std::bad_alloc);
    EXPECT_NO_THROW(requireMemory(100 * kMiB));
  }
  EXPECT_GT(availableMemoryBytes(), 300 * kMiB);
  EXPECT_LE(availableMemoryBytes(), unlimited + 16 * kMiB);
}

uint64_t dataBytes() {
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(file, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib,
                    &data) != 6) {
      data = 0;
    }
    std::fclose(file);
  }
  return data * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

TEST(MemoryBudget, TheDataLimitLessTheDataMappedBoundsIt) {
  if (!test::kAddressSpaceLimitsWork) GTEST_SKIP() << "under the sanitizer runtime";
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(dataBytes() + 50 * kMiB);
  ASSERT_EQ(setrlimit(RLIMIT_DATA, &lowered), 0);
  const uint64_t available = availableMemoryBytes();
  setrlimit(RLIMIT_DATA, &saved);
  EXPECT_LE(available, 50 * kMiB);
  EXPECT_GE(available, 40 * kMiB);
  EXPECT_GT(availableMemoryBytes(), 50 * kMiB);
}

TEST(MemoryBudget, PhysicalMemoryBoundsIt) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  ASSERT_GT(pages, 0);
  EXPECT_LT(availableMemoryBytes(), static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize));
}

}  // namespace
}  // namespace sorvanti
