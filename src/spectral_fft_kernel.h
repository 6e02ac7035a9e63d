// The transform kernel behind fft_core, written once over a vector policy V
// (V::Vec holds V::kWidth complex values) and compiled for each instruction
// set the dispatcher offers. An in-place decimation-in-time FFT: a bit-reversal
// permutation that also does the first radix-2, -4 or -8 stage, then radix-8
// stages, so that a transform of 2^b points reads and writes its data about
// b / 3 + 1 times instead of b times.
//
// Accuracy: every twiddle factor comes from a table whose entries were each
// computed from a sine and cosine (levels up to kLastTabulatedLevel), or for
// the widest stages is a short product of such values, so its error stays at
// a few units of rounding whatever N is.
//
// Memory: no heap. The tables (spectral_detail.h) are built once per process
// in static storage; a call itself needs about 20 KiB of stack.
//
// Locality: the first stages run on blocks of at most 2^kBaseLevel elements
// that stay in the L1 cache, the next ones on super-blocks of at most
// 2^kLastTabulatedLevel elements that stay in L2, and only the stages above
// sweep the whole vector.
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

#include "spectral_detail.h"

namespace sorvanti::detail {
namespace {

using Complex = std::complex<double>;

inline Value times(Value a, Value b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

constexpr unsigned kBaseLevel = 10;       // elements per L1 block: 2^10 (16 KiB)
constexpr std::size_t kChunk = 32;        // twiddles computed at a time for untabulated stages
constexpr unsigned kTileBits = 5;         // bit-reversal tiles of 32 x 32
constexpr double kHalfSqrt2 = 0.7071067811865476;  // cos(pi/4)

// One complex value as a 128-bit vector, for the first stage, whose
// groups are too small for the wider policies.
struct One {
  typedef double Vec __attribute__((vector_size(16)));
  static constexpr std::size_t kWidth = 1;
  static Vec load(const void* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(void* p, Vec v) { std::memcpy(p, &v, sizeof v); }
  static Vec swapParts(Vec v) { return __builtin_shufflevector(v, v, 1, 0); }
  static Vec dupReal(Vec v) { return __builtin_shufflevector(v, v, 0, 0); }
  static Vec dupImag(Vec v) { return __builtin_shufflevector(v, v, 1, 1); }
  // a - b in the real parts, a + b in the imaginary parts.
  static Vec addSub(Vec a, Vec b) {
    const Vec difference = a - b, sum = a + b;
    return __builtin_shufflevector(difference, sum, 0, 3);
  }
  // A 1 x 1 block of complex values is its own transpose.
  static void transpose(Vec*) {}
};

// i d, as 0 - Im d and 0 + Re d: the same operations in every policy.
template <class P>
inline typename P::Vec timesI(typename P::Vec d) {
  const typename P::Vec zero = {};
  return P::addSub(zero, P::swapParts(d));
}

// a * w (forward) or a * conj(w) (inverse) for the real and imaginary parts
// of w, each repeated across its lane (re re, im im); the inverse passes the
// imaginary parts negated, so both directions are one addSub.
template <class V>
inline typename V::Vec twiddle(typename V::Vec a, typename V::Vec wRe, typename V::Vec wIm) {
  return V::addSub(a * wRe, V::swapParts(a) * wIm);
}

// x + sigma i d and x - sigma i d, sigma = +1 forward and -1 inverse.
template <class P, bool Inverse>
inline void plusMinusI(typename P::Vec x, typename P::Vec d, typename P::Vec& plus,
                       typename P::Vec& minus) {
  const typename P::Vec t = timesI<P>(d);
  plus = Inverse ? x - t : x + t;
  minus = Inverse ? x + t : x - t;
}

// The 8-point transform out[t] = sum_c a[c] exp(sigma 2 pi i c t / 8), as
// two 4-point transforms of the even and odd c and one radix-2 step.
template <class P, bool Inverse>
inline void dft8(const typename P::Vec* a, typename P::Vec* out) {
  using Vec = typename P::Vec;
  const Vec e0 = a[0] + a[4], e1 = a[0] - a[4], e2 = a[2] + a[6], e3 = a[2] - a[6];
  const Vec o0 = a[1] + a[5], o1 = a[1] - a[5], o2 = a[3] + a[7], o3 = a[3] - a[7];
  Vec even1, even3, odd1, odd3;
  plusMinusI<P, Inverse>(e1, e3, even1, even3);
  plusMinusI<P, Inverse>(o1, o3, odd1, odd3);
  const Vec even0 = e0 + e2, even2 = e0 - e2, odd0 = o0 + o2, odd2 = o0 - o2;
  out[0] = even0 + odd0;
  out[4] = even0 - odd0;
  plusMinusI<P, Inverse>(even2, odd2, out[2], out[6]);
  // exp(sigma i pi/4) odd1 and -exp(sigma 3 i pi/4) odd3, i.e. both times
  // (1 +- sigma i) / sqrt 2.
  const Vec turn1 = timesI<P>(odd1), turn3 = timesI<P>(odd3);
  const Vec r1 = (Inverse ? odd1 - turn1 : odd1 + turn1) * kHalfSqrt2;
  const Vec r3 = (Inverse ? odd3 + turn3 : odd3 - turn3) * kHalfSqrt2;
  out[1] = even1 + r1;
  out[5] = even1 - r1;
  out[3] = even3 - r3;
  out[7] = even3 + r3;
}

// Twiddles of one j (V::kWidth lanes) split into repeated real and imaginary
// parts, the imaginary ones negated for the inverse.
template <class V>
struct Twiddles {
  typename V::Vec re[7], im[7];
};

template <class V, bool Inverse>
inline void splitTwiddle(typename V::Vec w, Twiddles<V>& out, std::size_t q) {
  out.re[q] = V::dupReal(w);
  out.im[q] = Inverse ? -V::dupImag(w) : V::dupImag(w);
}

// One radix-8 butterfly group on the eighths p[0], p[m], ..., p[7m] of a
// block, at V::kWidth consecutive indices j. After bit reversal, eighth r
// holds the sub-transform of residue rev3(r) mod 8; w holds the twiddles
// exp(2 pi i q j / len) of residues q = 1 ... 7 at index q - 1.
template <class V, bool Inverse>
inline void butterfly8(Complex* p, std::size_t m, const Twiddles<V>& w) {
  using Vec = typename V::Vec;
  Vec a[8], out[8];
  a[0] = V::load(p);
  a[4] = twiddle<V>(V::load(p + m), w.re[3], w.im[3]);
  a[2] = twiddle<V>(V::load(p + 2 * m), w.re[1], w.im[1]);
  a[6] = twiddle<V>(V::load(p + 3 * m), w.re[5], w.im[5]);
  a[1] = twiddle<V>(V::load(p + 4 * m), w.re[0], w.im[0]);
  a[5] = twiddle<V>(V::load(p + 5 * m), w.re[4], w.im[4]);
  a[3] = twiddle<V>(V::load(p + 6 * m), w.re[2], w.im[2]);
  a[7] = twiddle<V>(V::load(p + 7 * m), w.re[6], w.im[6]);
  dft8<V, Inverse>(a, out);
  for (std::size_t t = 0; t < 8; ++t) V::store(p + t * m, out[t]);
}

// Radix-8 stage of block length len = 2^level on every block in
// data[0, count), twiddles from the stage's table. Each j's twiddles are
// loaded once for all blocks.
template <class V, bool Inverse>
void radix8TabulatedStage(Complex* data, std::size_t count, unsigned level) {
  const std::size_t len = std::size_t{1} << level;
  const std::size_t m = len / 8;
  const Value* table = radix8Twiddles(level);
  for (std::size_t j = 0; j < m; j += V::kWidth) {
    Twiddles<V> w;
    for (std::size_t q = 0; q < 7; ++q) splitTwiddle<V, Inverse>(V::load(table + q * m + j), w, q);
    for (std::size_t s = 0; s < count; s += len) butterfly8<V, Inverse>(data + s + j, m, w);
  }
}

// The same for a stage wider than the tables: twiddle q of index
// j = j0 + t is exp(2 pi i q j0 / len) exp(2 pi i q t / len), a coarse and a
// fine root each from the tables (so its error does not grow with q),
// computed for a chunk of t in plain arrays that vectorise and stored
// already split as the butterflies take them; the chunk serves every block
// before the next is computed.
template <class V, bool Inverse>
void radix8ComputedStage(Complex* data, std::size_t count, unsigned level) {
  const std::size_t len = std::size_t{1} << level;
  const std::size_t m = len / 8;
  const double sign = Inverse ? -1.0 : 1.0;
  alignas(64) double fineRe[7][kChunk], fineIm[7][kChunk];
  for (std::size_t q = 0; q < 7; ++q) {
    for (std::size_t t = 0; t < kChunk; ++t) {
      const Value fine = rootOfUnity((q + 1) * t, level);
      fineRe[q][t] = fine.re;
      fineIm[q][t] = sign * fine.im;
    }
  }
  alignas(64) double re[7][2 * kChunk], im[7][2 * kChunk];
  for (std::size_t j0 = 0; j0 < m; j0 += kChunk) {
    for (std::size_t q = 0; q < 7; ++q) {
      const Value coarse = rootOfUnity((q + 1) * j0, level);
      const double coarseIm = sign * coarse.im;
      for (std::size_t t = 0; t < kChunk; ++t) {
        re[q][2 * t] = re[q][2 * t + 1] = coarse.re * fineRe[q][t] - coarseIm * fineIm[q][t];
        im[q][2 * t] = im[q][2 * t + 1] = coarse.re * fineIm[q][t] + coarseIm * fineRe[q][t];
      }
    }
    for (std::size_t s = 0; s < count; s += len) {
      Complex* block = data + s + j0;
      for (std::size_t t = 0; t < kChunk; t += V::kWidth) {
        Twiddles<V> w;
        for (std::size_t q = 0; q < 7; ++q) {
          w.re[q] = V::load(&re[q][2 * t]);
          w.im[q] = V::load(&im[q][2 * t]);
        }
        butterfly8<V, Inverse>(block + t, m, w);
      }
    }
  }
}

template <class V, bool Inverse>
void radix8Stage(Complex* data, std::size_t count, unsigned level) {
  if (level <= kLastTabulatedLevel) {
    radix8TabulatedStage<V, Inverse>(data, count, level);
  } else {
    radix8ComputedStage<V, Inverse>(data, count, level);
  }
}

// The first stage of the transform on one group of Radix = 2, 4 or 8
// consecutive elements after the permutation (no twiddles: every
// sub-transform has one point), for P::kWidth groups at once, one per lane.
// x[u] holds the groups' elements u and is overwritten by their results.
template <class P, unsigned Radix, bool Inverse>
inline void firstGroup(typename P::Vec* x) {
  using Vec = typename P::Vec;
  if (Radix == 2) {
    const Vec x0 = x[0], x1 = x[1];
    x[0] = x0 + x1;
    x[1] = x0 - x1;
  } else if (Radix == 4) {
    // Positions 0, 1, 2, 3 hold residues 0, 2, 1, 3.
    const Vec b0 = x[0] + x[1], b1 = x[0] - x[1], c0 = x[2] + x[3];
    plusMinusI<P, Inverse>(b1, x[2] - x[3], x[1], x[3]);
    x[0] = b0 + c0;
    x[2] = b0 - c0;
  } else if (Radix == 8) {
    // Position r holds residue rev3(r).
    const Vec a[8] = {x[0], x[4], x[2], x[6], x[1], x[5], x[3], x[7]};
    dft8<P, Inverse>(a, x);
  }
}

template <unsigned Radix, bool Inverse>
void firstPass(Complex* data, std::size_t count) {
  for (std::size_t s = 0; s < count; s += Radix) {
    One::Vec x[Radix];
    for (std::size_t u = 0; u < Radix; ++u) x[u] = One::load(data + s + u);
    firstGroup<One, Radix, Inverse>(x);
    for (std::size_t u = 0; u < Radix; ++u) One::store(data + s + u, x[u]);
  }
}

// Copies a side x side tile whose rows are `stride` apart into `buffer`
// transposed: buffer[lo * side + hi] = tile[hi * stride + lo].
template <class P>
inline void copyTransposed(const Complex* tile, std::size_t stride, Complex* buffer,
                           std::size_t side) {
  constexpr std::size_t w = P::kWidth;
  for (std::size_t hi = 0; hi < side; hi += w) {
    for (std::size_t lo = 0; lo < side; lo += w) {
      typename P::Vec block[w];
      for (std::size_t r = 0; r < w; ++r) block[r] = P::load(tile + (hi + r) * stride + lo);
      P::transpose(block);
      for (std::size_t r = 0; r < w; ++r) P::store(buffer + (lo + r) * side + hi, block[r]);
    }
  }
}

// One row of a destination tile of the bit reversal from one row of a
// transposed buffer: row[t] = source[reversed[t]] for t < side, with the
// first stage applied on the way in groups of Radix when Radix > 1 (which
// saves a pass over the data). Since reversed[t + side / w] =
// reversed[t] + 1 for w = 2, one load fetches an element of a group in the
// first half and its partner in the second half; after the group's
// arithmetic, transposing pairs of results gives whole vectors again.
template <class P, unsigned Radix, bool Inverse>
inline void writeReversedRow(Complex* row, const Complex* source, const std::size_t* reversed,
                             std::size_t side) {
  constexpr std::size_t w = P::kWidth;
  constexpr std::size_t group = Radix < w ? w : Radix;
  const std::size_t part = side / w;
  for (std::size_t t = 0; t < part; t += group) {
    typename P::Vec x[group];
    for (std::size_t u = 0; u < group; ++u) x[u] = P::load(source + reversed[t + u]);
    if (Radix > 1) firstGroup<P, Radix, Inverse>(x);
    for (std::size_t u = 0; u < group; u += w) {
      P::transpose(x + u);
      for (std::size_t k = 0; k < w; ++k) P::store(row + t + u + k * part, x[u + k]);
    }
  }
}

// Bit-reversal permutation in 2^k x 2^k tiles through stack buffers: index
// (hi, mid, lo) moves to (rev lo, rev mid, rev hi), so each tile pairs with
// one other tile, and both are read and written row by row. With Radix > 1
// it does the first stage as well. P is the kernel's policy when the tiles
// hold at least two groups per row, else One.
template <class P, unsigned Radix, bool Inverse>
void bitReverse(Complex* data, unsigned bits) {
  const unsigned tileBits = bits / 2 < kTileBits ? bits / 2 : kTileBits;
  const unsigned midBits = bits - 2 * tileBits;
  const std::size_t side = std::size_t{1} << tileBits;
  const std::size_t rowStride = std::size_t{1} << (tileBits + midBits);  // step of hi
  std::size_t reversed[std::size_t{1} << kTileBits];
  for (std::size_t i = 0; i < side; ++i) {
    std::size_t r = 0;
    for (unsigned b = 0; b < tileBits; ++b) r |= ((i >> b) & 1) << (tileBits - 1 - b);
    reversed[i] = r;
  }
  alignas(64) Value bufferA[std::size_t{1} << (2 * kTileBits)];
  alignas(64) Value bufferB[std::size_t{1} << (2 * kTileBits)];
  Complex* copyA = reinterpret_cast<Complex*>(bufferA);
  Complex* copyB = reinterpret_cast<Complex*>(bufferB);
  const std::size_t midCount = std::size_t{1} << midBits;
  for (std::size_t mid = 0; mid < midCount; ++mid) {
    std::size_t revMid = 0;
    for (unsigned b = 0; b < midBits; ++b) revMid |= ((mid >> b) & 1) << (midBits - 1 - b);
    if (revMid < mid) continue;
    Complex* tileA = data + (mid << tileBits);
    Complex* tileB = data + (revMid << tileBits);
    copyTransposed<P>(tileA, rowStride, copyA, side);
    // Row reversed[lo] of one tile comes from column lo of its partner.
    if (revMid != mid) {
      copyTransposed<P>(tileB, rowStride, copyB, side);
      for (std::size_t lo = 0; lo < side; ++lo) {
        writeReversedRow<P, Radix, Inverse>(tileA + reversed[lo] * rowStride, copyB + lo * side,
                                            reversed, side);
      }
    }
    for (std::size_t lo = 0; lo < side; ++lo) {
      writeReversedRow<P, Radix, Inverse>(tileB + reversed[lo] * rowStride, copyA + lo * side,
                                          reversed, side);
    }
  }
}

template <class V, unsigned Radix, bool Inverse>
void bitReverseWithStage(Complex* data, unsigned bits) {
  const std::size_t side = std::size_t{1} << (bits / 2 < kTileBits ? bits / 2 : kTileBits);
  if (side >= 2 * V::kWidth * (Radix < 2 ? 2 : Radix)) {
    bitReverse<V, Radix, Inverse>(data, bits);
  } else {
    bitReverse<One, Radix, Inverse>(data, bits);
  }
}

// The permutation and the first stage of 1, 2 or 3 levels, together where
// the tiles are wide enough for the stage's groups.
template <class V, bool Inverse>
void permuteAndFirstStage(Complex* data, std::size_t n, unsigned bits, unsigned firstLevels) {
  if (bits < 2) {
    firstPass<2, Inverse>(data, n);  // two points: nothing to permute
    return;
  }
  const std::size_t side = std::size_t{1} << (bits / 2 < kTileBits ? bits / 2 : kTileBits);
  if (side < (std::size_t{1} << firstLevels)) {
    bitReverseWithStage<V, 1, Inverse>(data, bits);
    if (firstLevels == 1) {
      firstPass<2, Inverse>(data, n);
    } else if (firstLevels == 2) {
      firstPass<4, Inverse>(data, n);
    } else {
      firstPass<8, Inverse>(data, n);
    }
  } else if (firstLevels == 1) {
    bitReverseWithStage<V, 2, Inverse>(data, bits);
  } else if (firstLevels == 2) {
    bitReverseWithStage<V, 4, Inverse>(data, bits);
  } else {
    bitReverseWithStage<V, 8, Inverse>(data, bits);
  }
}

// 2^bits points: a first stage of 1, 2 or 3 levels so that radix-8 stages
// do the rest, at block lengths 2^level for level = first + 3, first + 6, ...
template <class V, bool Inverse>
void transform(Complex* data, std::size_t n) {
  const unsigned bits = static_cast<unsigned>(__builtin_ctzll(n));
  const unsigned firstLevels = bits % 3 == 0 ? 3 : bits % 3;
  permuteAndFirstStage<V, Inverse>(data, n, bits, firstLevels);
  if (bits <= firstLevels) return;

  // The widest stage levels that fit the L1 and L2 blocks.
  unsigned baseLevel = firstLevels, superLevel = firstLevels;
  for (unsigned level = firstLevels + 3; level <= bits; level += 3) {
    if (level <= kBaseLevel) baseLevel = level;
    if (level <= kLastTabulatedLevel) superLevel = level;
  }
  const std::size_t baseSize = std::size_t{1} << baseLevel;
  const std::size_t superSize = std::size_t{1} << superLevel;
  for (std::size_t s = 0; s < n; s += superSize) {
    for (std::size_t b = s; b < s + superSize; b += baseSize) {
      for (unsigned level = firstLevels + 3; level <= baseLevel; level += 3) {
        radix8Stage<V, Inverse>(data + b, baseSize, level);
      }
    }
    for (unsigned level = baseLevel + 3; level <= superLevel; level += 3) {
      radix8Stage<V, Inverse>(data + s, superSize, level);
    }
  }
  for (unsigned level = superLevel + 3; level <= bits; level += 3) {
    radix8Stage<V, Inverse>(data, n, level);
  }
}

}  // namespace
}  // namespace sorvanti::detail
