// Shared by the full and the basic spectral routines; not part of the API.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

namespace sorvanti::detail {

// The unscaled transform behind both fft_core variants: the positive exponent
// when inverse is false, the negative one when true, no 1/N factor.
// n must be a power of two >= 2; data holds n elements.
void transformUnscaled(std::complex<double>* data, std::uint32_t n, bool inverse);

// True when data.size() is a length fft_core transforms (a power of two up to
// 2^31); lengths below 2 are handled by the callers before this.
bool isTransformLength(std::size_t n);

// The two builds of the kernel transformUnscaled chooses between, with the
// same contract. Narrow (one complex value per vector) runs everywhere; Wide
// (two per vector) only where wideKernelAvailable(), x86-64 with AVX2, and
// must not be called elsewhere. Both do the same arithmetic in the same
// order, so their results are identical.
void transformUnscaledNarrow(std::complex<double>* data, std::uint32_t n, bool inverse);
bool wideKernelAvailable();
void transformUnscaledWide(std::complex<double>* data, std::uint32_t n, bool inverse);

}  // namespace sorvanti::detail
