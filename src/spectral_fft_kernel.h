// The transform kernel behind fft_core, written once over a vector policy V
// (V::Vec holds V::kWidth complex values) and compiled for each instruction
// set the dispatcher offers. An in-place decimation-in-time FFT: bit-reversal
// permutation followed by butterfly stages, computed as radix-4 stages (two
// radix-2 stages fused) so that it reads and writes memory half as often.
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
//
// Included only by the kernel's translation units, after their standard
// headers; everything here has internal linkage, so each unit keeps its own
// copy compiled for its own instruction set.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sorvanti::detail {
namespace {

using Complex = std::complex<double>;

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

// Complex product a * w, lane by lane, for a vector policy V (see the files
// that include this one).
template <class V>
inline typename V::Vec multiply(typename V::Vec a, typename V::Vec w) {
  const typename V::Vec p = a * V::dupReal(w);
  const typename V::Vec q = V::swapParts(a) * V::dupImag(w);
  return V::realOfFirst(p - q, p + q);
}

// Root of unity exp(sigma * 2 pi i * k / n) for the direction's sign sigma.
inline Value rootOfUnity(double sigma, double k, double n) {
  const double angle = sigma * kTwoPi * k / n;
  return {std::cos(angle), std::sin(angle)};
}

// One radix-4 butterfly group on the four quarters p[0], p[m], p[2m], p[3m]
// of a block (after bit reversal they hold the sub-transforms of the
// residues 0, 2, 1, 3 mod 4), at V::kWidth consecutive indices j.
// sigma * i is +i forward and -i inverse.
template <class V, bool Inverse>
inline void butterfly4(Complex* p, std::size_t m, typename V::Vec w1, typename V::Vec w2,
                       typename V::Vec w3) {
  using Vec = typename V::Vec;
  const Vec a0 = V::load(p);
  const Vec a1 = multiply<V>(V::load(p + m), w2);
  const Vec a2 = multiply<V>(V::load(p + 2 * m), w1);
  const Vec a3 = multiply<V>(V::load(p + 3 * m), w3);
  const Vec b0 = a0 + a1;
  const Vec b1 = a0 - a1;
  const Vec c0 = a2 + a3;
  const Vec c1 = V::swapParts(a2 - a3);
  const Vec minus = b1 - c1;
  const Vec plus = b1 + c1;
  V::store(p, b0 + c0);
  V::store(p + 2 * m, b0 - c0);
  if (Inverse) {
    V::store(p + m, V::realOfFirst(plus, minus));
    V::store(p + 3 * m, V::realOfFirst(minus, plus));
  } else {
    V::store(p + m, V::realOfFirst(minus, plus));
    V::store(p + 3 * m, V::realOfFirst(plus, minus));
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

// One complex value as a 128-bit vector, for the first stage, whose
// groups are too small for the policy's vectors.
typedef double Single __attribute__((vector_size(16)));
inline Single loadSingle(const void* p) {
  Single v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeSingle(void* p, Single v) { std::memcpy(p, &v, sizeof v); }

// The first stage of the transform on one group: a radix-2 pair, or a
// radix-4 group of four (all twiddles 1, sigma * i between the halves).
inline void firstRadix2(Single x0, Single x1, Complex* out) {
  storeSingle(out, x0 + x1);
  storeSingle(out + 1, x0 - x1);
}
template <bool Inverse>
inline void firstRadix4(Single x0, Single x1, Single x2, Single x3, Complex* out) {
  const Single b0 = x0 + x1, b1 = x0 - x1, c0 = x2 + x3;
  const Single c1 = __builtin_shufflevector(x2 - x3, x2 - x3, 1, 0);
  const Single minus = b1 - c1, plus = b1 + c1;
  storeSingle(out, b0 + c0);
  storeSingle(out + 2, b0 - c0);
  if (Inverse) {
    storeSingle(out + 1, __builtin_shufflevector(plus, minus, 0, 3));
    storeSingle(out + 3, __builtin_shufflevector(minus, plus, 0, 3));
  } else {
    storeSingle(out + 1, __builtin_shufflevector(minus, plus, 0, 3));
    storeSingle(out + 3, __builtin_shufflevector(plus, minus, 0, 3));
  }
}

void radix2Pass(Complex* data, std::size_t count) {
  for (std::size_t s = 0; s < count; s += 2) {
    firstRadix2(loadSingle(data + s), loadSingle(data + s + 1), data + s);
  }
}

template <bool Inverse>
void radix4FirstPass(Complex* data, std::size_t count) {
  for (std::size_t s = 0; s < count; s += 4) {
    firstRadix4<Inverse>(loadSingle(data + s), loadSingle(data + s + 1),
                         loadSingle(data + s + 2), loadSingle(data + s + 3), data + s);
  }
}

// Radix-4 stages of quarter size m (4m <= size) within one base block, with
// twiddles read from the base table at stride quarter / m.
template <class V, bool Inverse>
void radix4BaseStage(Complex* data, std::size_t size, std::size_t m, const BaseTwiddles& tw) {
  const std::size_t stride = tw.quarter / m;
  for (std::size_t j = 0; j < m; j += V::kWidth) {
    const auto w1 = V::gather(&tw.w1[j * stride], stride);
    const auto w2 = V::gather(&tw.w2[j * stride], stride);
    const auto w3 = V::gather(&tw.w3[j * stride], stride);
    for (std::size_t s = 0; s < size; s += 4 * m) {
      butterfly4<V, Inverse>(data + s + j, m, w1, w2, w3);
    }
  }
}

// Every stage of one base block of `size` elements; the first stage only
// when the bit reversal has not done it already.
template <class V, bool Inverse>
void baseBlock(Complex* data, std::size_t size, const BaseTwiddles& tw, bool firstStageDone) {
  std::size_t m;
  // An odd number of radix-2 stages starts with a lone radix-2 stage.
  if ((__builtin_ctzll(size) & 1) != 0) {
    if (!firstStageDone) radix2Pass(data, size);
    m = 2;
  } else {
    if (!firstStageDone) radix4FirstPass<Inverse>(data, size);
    m = 4;
  }
  for (; 4 * m <= size; m *= 4) radix4BaseStage<V, Inverse>(data, size, m, tw);
}

// Radix-4 stage of block length len > base size on every block in
// data[0, count). Twiddles exp(sigma 2 pi i j / len) for a chunk of j are
// coarse * fine: coarse from the base table when a chunk spans one of its
// steps, else from sine and cosine; fine from sine and cosine, once per call.
// The chunk's twiddles serve every block in the range before the next chunk.
template <class V, bool Inverse>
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
      for (std::size_t t = 0; t < chunk; t += V::kWidth) {
        butterfly4<V, Inverse>(block + t, m, V::load(w1 + t), V::load(w2 + t), V::load(w3 + t));
      }
    }
  }
}

// One row of a destination tile of the bit reversal: row[t] =
// column[reversed[t] * step] for t < side, with the transform's first stage
// applied on the way (radix-4 groups for an even number of stages, radix-2
// pairs for an odd one) when `fused`, which saves a pass over the data.
template <bool Inverse, typename Source>
inline void writeReversedRow(Complex* row, const Source* column, std::size_t step,
                             const std::size_t* reversed, std::size_t side, bool fused,
                             bool radix4) {
  auto at = [&](std::size_t t) { return loadSingle(column + reversed[t] * step); };
  if (!fused) {
    for (std::size_t t = 0; t < side; ++t) storeSingle(row + t, at(t));
  } else if (radix4) {
    for (std::size_t t = 0; t < side; t += 4) {
      firstRadix4<Inverse>(at(t), at(t + 1), at(t + 2), at(t + 3), row + t);
    }
  } else {
    for (std::size_t t = 0; t < side; t += 2) firstRadix2(at(t), at(t + 1), row + t);
  }
}

// Bit-reversal permutation in 2^k x 2^k tiles through a stack buffer: index
// (hi, mid, lo) moves to (rev lo, rev mid, rev hi), so each tile pairs with
// one other tile, whose rows are read whole and written whole. For N >= 16
// it also does the first stage and returns true.
template <bool Inverse>
bool bitReverse(Complex* data, unsigned bits) {
  if (bits < 2) return false;
  const unsigned tileBits = bits / 2 < kTileBits ? bits / 2 : kTileBits;
  const unsigned midBits = bits - 2 * tileBits;
  const std::size_t side = std::size_t{1} << tileBits;
  const bool fused = side >= 4;
  const bool radix4 = bits % 2 == 0;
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
    // Tile A from tile B first, then tile B from the saved copy of A.
    if (revMid != mid) {
      for (std::size_t lo = 0; lo < side; ++lo) {
        writeReversedRow<Inverse>(tileA + reversed[lo] * rowStride, tileB + lo, rowStride,
                                  reversed, side, fused, radix4);
      }
    }
    for (std::size_t lo = 0; lo < side; ++lo) {
      writeReversedRow<Inverse>(tileB + reversed[lo] * rowStride, buffer + lo, side, reversed,
                                side, fused, radix4);
    }
  }
  return fused;
}

template <class V, bool Inverse>
void transform(Complex* data, std::size_t n) {
  const unsigned bits = static_cast<unsigned>(__builtin_ctzll(n));
  const bool firstStageDone = bitReverse<Inverse>(data, bits);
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
      baseBlock<V, Inverse>(data + b, baseSize, tw, firstStageDone);
    }
    for (std::size_t len = baseSize * 4; len <= superSize; len *= 4) {
      radix4WideStage<V, Inverse>(data + s, superSize, len, baseSize, tw);
    }
  }
  for (std::size_t len = superSize * 4; len <= n; len *= 4) {
    radix4WideStage<V, Inverse>(data, n, len, baseSize, tw);
  }
}

}  // namespace
}  // namespace sorvanti::detail
