// The transform kernel behind fft_core: an in-place decimation-in-time FFT,
// bit-reversal permutation followed by butterfly stages, computed as radix-4
// stages (two radix-2 stages fused) so that it reads and writes memory half as
// often.
//
// Accuracy: every twiddle factor is the product of at most a few values that
// come straight from sine and cosine (a coarse and a fine root of unity), so
// its error stays at a few units of rounding whatever N is; a running product
// across a stage would lose accuracy in proportion to N.
//
// Memory: no heap, nothing kept between calls. The tables a call needs live
// on its stack (at most about 40 KiB), built afresh each time.
//
// Locality: the first stages run on blocks of at most kBaseSize elements that
// stay in the L1 cache, the next ones on super-blocks that stay in L2, and
// only the last few stages sweep the whole vector.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "spectral_detail.h"


namespace sorvanti::detail {
namespace {

using Complex = std::complex<double>;

// One complex value as a vector (re, im): a natural register on SSE2 and NEON.
typedef double Pair __attribute__((vector_size(16)));

// Table entry: a complex value without std::complex's zeroing constructor,
// so stack tables cost nothing until written.
struct Value {
  double re, im;
};
inline Value times(Value a, Value b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kBaseSize = 1024;        // elements per L1 block
constexpr std::size_t kSuperSize = 16384;      // elements per L2 block
constexpr std::size_t kChunk = 128;            // twiddles generated at a time
constexpr unsigned kTileBits = 5;              // bit-reversal tiles of 32 x 32

template <typename T>
inline Pair load(const T* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(Complex* p, Pair v) { std::memcpy(static_cast<void*>(p), &v, sizeof v); }
inline Pair swapParts(Pair v) { return __builtin_shufflevector(v, v, 1, 0); }

// Lane-wise complex product a * w.
inline Pair multiply(Pair a, Pair w) {
  const Pair wr = __builtin_shufflevector(w, w, 0, 0);
  const Pair wi = __builtin_shufflevector(w, w, 1, 1);
  const Pair p = a * wr;
  const Pair q = swapParts(a) * wi;
  return __builtin_shufflevector(p - q, p + q, 0, 3);
}

// Root of unity exp(sigma * 2 pi i * k / n) for the direction's sign sigma.
inline Value rootOfUnity(double sigma, double k, double n) {
  const double angle = sigma * kTwoPi * k / n;
  return {std::cos(angle), std::sin(angle)};
}

// One radix-4 butterfly group on the four quarters p[0], p[m], p[2m], p[3m]
// of a block (after bit reversal they hold the sub-transforms of the
// residues 0, 2, 1, 3 mod 4), at one index j.
// sigma * i is +i forward and -i inverse.
template <bool Inverse>
inline void butterfly4(Complex* p, std::size_t m, Pair w1, Pair w2, Pair w3) {
  const Pair a0 = load(p);
  const Pair a1 = multiply(load(p + m), w2);
  const Pair a2 = multiply(load(p + 2 * m), w1);
  const Pair a3 = multiply(load(p + 3 * m), w3);
  const Pair b0 = a0 + a1;
  const Pair b1 = a0 - a1;
  const Pair c0 = a2 + a3;
  const Pair c1 = swapParts(a2 - a3);
  const Pair minus = b1 - c1;
  const Pair plus = b1 + c1;
  store(p, b0 + c0);
  store(p + 2 * m, b0 - c0);
  if (Inverse) {
    store(p + m, __builtin_shufflevector(plus, minus, 0, 3));
    store(p + 3 * m, __builtin_shufflevector(minus, plus, 0, 3));
  } else {
    store(p + m, __builtin_shufflevector(minus, plus, 0, 3));
    store(p + 3 * m, __builtin_shufflevector(plus, minus, 0, 3));
  }
}

// Twiddles of one radix-4 stage for the whole base block: w1[u], w2[u], w3[u]
// = exp(sigma 2 pi i {1,2,3} u / size), u < size / 4. A smaller stage of the
// base block reads them with a stride.
struct BaseTwiddles {
  Value w1[kBaseSize / 4];
  Value w2[kBaseSize / 4];
  Value w3[kBaseSize / 4];
  std::size_t quarter = 0;  // size / 4

  // Quadrant from its first octant by symmetry: exp(i s (pi/2 - x)) =
  // s i conj(exp(i s x)). The octant itself is coarse * fine, both straight
  // from sine and cosine, so a base table costs a few dozen of them.
  void build(std::size_t size, double sigma) {
    quarter = size / 4;
    const std::size_t eighth = quarter / 2;
    constexpr std::size_t kFine = 16;
    Value fine[kFine];
    for (std::size_t t = 0; t < kFine; ++t) {
      fine[t] = rootOfUnity(sigma, static_cast<double>(t), static_cast<double>(size));
    }
    for (std::size_t u0 = 0; u0 <= eighth; u0 += kFine) {
      const Value coarse =
          rootOfUnity(sigma, static_cast<double>(u0), static_cast<double>(size));
      for (std::size_t t = 0; t < kFine && u0 + t <= eighth && u0 + t < quarter; ++t) {
        w1[u0 + t] = times(coarse, fine[t]);
      }
    }
    for (std::size_t u = 1; u < quarter - eighth; ++u) {
      const Value v = w1[u];
      w1[quarter - u] = {sigma * v.im, sigma * v.re};
    }
    // s i * v for a quarter turn further on.
    auto quarterTurn = [sigma](Value v) { return Value{-sigma * v.im, sigma * v.re}; };
    for (std::size_t u = 0; u < quarter; ++u) {
      const std::size_t twice = 2 * u;
      w2[u] = twice < quarter ? w1[twice] : quarterTurn(w1[twice - quarter]);
      const std::size_t thrice = 3 * u;
      if (thrice < quarter) {
        w3[u] = w1[thrice];
      } else if (thrice < 2 * quarter) {
        w3[u] = quarterTurn(w1[thrice - quarter]);
      } else {
        const Value v = w1[thrice - 2 * quarter];
        w3[u] = {-v.re, -v.im};
      }
    }
  }
};

template <bool Inverse>
void radix2Pass(Complex* data, std::size_t count) {
  for (std::size_t s = 0; s < count; s += 2) {
    const Complex u = data[s];
    const Complex v = data[s + 1];
    data[s] = u + v;
    data[s + 1] = u - v;
  }
}

// First radix-4 stage (blocks of 4, all twiddles 1).
template <bool Inverse>
void radix4FirstPass(Complex* data, std::size_t count) {
  for (std::size_t s = 0; s < count; s += 4) {
    const Complex x0 = data[s], x1 = data[s + 1], x2 = data[s + 2], x3 = data[s + 3];
    const Complex b0 = x0 + x1, b1 = x0 - x1, c0 = x2 + x3, c1 = x2 - x3;
    const Complex turned = Inverse ? Complex(c1.imag(), -c1.real()) : Complex(-c1.imag(), c1.real());
    data[s] = b0 + c0;
    data[s + 2] = b0 - c0;
    data[s + 1] = b1 + turned;
    data[s + 3] = b1 - turned;
  }
}

// Radix-4 stages of quarter size m (4m <= size) within one base block, with
// twiddles read from the base table at stride quarter / m.
template <bool Inverse>
void radix4BaseStage(Complex* data, std::size_t size, std::size_t m, const BaseTwiddles& tw) {
  const std::size_t stride = tw.quarter / m;
  for (std::size_t j = 0; j < m; ++j) {
    const Pair w1 = load(&tw.w1[j * stride]);
    const Pair w2 = load(&tw.w2[j * stride]);
    const Pair w3 = load(&tw.w3[j * stride]);
    for (std::size_t s = 0; s < size; s += 4 * m) butterfly4<Inverse>(data + s + j, m, w1, w2, w3);
  }
}

// Every stage of one base block of `size` elements.
template <bool Inverse>
void baseBlock(Complex* data, std::size_t size, const BaseTwiddles& tw) {
  std::size_t m;
  if (size == 2) {
    radix2Pass<Inverse>(data, size);
    return;
  }
  // An odd number of radix-2 stages starts with a lone radix-2 stage.
  if ((__builtin_ctzll(size) & 1) != 0) {
    radix2Pass<Inverse>(data, size);
    m = 2;
  } else {
    radix4FirstPass<Inverse>(data, size);
    m = 4;
  }
  for (; 4 * m <= size; m *= 4) radix4BaseStage<Inverse>(data, size, m, tw);
}

// Radix-4 stage of block length len > base size on every block in
// data[0, count). Twiddles exp(sigma 2 pi i j / len) for a chunk of j are
// coarse * fine: coarse from the base table when a chunk spans one of its
// steps, else from sine and cosine; fine from sine and cosine, once per stage.
template <bool Inverse>
void radix4WideStage(Complex* data, std::size_t count, std::size_t len, std::size_t baseSize,
                     const BaseTwiddles& tw) {
  const double sigma = Inverse ? -1.0 : 1.0;
  const std::size_t m = len / 4;
  const std::size_t ratio = len / baseSize;  // base table step in units of j
  const std::size_t chunk = ratio < kChunk ? ratio : kChunk;
  Value fine[kChunk];
  for (std::size_t t = 0; t < chunk; ++t) {
    fine[t] = rootOfUnity(sigma, static_cast<double>(t), static_cast<double>(len));
  }
  Value w1[kChunk], w2[kChunk], w3[kChunk];
  for (std::size_t j0 = 0; j0 < m; j0 += chunk) {
    const Value coarse = chunk == ratio ? tw.w1[j0 / ratio]
                                          : rootOfUnity(sigma, static_cast<double>(j0),
                                                        static_cast<double>(len));
    for (std::size_t t = 0; t < chunk; ++t) {
      w1[t] = times(coarse, fine[t]);
      w2[t] = times(w1[t], w1[t]);
      w3[t] = times(w2[t], w1[t]);
    }
    for (std::size_t s = 0; s < count; s += len) {
      Complex* block = data + s + j0;
      for (std::size_t t = 0; t < chunk; ++t) {
        butterfly4<Inverse>(block + t, m, load(w1 + t), load(w2 + t), load(w3 + t));
      }
    }
  }
}

// Bit-reversal permutation in 2^k x 2^k tiles through a stack buffer: index
// (hi, mid, lo) moves to (rev lo, rev mid, rev hi), so each tile pairs with
// one other tile and both are read and written row by row.
void bitReverse(Complex* data, unsigned bits) {
  if (bits < 2) return;
  const unsigned tileBits = bits / 2 < kTileBits ? bits / 2 : kTileBits;
  const unsigned midBits = bits - 2 * tileBits;
  const std::size_t side = std::size_t{1} << tileBits;
  std::size_t reversed[std::size_t{1} << kTileBits];
  for (std::size_t i = 0; i < side; ++i) {
    std::size_t r = 0;
    for (unsigned b = 0; b < tileBits; ++b) r |= ((i >> b) & 1) << (tileBits - 1 - b);
    reversed[i] = r;
  }
  Value buffer[std::size_t{1} << (2 * kTileBits)];
  const std::size_t rowStride = std::size_t{1} << (tileBits + midBits);  // step of hi
  const std::size_t midCount = std::size_t{1} << midBits;
  for (std::size_t mid = 0; mid < midCount; ++mid) {
    std::size_t revMid = 0;
    for (unsigned b = 0; b < midBits; ++b) revMid |= ((mid >> b) & 1) << (midBits - 1 - b);
    if (revMid < mid) continue;
    Complex* tileA = data + (mid << tileBits);
    Complex* tileB = data + (revMid << tileBits);
    for (std::size_t hi = 0; hi < side; ++hi) {
      std::memcpy(buffer + hi * side, tileA + hi * rowStride, side * sizeof(Value));
    }
    if (revMid != mid) {
      for (std::size_t hi = 0; hi < side; ++hi) {
        const Complex* row = tileB + hi * rowStride;
        for (std::size_t lo = 0; lo < side; ++lo) {
          tileA[reversed[lo] * rowStride + reversed[hi]] = row[lo];
        }
      }
    }
    for (std::size_t hi = 0; hi < side; ++hi) {
      const Value* row = buffer + hi * side;
      for (std::size_t lo = 0; lo < side; ++lo) {
        tileB[reversed[lo] * rowStride + reversed[hi]] = {row[lo].re, row[lo].im};
      }
    }
  }
}

template <bool Inverse>
void transform(Complex* data, std::size_t n) {
  const unsigned bits = static_cast<unsigned>(__builtin_ctzll(n));
  bitReverse(data, bits);
  // Base and super-block sizes keep an even number of radix-2 stages above
  // them, so every later stage is radix-4.
  std::size_t baseSize = n < kBaseSize ? n : kBaseSize;
  if (baseSize < n && (__builtin_ctzll(n / baseSize) & 1) != 0) baseSize /= 2;
  BaseTwiddles tw;
  tw.build(baseSize < 4 ? 4 : baseSize, Inverse ? -1.0 : 1.0);
  std::size_t superSize = baseSize;
  while (superSize * 4 <= kSuperSize && superSize * 4 <= n) superSize *= 4;
  for (std::size_t s = 0; s < n; s += superSize) {
    for (std::size_t b = s; b < s + superSize; b += baseSize) {
      baseBlock<Inverse>(data + b, baseSize, tw);
    }
    for (std::size_t len = baseSize * 4; len <= superSize; len *= 4) {
      radix4WideStage<Inverse>(data + s, superSize, len, baseSize, tw);
    }
  }
  for (std::size_t len = superSize * 4; len <= n; len *= 4) {
    radix4WideStage<Inverse>(data, n, len, baseSize, tw);
  }
}

}  // namespace

bool isTransformLength(std::size_t n) {
  return n <= (std::size_t{1} << 31) && (n & (n - 1)) == 0;
}

void transformUnscaled(std::complex<double>* data, std::uint32_t n, bool inverse) {
  if (n < 2) return;
  if (inverse) {
    transform<true>(data, n);
  } else {
    transform<false>(data, n);
  }
}

}  // namespace sorvanti::detail
