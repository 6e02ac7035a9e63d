// Shared by the full and the basic spectral routines; not part of the API.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_features.h"

namespace sorvanti::detail {

// The unscaled transform behind both fft_core variants: the positive exponent
// when inverse is false, the negative one when true, no 1/N factor.
// n must be a power of two >= 2; data holds n elements.
void transformUnscaled(std::complex<double>* data, std::uint32_t n, bool inverse);

// How an inverse fft_core applies its 1/N: the full build multiplies by the
// reciprocal, the basic build divides by N. For a power of two N the two give
// the same bits; the basic build keeps its own way all the same.
enum class InverseScaling { byReciprocal, byDivision };

// fft_core of both builds (spectral.h's contract), the inverse's 1/N applied
// as `scaling` says.
void fftCore(std::vector<std::complex<double>>& data, bool inverse, InverseScaling scaling);

// True when data.size() is a length fft_core transforms (a power of two up to
// 2^31); lengths below 2 are handled by the callers before this.
bool isTransformLength(std::size_t n);

// The two builds of the kernel transformUnscaled chooses between, with the
// same contract. Narrow (one complex value per vector, spectral_fft.cpp) runs
// everywhere; Wide (two per vector, spectral_fft_avx2.cpp) only where
// wideKernelAvailable(), and must not be called elsewhere. Both do the same
// arithmetic in the same order, so their results are identical (but for the
// bits of a NaN).
void transformUnscaledNarrow(std::complex<double>* data, std::uint32_t n, bool inverse);
void transformUnscaledWide(std::complex<double>* data, std::uint32_t n, bool inverse);

// True where the AVX2 builds of the kernels (this unit's Wide transform and
// the FIR design's wide exponentials) may run, for the tests that compare
// them with the portable ones.
inline bool wideKernelAvailable() { return cpuFeatures().avx2; }

// A complex value without std::complex's zeroing constructor, so tables and
// stack arrays of them cost nothing until written.
struct Value {
  double re, im;
};

// Roots of unity for the kernels, always with the positive exponent (the
// inverse transform uses their conjugates). Built once per process on first
// use, in static storage (no heap), safe to call from several threads.
//
// Twiddles of the radix-8 stage of block length 2^level for
// kFirstTabulatedLevel <= level <= kLastTabulatedLevel, w(q, j) =
// exp(2 pi i q j / 2^level) for q = 1 ... 7 and j < m = 2^level / 8, laid
// out as the kernels load them, in records of kTwiddleRecord doubles, one per
// pair of indices a = 2 p + parity, b = a + 1 (p < m / 2; for parity 1 the
// last b is m): for q, the doubles 4 (q - 1) ... 4 (q - 1) + 3 of record p
// are Re w(q, a), Im w(q, a), Re w(q, b), Im w(q, b). A stage reads them as
// one stream, whatever its level. Parity 1 serves vectors whose lanes pair
// odd and even indices. Each value is computed from a sine and cosine of an
// angle of at most pi/4, so it is correctly rounded or within one unit of
// it; both parities hold the same values.
inline constexpr unsigned kFirstTabulatedLevel = 4;
inline constexpr unsigned kLastTabulatedLevel = 13;
inline constexpr std::size_t kTwiddleRecord = 28;
const double* radix8Twiddles(unsigned level, unsigned parity);

// exp(2 pi i k / 2^level) for any k and level <= 33, as the product of at most
// three tabulated roots: within about two units of rounding.
Value rootOfUnity(std::uint64_t k, unsigned level);

}  // namespace sorvanti::detail
