// The portable build of the transform kernel (one complex value per vector:
// SSE2 on x86-64, NEON on arm64), the choice between it and its AVX2 twin
// (spectral_fft_avx2.cpp), and the tables of roots of unity both share.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "cpu_features.h"
#include "math_constants.h"
#include "spectral_detail.h"
#include "spectral_fft_kernel.h"

namespace sorvanti::detail {

namespace {

// One complex value (re, im) per vector.
using Narrow = One;

// exp(2 pi i k / 2^level) from the sine and cosine of an angle of at most
// pi/4 (the rest is exact symmetry), so the error stays below an ulp or so
// for any level.
Value exactRoot(std::uint64_t k, unsigned level) {
  if (level < 3) return exactRoot(k << (3 - level), 3);
  const std::uint64_t n = std::uint64_t{1} << level;
  const std::uint64_t quarter = n / 4;
  k &= n - 1;
  const std::uint64_t quadrant = k / quarter;
  const std::uint64_t rest = k % quarter;
  Value v;
  if (2 * rest <= quarter) {
    const double angle = kTwoPi * (static_cast<double>(rest) / static_cast<double>(n));
    v = {std::cos(angle), std::sin(angle)};
  } else {
    // pi/2 - phi: cosine and sine trade places.
    const double angle = kTwoPi * (static_cast<double>(quarter - rest) / static_cast<double>(n));
    v = {std::sin(angle), std::cos(angle)};
  }
  switch (quadrant) {
    case 1:
      return {-v.im, v.re};
    case 2:
      return {-v.re, -v.im};
    case 3:
      return {v.im, -v.re};
    default:
      return v;
  }
}

// Storage of the radix-8 stage tables: for each level and parity, m / 2
// records, 7/8 of 2^level twiddles of 16 bytes each: about 230 KiB per parity
// in all, filled level by level on first use (usually one parity only).
constexpr std::size_t tableOffset(unsigned level) {
  std::size_t offset = 0;
  for (unsigned l = kFirstTabulatedLevel; l < level; ++l) {
    offset += kTwiddleRecord * ((std::size_t{1} << l) / 16);
  }
  return offset;
}
constexpr unsigned kLevelCount = kLastTabulatedLevel - kFirstTabulatedLevel + 1;
constexpr std::size_t kTableSize = tableOffset(kLastTabulatedLevel + 1);
alignas(64) double stageTables[2][kTableSize];
std::once_flag stageTablesReady[2][kLevelCount];

void buildStageTable(unsigned level, unsigned parity) {
  const std::size_t m = (std::size_t{1} << level) / 8;
  double* records = stageTables[parity] + tableOffset(level);
  for (std::size_t p = 0; p < m / 2; ++p) {
    double* record = records + p * kTwiddleRecord;
    for (std::size_t lane = 0; lane < 2; ++lane) {
      const std::size_t j = 2 * p + parity + lane;
      for (std::size_t q = 1; q <= 7; ++q) {
        const Value w = exactRoot(q * j, level);
        double* slot = record + 4 * (q - 1) + 2 * lane;
        slot[0] = w.re;
        slot[1] = w.im;
      }
    }
  }
}

// rootOfUnity's factors: exp(2 pi i t / 2^(11 (f + 1))) for t < 2^11, f = 0, 1, 2.
constexpr unsigned kRootBits = 11;
constexpr std::size_t kRootCount = std::size_t{1} << kRootBits;
Value rootFactors[3][kRootCount];
std::once_flag rootFactorsReady;

void buildRootFactors() {
  for (unsigned f = 0; f < 3; ++f) {
    for (std::size_t t = 0; t < kRootCount; ++t) {
      rootFactors[f][t] = exactRoot(t, kRootBits * (f + 1));
    }
  }
}

}  // namespace

const double* radix8Twiddles(unsigned level, unsigned parity) {
  const unsigned index = level - kFirstTabulatedLevel;
  std::call_once(stageTablesReady[parity][index], buildStageTable, level, parity);
  return stageTables[parity] + tableOffset(level);
}

Value rootOfUnity(std::uint64_t k, unsigned level) {
  std::call_once(rootFactorsReady, buildRootFactors);
  const std::uint64_t scaled = (k << (3 * kRootBits - level)) &
                               ((std::uint64_t{1} << (3 * kRootBits)) - 1);
  const std::uint64_t mask = kRootCount - 1;
  Value v = rootFactors[0][scaled >> (2 * kRootBits)];
  const std::uint64_t middle = (scaled >> kRootBits) & mask;
  const std::uint64_t low = scaled & mask;
  if (middle != 0) v = times(v, rootFactors[1][middle]);
  if (low != 0) v = times(v, rootFactors[2][low]);
  return v;
}

bool isTransformLength(std::size_t n) { return n <= (std::size_t{1} << 31) && (n & (n - 1)) == 0; }

void transformUnscaledNarrow(std::complex<double>* data, std::uint32_t n, bool inverse) {
  transformEither<Narrow>(data, n, inverse);
}

void transformUnscaled(std::complex<double>* data, std::uint32_t n, bool inverse) {
  if (cpuFeatures().avx2) {
    transformUnscaledWide(data, n, inverse);
  } else {
    transformUnscaledNarrow(data, n, inverse);
  }
}

}  // namespace sorvanti::detail
