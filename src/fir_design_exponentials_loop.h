// The loop behind detail::exponentials, compiled once per instruction set by
// the files that include it (after their standard headers); internal
// linkage, so each keeps its own copy.
//
// e^x in plain arithmetic that the compiler vectorises: x = k ln 2 + r with
// |r| <= ln 2 / 2 (Cody-Waite: ln 2 in two parts, so r is exact to about
// 2^-60), e^r by its Taylor series to r^13 (the next term is below 1e-17) in
// Estrin's scheme, whose short dependency chains overlap, and 2^k from its
// exponent bits. Arguments beyond +-708, where 2^k is no ordinary double,
// NaN and infinities go to std::exp; a block holding one keeps its inputs
// first, since in and out may be the same.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sorvanti::detail {
namespace {

void exponentialsLoop(const double* in, double* out, std::size_t count) {
  constexpr double kLog2e = 1.4426950408889634;
  constexpr double kLn2High = 0.693147180369123816490;    // 0x3fe62e42fee00000, low bits 0
  constexpr double kLn2Low = 1.90821492927058770002e-10;  // ln 2 - kLn2High
  constexpr double kRound = 6755399441055744.0;           // 1.5 2^52: adding it rounds to integers
  constexpr double kOrdinary = 708.0;
  constexpr std::size_t kBlock = 256;
  std::uint64_t roundBits;
  std::memcpy(&roundBits, &kRound, sizeof roundBits);
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t end = std::min(count, start + kBlock);
    bool unusual = false;
    for (std::size_t i = start; i < end; ++i) unusual |= !(std::fabs(in[i]) <= kOrdinary);
    double kept[kBlock];
    if (unusual) std::copy(in + start, in + end, kept);
    for (std::size_t i = start; i < end; ++i) {
      const double x = in[i];
      const double shifted = x * kLog2e + kRound;
      const double k = shifted - kRound;
      const double r = (x - k * kLn2High) - k * kLn2Low;
      const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
      const double q1 = 0.5 + r * (1.0 / 6.0), q2 = 1.0 / 24.0 + r * (1.0 / 120.0),
                   q3 = 1.0 / 720.0 + r * (1.0 / 5040.0), q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0),
                   q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0),
                   q6 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
      const double s1 = q1 + q2 * r2, s2 = q3 + q4 * r2, s3 = q5 + q6 * r2;
      const double series = 1.0 + (r + r2 * ((s1 + s2 * r4) + s3 * r8));
      // shifted holds k in its low mantissa bits.
      std::uint64_t bits;
      std::memcpy(&bits, &shifted, sizeof bits);
      const std::uint64_t scaleBits = (bits - roundBits + 1023) << 52;
      double scale;
      std::memcpy(&scale, &scaleBits, sizeof scale);
      out[i] = series * scale;
    }
    if (unusual) {
      for (std::size_t i = start; i < end; ++i) {
        const double x = kept[i - start];
        if (!(std::fabs(x) <= kOrdinary)) out[i] = std::exp(x);
      }
    }
  }
}

}  // namespace
}  // namespace sorvanti::detail
