// The transform kernel behind fft_core, written once over a vector policy V
// (V::Vec holds V::kWidth complex values) and compiled for each instruction
// set the dispatcher offers. An in-place decimation-in-time FFT: a bit-reversal
// permutation that also does the first radix-2, -4, -8 or -16 stage, then
// radix-8 stages, so that a transform of 2^b points reads and writes its data
// about b / 3 + 1 times instead of b times. Up to 2^kScratchLevel points it
// runs in aligned stack space instead (see transformInScratch).
//
// Accuracy: every twiddle factor comes from a table whose entries were each
// computed from a sine and cosine (levels up to kLastTabulatedLevel), or for
// the widest stages is the product of a coarse and a fine root from tables,
// so its error stays at a few units of rounding whatever N is.
//
// Memory: no heap. The tables (spectral_detail.h) are built once per process
// in static storage; a call itself needs at most about 33 KiB of stack.
//
// Locality: the first stages run on blocks of at most 2^kBaseLevel elements
// that stay in the L1 cache, the next ones on super-blocks of at most
// 2^kLastTabulatedLevel elements that stay in L2, and only the stages above
// sweep the whole vector. Vectors 16 bytes off the wide policy's alignment
// pair their lanes differently (stageRange), so that no access splits a
// cache line.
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

constexpr unsigned kBaseLevel = 10;  // elements per L1 block: 2^10 (16 KiB)
constexpr std::size_t kChunk = 32;   // twiddles computed at a time for untabulated stages
constexpr unsigned kTileBits = 5;    // bit-reversal tiles of 32 x 32
constexpr double kHalfSqrt2 = 0.7071067811865476;  // cos(pi/4)

// One complex value as a 128-bit vector: the default kernel's policy, and
// the first stage's wherever its groups are too small for a wider one.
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
  // The real part's sign flipped (an exact negation, -0 for +0).
  static Vec negateReal(Vec v) {
    typedef long long Bits __attribute__((vector_size(16)));
    const Bits sign = {static_cast<long long>(0x8000000000000000ull), 0};
    return reinterpret_cast<Vec>(reinterpret_cast<Bits>(v) ^ sign);
  }
  // A 1 x 1 block of complex values is its own transpose.
  static void transpose(Vec*) {}
  // Lane 0 from p0 (there is no lane 1).
  static Vec loadPair(const void* p0, const void*) { return load(p0); }
  static void storePair(void* p0, void*, Vec v) { store(p0, v); }
};

