// The default build of the transform kernel (one complex value per vector:
// SSE2 on x86-64, NEON on arm64) and the choice between it and the wider
// kernel where the processor has one.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "spectral_detail.h"
#include "spectral_fft_kernel.h"

namespace sorvanti::detail {
namespace {

// One complex value (re, im) per vector.
struct Narrow {
  typedef double Vec __attribute__((vector_size(16)));
  static constexpr std::size_t kWidth = 1;
  static Vec load(const void* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(void* p, Vec v) { std::memcpy(p, &v, sizeof v); }
  static Vec gather(const Value* p, std::size_t) { return load(p); }
  static Vec swapParts(Vec v) { return __builtin_shufflevector(v, v, 1, 0); }
  static Vec dupReal(Vec v) { return __builtin_shufflevector(v, v, 0, 0); }
  static Vec dupImag(Vec v) { return __builtin_shufflevector(v, v, 1, 1); }
  // Real parts of a, imaginary parts of b.
  static Vec realOfFirst(Vec a, Vec b) { return __builtin_shufflevector(a, b, 0, 3); }
};

}  // namespace

bool isTransformLength(std::size_t n) {
  return n <= (std::size_t{1} << 31) && (n & (n - 1)) == 0;
}

void transformUnscaledNarrow(std::complex<double>* data, std::uint32_t n, bool inverse) {
  if (n < 2) return;
  if (inverse) {
    transform<Narrow, true>(data, n);
  } else {
    transform<Narrow, false>(data, n);
  }
}

void transformUnscaled(std::complex<double>* data, std::uint32_t n, bool inverse) {
  if (wideKernelAvailable()) {
    transformUnscaledWide(data, n, inverse);
  } else {
    transformUnscaledNarrow(data, n, inverse);
  }
}

}  // namespace sorvanti::detail
