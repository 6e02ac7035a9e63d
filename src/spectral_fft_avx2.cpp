// The transform kernel with two complex values per vector, for x86-64
// processors with AVX2, compiled by GCC for that instruction set alone: the
// rest of the module stays runnable on any x86-64. Other compilers and
// processors use the default kernel only.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spectral_detail.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

// Everything below this line, and nothing of the standard headers above, is
// compiled for AVX2. The vector type never crosses this file's boundary, so
// the ABI note about passing it by value does not concern us.
#pragma GCC target("avx2")
#pragma GCC diagnostic ignored "-Wpsabi"

#include "spectral_fft_kernel.h"

namespace sorvanti::detail {
namespace {

// Two complex values (re, im, re, im) per vector.
struct Wide {
  typedef double Vec __attribute__((vector_size(32)));
  static constexpr std::size_t kWidth = 2;
  static Vec load(const void* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(void* p, Vec v) { std::memcpy(p, &v, sizeof v); }
  static Vec gather(const Value* p, std::size_t stride) {
    return Vec{p[0].re, p[0].im, p[stride].re, p[stride].im};
  }
  static Vec swapParts(Vec v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }
  static Vec dupReal(Vec v) { return __builtin_shufflevector(v, v, 0, 0, 2, 2); }
  static Vec dupImag(Vec v) { return __builtin_shufflevector(v, v, 1, 1, 3, 3); }
  // Real parts of a, imaginary parts of b.
  static Vec realOfFirst(Vec a, Vec b) { return __builtin_shufflevector(a, b, 0, 5, 2, 7); }
};

}  // namespace

bool wideKernelAvailable() { return __builtin_cpu_supports("avx2"); }

void transformUnscaledWide(std::complex<double>* data, std::uint32_t n, bool inverse) {
  if (n < 2) return;
  if (inverse) {
    transform<Wide, true>(data, n);
  } else {
    transform<Wide, false>(data, n);
  }
}

}  // namespace sorvanti::detail

#else

namespace sorvanti::detail {

bool wideKernelAvailable() { return false; }
void transformUnscaledWide(std::complex<double>*, std::uint32_t, bool) {}

}  // namespace sorvanti::detail

#endif