// i d = (-Im d, Re d): a swap and a sign flip, no arithmetic.
template <class P>
inline typename P::Vec timesI(typename P::Vec d) {
  return P::negateReal(P::swapParts(d));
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

// The 8-point transforms out[k][t] = sum_c a[k][c] exp(sigma 2 pi i c t / 8)
// of Count independent sets, each as two 4-point transforms of the even and
// odd c and one radix-2 step, the sets' operations interleaved: one
// transform's chain of dependent additions alone leaves the processor idle.
template <class P, bool Inverse, int Count>
inline void dft8(const typename P::Vec (*a)[8], typename P::Vec (*out)[8]) {
  using Vec = typename P::Vec;
  Vec e0[Count], e1[Count], e2[Count], e3[Count], o0[Count], o1[Count], o2[Count], o3[Count];
  for (int k = 0; k < Count; ++k) {
    e0[k] = a[k][0] + a[k][4];
    e1[k] = a[k][0] - a[k][4];
    e2[k] = a[k][2] + a[k][6];
    e3[k] = a[k][2] - a[k][6];
    o0[k] = a[k][1] + a[k][5];
    o1[k] = a[k][1] - a[k][5];
    o2[k] = a[k][3] + a[k][7];
    o3[k] = a[k][3] - a[k][7];
  }
  Vec even1[Count], even3[Count], odd1[Count], odd3[Count];
  for (int k = 0; k < Count; ++k) {
    plusMinusI<P, Inverse>(e1[k], e3[k], even1[k], even3[k]);
    plusMinusI<P, Inverse>(o1[k], o3[k], odd1[k], odd3[k]);
  }
  for (int k = 0; k < Count; ++k) {
    const Vec even0 = e0[k] + e2[k], even2 = e0[k] - e2[k];
    const Vec odd0 = o0[k] + o2[k], odd2 = o0[k] - o2[k];
    out[k][0] = even0 + odd0;
    out[k][4] = even0 - odd0;
    plusMinusI<P, Inverse>(even2, odd2, out[k][2], out[k][6]);
  }
  // exp(sigma i pi/4) odd1 and -exp(sigma 3 i pi/4) odd3, i.e. both times
  // (1 +- sigma i) / sqrt 2.
  for (int k = 0; k < Count; ++k) {
    const Vec turn1 = timesI<P>(odd1[k]), turn3 = timesI<P>(odd3[k]);
    const Vec r1 = (Inverse ? odd1[k] - turn1 : odd1[k] + turn1) * kHalfSqrt2;
    const Vec r3 = (Inverse ? odd3[k] + turn3 : odd3[k] - turn3) * kHalfSqrt2;
    out[k][1] = even1[k] + r1;
    out[k][5] = even1[k] - r1;
    out[k][3] = even3[k] - r3;
    out[k][7] = even3[k] + r3;
  }
}

// x times the constant c + sigma i s (c, s the forward root's parts).
template <class P, bool Inverse>
inline typename P::Vec timesConstant(typename P::Vec x, double c, double s) {
  return P::addSub(x * c, P::swapParts(x) * (Inverse ? -s : s));
}

// The 4-point transform of x0 ... x3 (stride 1 in out).
template <class P, bool Inverse>
inline void dft4(typename P::Vec x0, typename P::Vec x1, typename P::Vec x2, typename P::Vec x3,
                 typename P::Vec* out) {
  const typename P::Vec b0 = x0 + x2, b1 = x0 - x2, c0 = x1 + x3;
  out[0] = b0 + c0;
  out[2] = b0 - c0;
  plusMinusI<P, Inverse>(b1, x1 - x3, out[1], out[3]);
}

// The 16-point transforms out[k][t] = sum_c a[k][c] exp(sigma 2 pi i c t / 16)
// of Count sets (interleaved like dft8's), each as four 4-point transforms
// of the residues c mod 4, twiddles exp(sigma 2 pi i c1 t1 / 16) and four
// more 4-point transforms.
template <class P, bool Inverse, int Count>
inline void dft16(const typename P::Vec (*a)[16], typename P::Vec (*out)[16]) {
  using Vec = typename P::Vec;
  constexpr double kCos = 0.9238795325112867;  // cos(pi/8)
  constexpr double kSin = 0.3826834323650898;  // sin(pi/8)
  Vec b[Count][4][4];
  for (int c1 = 0; c1 < 4; ++c1) {
    for (int k = 0; k < Count; ++k) {
      dft4<P, Inverse>(a[k][c1], a[k][c1 + 4], a[k][c1 + 8], a[k][c1 + 12], b[k][c1]);
    }
  }
  auto eighth = [](Vec x) {  // x exp(sigma i pi/4)
    const Vec t = timesI<P>(x);
    return (Inverse ? x - t : x + t) * kHalfSqrt2;
  };
  auto threeEighths = [](Vec x) {  // x exp(sigma 3 i pi/4)
    const Vec t = timesI<P>(x);
    return (Inverse ? -t - x : t - x) * kHalfSqrt2;
  };
  for (int k = 0; k < Count; ++k) {
    b[k][1][1] = timesConstant<P, Inverse>(b[k][1][1], kCos, kSin);
    b[k][1][2] = eighth(b[k][1][2]);
    b[k][1][3] = timesConstant<P, Inverse>(b[k][1][3], kSin, kCos);
    b[k][2][1] = eighth(b[k][2][1]);
    b[k][2][2] = Inverse ? -timesI<P>(b[k][2][2]) : timesI<P>(b[k][2][2]);
    b[k][2][3] = threeEighths(b[k][2][3]);
    b[k][3][1] = timesConstant<P, Inverse>(b[k][3][1], kSin, kCos);
    b[k][3][2] = threeEighths(b[k][3][2]);
    b[k][3][3] = timesConstant<P, Inverse>(b[k][3][3], -kCos, -kSin);
  }
  for (int t1 = 0; t1 < 4; ++t1) {
    for (int k = 0; k < Count; ++k) {
      Vec column[4];
      dft4<P, Inverse>(b[k][0][t1], b[k][1][t1], b[k][2][t1], b[k][3][t1], column);
      for (int t2 = 0; t2 < 4; ++t2) out[k][t1 + 4 * t2] = column[t2];
    }
  }
}

// Twiddles of one j (V::kWidth lanes) split into repeated real and imaginary
// parts, the imaginary ones negated for the inverse.
template <class V>
struct Twiddles {
  typename V::Vec re[7], im[7];
};

// Where the lanes of a butterfly's operands lie: next to each other, or (for
// a vector shifted by one element off the wide alignment) the first and the
// last index j of each eighth, `gap` elements apart.
// The results go to the same place in `output` as the operands had in
// `input`: in place when the two are the same, into another vector for the
// last stage of a transform done in scratch space.
template <class V>
struct Adjacent {
  const Complex* input;
  Complex* output;
  typename V::Vec load(const Complex* p) const { return V::load(p); }
  void store(const Complex* p, typename V::Vec v) const { V::store(output + (p - input), v); }
};
template <class V>
struct Apart {
  std::size_t gap;
  const Complex* input;
  Complex* output;
  typename V::Vec load(const Complex* p) const { return V::loadPair(p, p + gap); }
  void store(const Complex* p, typename V::Vec v) const {
    Complex* to = output + (p - input);
    V::storePair(to, to + gap, v);
  }
};

// Count radix-8 butterfly groups, each on the eighths p[k][0], p[k][m], ...,
// p[k][7m] of a block at V::kWidth indices j, with the twiddles w[k]
// (exp(2 pi i q j / len) of residues q = 1 ... 7 at index q - 1). After bit
// reversal, eighth r holds the sub-transform of residue rev3(r) mod 8.
template <class V, bool Inverse, int Count, class Access>
inline void butterflies8(Complex* const* p, std::size_t m, const Twiddles<V>* const* w,
                         Access access) {
  using Vec = typename V::Vec;
  static constexpr int kResidue[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // rev3(r)
  Vec a[Count][8], out[Count][8];
  for (int k = 0; k < Count; ++k) a[k][0] = access.load(p[k]);
  for (int r = 1; r < 8; ++r) {
    const int c = kResidue[r];
    for (int k = 0; k < Count; ++k) {
      a[k][c] = twiddle<V>(access.load(p[k] + r * m), w[k]->re[c - 1], w[k]->im[c - 1]);
    }
  }
  dft8<V, Inverse, Count>(a, out);
  for (int t = 0; t < 8; ++t) {
    for (int k = 0; k < Count; ++k) access.store(p[k] + t * m, out[k][t]);
  }
}
template <class V, bool Inverse, class Access>
inline void butterfly8(Complex* p, std::size_t m, const Twiddles<V>& w, Access access) {
  Complex* const blocks[1] = {p};
  const Twiddles<V>* const twiddles[1] = {&w};
  butterflies8<V, Inverse, 1>(blocks, m, twiddles, access);
}
template <class V, bool Inverse, class Access>
inline void butterflyPair8(Complex* p, Complex* q, std::size_t m, const Twiddles<V>& wp,
                           const Twiddles<V>& wq, Access access) {
  Complex* const blocks[2] = {p, q};
  const Twiddles<V>* const twiddles[2] = {&wp, &wq};
  butterflies8<V, Inverse, 2>(blocks, m, twiddles, access);
}

// A vector of twiddles as the butterflies take them.
template <class V, bool Inverse>
inline void splitTwiddle(typename V::Vec w, Twiddles<V>& out, std::size_t q) {
  out.re[q] = V::dupReal(w);
  out.im[q] = Inverse ? -V::dupImag(w) : V::dupImag(w);
}

// The twiddles of indices j, j + 1 (j - parity even) from the records of
// radix8Twiddles: record (j - parity) / 2 holds, for each residue q, both
// indices' complex values. A one-lane policy takes its index's half. Compact
// records halve what a single-block stage streams from the cache; the
// repeating of the parts happens in registers.
template <class V, bool Inverse>
inline Twiddles<V> loadTwiddles(const double* records, unsigned parity, std::size_t j) {
  const std::size_t index = j - parity;
  const double* record =
      records + (index / 2) * kTwiddleRecord + (V::kWidth == 1 ? 2 * (index % 2) : 0);
  Twiddles<V> w;
  for (std::size_t q = 0; q < 7; ++q) splitTwiddle<V, Inverse>(V::load(record + 4 * q), w, q);
  return w;
}

// The twiddles of j = 0 (all 1) and of j = m - 1, the first lane of the last
// record of parity 1, as the two lanes of the ends of a shifted vector.
template <class V, bool Inverse>
inline Twiddles<V> loadEndTwiddles(const double* lastRecord) {
  static constexpr double kOne[2] = {1.0, 0.0};
  Twiddles<V> w;
  for (std::size_t q = 0; q < 7; ++q)
    splitTwiddle<V, Inverse>(V::loadPair(kOne, lastRecord + 4 * q), w, q);
  return w;
}

// Every block of one stage for j0 <= j < j1, twiddles from records of the
// given parity that start at j0. `shifted` (parity 1): data lies one element
// off the wide alignment, so the lanes pair j, j + 1 for odd j (both
// aligned); the ends j = 0 and m - 1 of each eighth make one more butterfly
// (stageEnds). Within an L1 block each j's twiddles serve all blocks; beyond,
// each block's eighths are swept in turn, eight streams in memory order, and
// the twiddles come from one stream of records.
template <class V, bool Inverse>
inline void stageRange(Complex* data, std::size_t count, std::size_t len, const double* records,
                       std::size_t j0, std::size_t j1, bool shifted, Complex* output) {
  const std::size_t m = len / 8;
  const unsigned parity = shifted ? 1 : 0;
  // The last pair of a shifted vector ends at m - 2.
  const std::size_t end = shifted && j1 + 1 >= m ? m - 1 : j1;
  const Adjacent<V> access{data, output};
  constexpr std::size_t w = V::kWidth;
  // Butterflies go in pairs: of two blocks with one j's twiddles, or of two
  // j in one block.
  if (count <= (std::size_t{1} << kBaseLevel) && count >= 2 * len) {
    for (std::size_t j = j0 + parity; j < end; j += w) {
      const Twiddles<V> tw = loadTwiddles<V, Inverse>(records, parity, j - j0);
      for (std::size_t s = 0; s < count; s += 2 * len) {
        butterflyPair8<V, Inverse>(data + s + j, data + s + len + j, m, tw, tw, access);
      }
    }
    return;
  }
  for (std::size_t s = 0; s < count; s += len) {
    std::size_t j = j0 + parity;
    for (; j + w < end; j += 2 * w) {
      butterflyPair8<V, Inverse>(data + s + j, data + s + j + w, m,
                                 loadTwiddles<V, Inverse>(records, parity, j - j0),
                                 loadTwiddles<V, Inverse>(records, parity, j + w - j0), access);
    }
    for (; j < end; j += w) {
      butterfly8<V, Inverse>(data + s + j, m, loadTwiddles<V, Inverse>(records, parity, j - j0),
                             access);
    }
  }
}
template <class V, bool Inverse>
inline void stageEnds(Complex* data, std::size_t count, std::size_t len, const Twiddles<V>& ends,
                      Complex* output) {
  const std::size_t m = len / 8;
  for (std::size_t s = 0; s < count; s += len) {
    butterfly8<V, Inverse>(data + s, m, ends, Apart<V>{m - 1, data, output});
  }
}

// Radix-8 stage of block length len = 2^level on every block in
// data[0, count), twiddles from the stage's table.
template <class V, bool Inverse>
void radix8TabulatedStage(Complex* data, std::size_t count, unsigned level, bool shifted,
                          Complex* output) {
  const std::size_t len = std::size_t{1} << level;
  const std::size_t m = len / 8;
  const double* records = radix8Twiddles(level, shifted ? 1 : 0);
  stageRange<V, Inverse>(data, count, len, records, 0, m, shifted, output);
  if (shifted) {
    stageEnds<V, Inverse>(data, count, len,
                          loadEndTwiddles<V, Inverse>(records + (m / 2 - 1) * kTwiddleRecord),
                          output);
  }
}

// The same for a stage wider than the tables: twiddle q of index
// j = j0 + t is exp(2 pi i q j0 / len) exp(2 pi i q t / len), a coarse and a
// fine root each from the tables (so its error does not grow with q),
// computed for a chunk of t in plain arrays that vectorise and laid out as
// the tables' records; the chunk serves every block before the next is
// computed. A shifted vector's last pair of a chunk reaches the next chunk's
// first index, which takes the next coarse root, as every index j0 does.
template <class V, bool Inverse>
void radix8ComputedStage(Complex* data, std::size_t count, unsigned level, bool shifted,
                         Complex* output) {
  const std::size_t len = std::size_t{1} << level;
  const std::size_t m = len / 8;
  const unsigned parity = shifted ? 1 : 0;
  alignas(64) double fine[14][kChunk];
  for (std::size_t q = 0; q < 7; ++q) {
    for (std::size_t t = 0; t < kChunk; ++t) {
      const Value root = rootOfUnity((q + 1) * t, level);
      fine[2 * q][t] = root.re;
      fine[2 * q + 1][t] = root.im;
    }
  }
  alignas(64) double parts[14][kChunk + 1];  // real, imaginary parts of j0 + t
  alignas(64) double records[kChunk / 2 * kTwiddleRecord];
  double lastRecord[kTwiddleRecord];
  for (std::size_t j0 = 0; j0 < m; j0 += kChunk) {
    for (std::size_t q = 0; q < 7; ++q) {
      const Value coarse = rootOfUnity((q + 1) * j0, level);
      double* re = parts[2 * q];
      double* im = parts[2 * q + 1];
      for (std::size_t t = 0; t < kChunk; ++t) {
        re[t] = coarse.re * fine[2 * q][t] - coarse.im * fine[2 * q + 1][t];
        im[t] = coarse.re * fine[2 * q + 1][t] + coarse.im * fine[2 * q][t];
      }
      if (shifted) {
        const Value next = times(rootOfUnity((q + 1) * (j0 + kChunk), level),
                                 Value{fine[2 * q][0], fine[2 * q + 1][0]});
        re[kChunk] = next.re;
        im[kChunk] = next.im;
      }
    }
    for (std::size_t r = 0; r < kChunk / 2; ++r) {
      double* record = records + r * kTwiddleRecord;
      for (std::size_t q = 0; q < 7; ++q) {
        const std::size_t t = 2 * r + parity;
        double* slot = record + 4 * q;
        slot[0] = parts[2 * q][t];
        slot[1] = parts[2 * q + 1][t];
        slot[2] = parts[2 * q][t + 1];
        slot[3] = parts[2 * q + 1][t + 1];
      }
    }
    if (shifted && j0 + kChunk == m) {
      std::memcpy(lastRecord, records + (kChunk / 2 - 1) * kTwiddleRecord, sizeof lastRecord);
    }
    stageRange<V, Inverse>(data, count, len, records, j0, j0 + kChunk, shifted, output);
  }
  if (shifted) {
    stageEnds<V, Inverse>(data, count, len, loadEndTwiddles<V, Inverse>(lastRecord), output);
  }
}

template <class V, bool Inverse>
void radix8Stage(Complex* data, std::size_t count, unsigned level, bool shifted, Complex* output) {
  if (level <= kLastTabulatedLevel) {
    radix8TabulatedStage<V, Inverse>(data, count, level, shifted, output);
  } else {
    radix8ComputedStage<V, Inverse>(data, count, level, shifted, output);
  }
}

// The first stage of the transform on groups of Radix = 2, 4, 8 or 16
// consecutive elements after the permutation (no twiddles: every
// sub-transform has one point), for P::kWidth groups at once, one per lane,
// and Count such sets interleaved. x[k][u] holds set k's elements u and is
// overwritten by their results; Group >= Radix is the row length of x.
template <class P, unsigned Radix, bool Inverse, int Count, std::size_t Group>
inline void firstGroups(typename P::Vec (*x)[Group]) {
  using Vec = typename P::Vec;
  if (Radix == 2) {
    for (int k = 0; k < Count; ++k) {
      const Vec x0 = x[k][0], x1 = x[k][1];
      x[k][0] = x0 + x1;
      x[k][1] = x0 - x1;
    }
  } else if (Radix == 4) {
    // Positions 0, 1, 2, 3 hold residues 0, 2, 1, 3.
    for (int k = 0; k < Count; ++k) {
      const Vec b0 = x[k][0] + x[k][1], b1 = x[k][0] - x[k][1], c0 = x[k][2] + x[k][3];
      plusMinusI<P, Inverse>(b1, x[k][2] - x[k][3], x[k][1], x[k][3]);
      x[k][0] = b0 + c0;
      x[k][2] = b0 - c0;
    }
  } else if (Radix == 8) {
    // Position r holds residue rev3(r).
    Vec a[Count][8], result[Count][8];
    for (int k = 0; k < Count; ++k) {
      for (int r = 0; r < 8; ++r) a[k][r] = x[k][(r & 1) * 4 + (r & 2) + (r >> 2)];
    }
    dft8<P, Inverse, Count>(a, result);
    for (int k = 0; k < Count; ++k) {
      for (int t = 0; t < 8; ++t) x[k][t] = result[k][t];
    }
  } else if (Radix == 16) {
    // Position r holds residue rev4(r).
    Vec a[Count][16], result[Count][16];
    for (int k = 0; k < Count; ++k) {
      for (int r = 0; r < 16; ++r) {
        a[k][r] = x[k][(r & 1) * 8 + (r & 2) * 2 + ((r >> 2) & 1) * 2 + (r >> 3)];
      }
    }
    dft16<P, Inverse, Count>(a, result);
    for (int k = 0; k < Count; ++k) {
      for (int t = 0; t < 16; ++t) x[k][t] = result[k][t];
    }
  }
}

template <unsigned Radix, bool Inverse>
void firstPass(Complex* data, std::size_t count) {
  for (std::size_t s = 0; s < count; s += Radix) {
    One::Vec x[1][Radix];
    for (std::size_t u = 0; u < Radix; ++u) x[0][u] = One::load(data + s + u);
    firstGroups<One, Radix, Inverse, 1, Radix>(x);
    for (std::size_t u = 0; u < Radix; ++u) One::store(data + s + u, x[0][u]);
  }
}

// Copies a side x side tile whose rows are `stride` apart into `buffer`
// transposed: buffer[lo * side + hi] = tile[hi * stride + lo].
template <class P>
inline void copyTransposed(const Complex* tile, std::size_t stride, Complex* buffer,
                           std::size_t side) {
  // Lanes from rows hi and hi + 1: 16-byte loads, whatever the alignment.
  for (std::size_t hi = 0; hi < side; hi += P::kWidth) {
    const Complex* row = tile + hi * stride;
    const Complex* next = P::kWidth > 1 ? row + stride : row;
    for (std::size_t lo = 0; lo < side; ++lo) {
      P::store(buffer + lo * side + hi, P::loadPair(row + lo, next + lo));
    }
  }
}

// The results of Count sets of first-stage groups (x as firstGroups leaves
// it) back into whole vectors, element t + u + lane * part of row k for
// lane < P::kWidth: pairs of results transposed, then stored.
template <class P, int Count, std::size_t Group>
inline void storeGroups(typename P::Vec (*x)[Group], Complex* const* rows, std::size_t t,
                        std::size_t part) {
  constexpr std::size_t w = P::kWidth;
  for (int k = 0; k < Count; ++k) {
    for (std::size_t u = 0; u < Group; u += w) {
      P::transpose(x[k] + u);
      for (std::size_t lane = 0; lane < w; ++lane) {
        P::store(rows[k] + t + u + lane * part, x[k][u + lane]);
      }
    }
  }
}

// Rows of a destination tile of the bit reversal, each from one row of a
// transposed buffer: rows[k][t] = sources[k][reversed[t]] for t < side,
// with the first stage applied on the way in groups of Radix when Radix > 1
// (which saves a pass over the data). Since reversed[t + side / w] =
// reversed[t] + 1 for w = 2, one load fetches an element of a group in the
// first half and its partner in the second half; after the group's
// arithmetic, transposing pairs of results gives whole vectors again.
// kRowsAtOnce rows go together, their arithmetic interleaved: two for the
// small groups, one for radix 16, whose group alone fills the registers.
template <unsigned Radix>
constexpr int kRowsAtOnce = Radix == 16 ? 1 : 2;

template <class P, unsigned Radix, bool Inverse>
inline void writeReversedRows(Complex* const* rows, const Complex* const* sources,
                              const std::size_t* reversed, std::size_t side) {
  constexpr std::size_t w = P::kWidth;
  constexpr std::size_t group = Radix < w ? w : Radix;
  constexpr int count = kRowsAtOnce<Radix>;
  const std::size_t part = side / w;
  for (std::size_t t = 0; t < part; t += group) {
    typename P::Vec x[count][group];
    for (int k = 0; k < count; ++k) {
      for (std::size_t u = 0; u < group; ++u) x[k][u] = P::load(sources[k] + reversed[t + u]);
    }
    if (Radix > 1) firstGroups<P, Radix, Inverse, count, group>(x);
    storeGroups<P, count, group>(x, rows, t, part);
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
    auto writeRows = [&](Complex* tile, const Complex* copy) {
      constexpr int count = kRowsAtOnce<Radix>;
      for (std::size_t lo = 0; lo < side; lo += count) {
        Complex* rows[count];
        const Complex* sources[count];
        for (int k = 0; k < count; ++k) {
          rows[k] = tile + reversed[lo + k] * rowStride;
          sources[k] = copy + (lo + k) * side;
        }
        writeReversedRows<P, Radix, Inverse>(rows, sources, reversed, side);
      }
    };
    if (revMid != mid) {
      copyTransposed<P>(tileB, rowStride, copyB, side);
      writeRows(tileA, copyB);
    }
    writeRows(tileB, copyA);
  }
}

template <class V, unsigned Radix, bool Inverse>
void bitReverseWithStage(Complex* data, unsigned bits) {
  const std::size_t side = std::size_t{1} << (bits / 2 < kTileBits ? bits / 2 : kTileBits);
  if (side >= V::kWidth * (Radix < 2 ? 2 : Radix)) {
    bitReverse<V, Radix, Inverse>(data, bits);
  } else {
    bitReverse<One, Radix, Inverse>(data, bits);
  }
}

// The permutation and the first stage from data into another vector: row
// reversed[lo] of a destination tile from column lo of its source tile, read
// straight from data (two 16-byte loads per vector: the lanes come from
// adjacent rows), so no tile needs copying first. Requires a tile side of at
// least P::kWidth x Radix (the only case transform sends here): then every
// index into `reversed` below stays under side, where it is filled.
template <class P, unsigned Radix, bool Inverse>
void bitReverseInto(const Complex* data, Complex* out, unsigned bits) {
  const unsigned tileBits = bits / 2 < kTileBits ? bits / 2 : kTileBits;
  const unsigned midBits = bits - 2 * tileBits;
  const std::size_t side = std::size_t{1} << tileBits;
  const std::size_t rowStride = std::size_t{1} << (tileBits + midBits);
  constexpr std::size_t w = P::kWidth;
  constexpr std::size_t group = Radix < w ? w : Radix;
  const std::size_t part = side / w;
  std::size_t reversed[std::size_t{1} << kTileBits];
  for (std::size_t i = 0; i < side; ++i) {
    std::size_t r = 0;
    for (unsigned b = 0; b < tileBits; ++b) r |= ((i >> b) & 1) << (tileBits - 1 - b);
    reversed[i] = r;
  }
  const std::size_t midCount = std::size_t{1} << midBits;
  for (std::size_t mid = 0; mid < midCount; ++mid) {
    std::size_t revMid = 0;
    for (unsigned b = 0; b < midBits; ++b) revMid |= ((mid >> b) & 1) << (midBits - 1 - b);
    const Complex* source = data + (mid << tileBits);
    Complex* destination = out + (revMid << tileBits);
    // Rows kRowsAtOnce at a time, their arithmetic interleaved.
    constexpr int count = kRowsAtOnce<Radix>;
    for (std::size_t lo = 0; lo < side; lo += count) {
      Complex* rows[count];
      // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): lo + k < side
      for (int k = 0; k < count; ++k) rows[k] = destination + reversed[lo + k] * rowStride;
      for (std::size_t t = 0; t < part; t += group) {
        typename P::Vec x[count][group];
        for (int k = 0; k < count; ++k) {
          for (std::size_t u = 0; u < group; ++u) {
            // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult): t + u < part
            const Complex* first = source + reversed[t + u] * rowStride + lo + k;
            x[k][u] = P::loadPair(first, w > 1 ? first + rowStride : first);
          }
        }
        if (Radix > 1) firstGroups<P, Radix, Inverse, count, group>(x);
        storeGroups<P, count, group>(x, rows, t, part);
      }
    }
  }
}

// The permutation and the first stage of 1 to 4 levels, together where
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
  } else if (firstLevels == 3) {
    bitReverseWithStage<V, 8, Inverse>(data, bits);
  } else {
    bitReverseWithStage<V, 16, Inverse>(data, bits);
  }
}

