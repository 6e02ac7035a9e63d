// The transform kernel with two complex values per vector, for x86-64
// processors with AVX2: the AVX2 twin of spectral_fft.cpp (cpu_features.h).
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu_features.h"
#include "spectral_detail.h"

#if SORVANTI_X86_KERNELS

// The vector type never crosses this file's boundary, so the ABI note about
// passing it by value does not concern us.
#pragma GCC diagnostic ignored "-Wpsabi"

SORVANTI_TARGET_BEGIN("avx2")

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
  static Vec swapParts(Vec v) { return __builtin_shufflevector(v, v, 1, 0, 3, 2); }
  static Vec dupReal(Vec v) { return __builtin_shufflevector(v, v, 0, 0, 2, 2); }
  static Vec dupImag(Vec v) { return __builtin_shufflevector(v, v, 1, 1, 3, 3); }
  // a - b in the real parts, a + b in the imaginary parts (vaddsubpd).
  static Vec addSub(Vec a, Vec b) {
    const Vec difference = a - b, sum = a + b;
    return __builtin_shufflevector(difference, sum, 0, 5, 2, 7);
  }
  // The real parts' signs flipped (an exact negation, -0 for +0).
  static Vec negateReal(Vec v) {
    typedef long long Bits __attribute__((vector_size(32)));
    const long long flip = static_cast<long long>(0x8000000000000000ull);
    const Bits sign = {flip, 0, flip, 0};
    return reinterpret_cast<Vec>(reinterpret_cast<Bits>(v) ^ sign);
  }
  // Lane 0 from p0, lane 1 from p1: two 16-byte loads.
  static Vec loadPair(const void* p0, const void* p1) {
    typedef double Half __attribute__((vector_size(16)));
    Half low, high;
    std::memcpy(&low, p0, sizeof low);
    std::memcpy(&high, p1, sizeof high);
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
  }
  static void storePair(void* p0, void* p1, Vec v) {
    typedef double Half __attribute__((vector_size(16)));
    const Half low = __builtin_shufflevector(v, v, 0, 1);
    const Half high = __builtin_shufflevector(v, v, 2, 3);
    std::memcpy(p0, &low, sizeof low);
    std::memcpy(p1, &high, sizeof high);
  }
  // The 2 x 2 block of complex values in v[0], v[1] transposed in place.
  static void transpose(Vec* v) {
    const Vec first = __builtin_shufflevector(v[0], v[1], 0, 1, 4, 5);
    v[1] = __builtin_shufflevector(v[0], v[1], 2, 3, 6, 7);
    v[0] = first;
  }
};

}  // namespace

void transformUnscaledWide(std::complex<double>* data, std::uint32_t n, bool inverse) {
  transformEither<Wide>(data, n, inverse);
}

}  // namespace sorvanti::detail

SORVANTI_TARGET_END

#else

namespace sorvanti::detail {

void transformUnscaledWide(std::complex<double>*, std::uint32_t, bool) {}

}  // namespace sorvanti::detail

#endif
