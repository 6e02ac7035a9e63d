// What the fuzz targets share: fuzzer-chosen sample vectors and sizes, and a
// check that ends the run with a message, so libFuzzer keeps the input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace fuzz {

// One double: mostly ordinary signal values, sometimes any bit pattern at all
// (NaN, infinities, subnormals, huge magnitudes), sometimes an exact special.
inline double consumeValue(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
      uint64_t bits = input.ConsumeIntegral<uint64_t>();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 1: {
      static constexpr double specials[] = {0.0,   -0.0,   1.0,          -1.0,        1e-13,
                                            1e300, -1e300, 5e-324,       HUGE_VAL,    -HUGE_VAL,
                                            NAN,   0.5,    2147483648.0, 4294967296.0};
      return specials[input.ConsumeIntegralInRange<size_t>(0, std::size(specials) - 1)];
    }
    default:
      return input.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
  }
}

// A vector of up to maxLength samples; when the input runs out the rest are 0.
inline std::vector<double> consumeSamples(FuzzedDataProvider& input, size_t maxLength) {
  std::vector<double> samples(input.ConsumeIntegralInRange<size_t>(0, maxLength));
  for (double& sample : samples) {
    if (input.remaining_bytes() == 0) break;
    sample = consumeValue(input);
  }
  return samples;
}

// Equal bit for bit, so NaN samples compare equal to themselves.
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The same bits, except that any two NaNs match: which NaN an operation on
// NaN or on infinities gives (its sign, its payload) follows the order of the
// instructions the compiler chose, which means nothing.
inline bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  }
  return true;
}

inline bool allFinite(const std::vector<double>& samples) {
  for (double sample : samples)
    if (!std::isfinite(sample)) return false;
  return true;
}

inline double peakOf(const std::vector<double>& samples) {
  double peak = 0;
  for (double sample : samples) peak = std::fmax(peak, std::fabs(sample));
  return peak;
}

}  // namespace fuzz