// The radix-8 stages at block lengths 2^level for level = first + 3,
// first + 6, ... bits, in L1 blocks, L2 super-blocks and whole sweeps; the
// last stage (always one on the whole vector) writes into output.
template <class V, bool Inverse>
void radix8Stages(Complex* data, std::size_t n, unsigned bits, unsigned firstLevels, bool shifted,
                  Complex* output) {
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
        radix8Stage<V, Inverse>(data + b, baseSize, level, shifted,
                                level == bits ? output : data + b);
      }
    }
    for (unsigned level = baseLevel + 3; level <= superLevel; level += 3) {
      radix8Stage<V, Inverse>(data + s, superSize, level, shifted,
                              level == bits ? output : data + s);
    }
  }
  for (unsigned level = superLevel + 3; level <= bits; level += 3) {
    radix8Stage<V, Inverse>(data, n, level, shifted, level == bits ? output : data);
  }
}

// Up to 2^kScratchLevel points the whole transform runs in aligned stack
// space: the permutation reads data directly (no tile copies), the stages
// need no care for the alignment, and the last one writes data.
constexpr unsigned kScratchLevel = 11;

template <class V, unsigned Radix, bool Inverse>
void transformInScratch(Complex* data, std::size_t n, unsigned bits, unsigned firstLevels) {
  alignas(64) Value space[std::size_t{1} << kScratchLevel];
  Complex* scratch = reinterpret_cast<Complex*>(space);
  bitReverseInto<V, Radix, Inverse>(data, scratch, bits);
  radix8Stages<V, Inverse>(scratch, n, bits, firstLevels, false, data);
}

// 2^bits points: a first stage of 1 to 4 levels so that radix-8 stages do
// the rest. A remainder of one level is better spent on a radix-16 first
// stage than on a radix-2 one wherever the tiles hold its groups.
template <class V, bool Inverse>
void transform(Complex* data, std::size_t n) {
  const unsigned bits = static_cast<unsigned>(__builtin_ctzll(n));
  unsigned firstLevels = bits % 3 == 0 ? 3 : bits % 3;
  if (firstLevels == 1 && bits >= 2 * 4) firstLevels = 4;
  const std::size_t side = std::size_t{1} << (bits / 2 < kTileBits ? bits / 2 : kTileBits);
  // The scratch path wants stages after the first and tiles that hold two
  // of its groups per row, one per lane.
  if (bits <= kScratchLevel && bits > firstLevels &&
      side >= V::kWidth * (std::size_t{1} << firstLevels)) {
    switch (firstLevels) {
      case 1:
        return transformInScratch<V, 2, Inverse>(data, n, bits, firstLevels);
      case 2:
        return transformInScratch<V, 4, Inverse>(data, n, bits, firstLevels);
      case 3:
        return transformInScratch<V, 8, Inverse>(data, n, bits, firstLevels);
      default:
        return transformInScratch<V, 16, Inverse>(data, n, bits, firstLevels);
    }
  }
  permuteAndFirstStage<V, Inverse>(data, n, bits, firstLevels);
  if (bits <= firstLevels) return;
  // A vector 16 bytes off the 32-byte alignment pairs its lanes differently
  // (see stageRange), so that no load or store of the stages splits a cache
  // line.
  const bool shifted = V::kWidth > 1 && reinterpret_cast<std::uintptr_t>(data) % 32 != 0;
  radix8Stages<V, Inverse>(data, n, bits, firstLevels, shifted, data);
}

// The kernel on policy V in either direction; nothing for n < 2.
template <class V>
void transformEither(Complex* data, std::uint32_t n, bool inverse) {
  if (n < 2) return;
  if (inverse) {
    transform<V, true>(data, n);
  } else {
    transform<V, false>(data, n);
  }
}

}  // namespace
}  // namespace sorvanti::detail
