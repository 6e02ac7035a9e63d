// The wavelet's cell sums, written once over a lane type V (one double or a
// vector of them) and compiled for each instruction set the map offers: the
// portable and baseline builds in wavelet.cpp, the AVX build in its twin
// wavelet_avx.cpp (cpu_features.h). Not part of the API.
//
// A block is R values of V, so R x width consecutive frames share each tap.
// Every lane adds its own frame's terms in ascending k, so vector and scalar
// give the same bits. Out-of-signal terms read the zero padding; adding a zero
// product leaves a sum unchanged, just as skipping the term does.
//
// The records below hold no code, so every unit may include them; the
// templates have internal linkage, so each unit keeps its own copy compiled
// for its own instruction set. Included after the standard headers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wavelet.h"

namespace sorvanti::detail::wavelet {

// Frames one block of lanes handles at most; the signal's phases are padded by
// this much on both sides so that no lane ever reads outside them.
inline constexpr int64_t kMaxLanes = 16;

// One tap of a row's kernel, k = -d .. d: the envelope and the carrier.
struct Tap {
  double g;  // exp(-0.5 (t / sigma)^2)
  double c;  // cos(w t)
  double s;  // sin(w t)
};

struct Row {
  double omega = 0;
  double sigma = 0;
  int64_t halfWidth = -1;   // d; negative: no term at all
  size_t kernelOffset = 0;  // of tap k = -d in the batch's kernel
};

// What the sums read and write. The signal lies in 15 interleaved phases
// (wavelet.cpp's Phases): phase p holds x[15 m + p] at column m, after
// phasePad zero columns, phaseStride columns per phase.
struct Context {
  const double* phaseValues = nullptr;
  size_t phaseStride = 0;
  int64_t phasePad = 0;
  const Row* rows = nullptr;
  const Tap* kernel = nullptr;
  double* z = nullptr;
  double sampleRate = 0;
  int64_t sampleCount = 0;
  int64_t numTimes = 0;
};

// A run of frames of one row, a whole number of kernel blocks from its start.
struct CellPiece {
  int row;
  int64_t begin;
  int64_t end;
};

using PieceKernel = void (*)(const Context&, const CellPiece&);

// The AVX build (wavelet_avx.cpp), blocks of 16 frames; only where
// cpuFeatures().avx.
void sumPieceAvx(const Context& context, const CellPiece& piece);

namespace {

constexpr double kLevelFloor = 1e-12;  // keeps log10 finite; -240 dB

#define SORVANTI_INLINE inline __attribute__((always_inline))

// One SSE2 or NEON register, and one AVX register.
typedef double Lane2 __attribute__((vector_size(16)));
typedef double Lane4 __attribute__((vector_size(32)));
inline void splat(Lane2& lanes, double value) { lanes = Lane2{value, value}; }
inline void splat(Lane4& lanes, double value) { lanes = Lane4{value, value, value, value}; }
inline void splat(double& lane, double value) { lane = value; }

// Registers of the baseline width a block uses: arm64 has 32 NEON registers,
// x86-64 16 SSE ones.
#if defined(__aarch64__)
constexpr int kBaselineVectors = 8;
#else
constexpr int kBaselineVectors = 4;
#endif

// Doubles in one value of V: 1 for double itself.
template <class V>
constexpr int64_t kLaneWidth = static_cast<int64_t>(sizeof(V) / sizeof(double));

template <class V, int R>
constexpr int64_t kBlockFrames = R* kLaneWidth<V>;

inline int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline double levelDb(double re, double im) {
  return 20.0 * std::log10(std::sqrt(re * re + im * im) + kLevelFloor);
}

// The levels of one block of frames starting at `first`.
template <class V, int R>
SORVANTI_INLINE void sumBlock(const Context& context, const Row& row, const Tap* taps,
                              int64_t first, double* out, int64_t count) {
  constexpr int64_t kWidth = kLaneWidth<V>;
  constexpr int64_t kFrames = kBlockFrames<V, R>;
  static_assert(kFrames <= kMaxLanes, "phases are padded for kMaxLanes frames");
  const int64_t d = row.halfWidth;
  const int64_t stride = static_cast<int64_t>(context.phaseStride);
  V re[R] = {};
  V im[R] = {};
  // Terms some frame of the block reaches: frame j needs -15 j <= k <= N - 1 - 15 j.
  const int64_t kBegin = std::max(-d, -kWaveletHop * (first + kFrames - 1));
  const int64_t kEnd = std::min(d, context.sampleCount - 1 - kWaveletHop * first);
  if (kBegin <= kEnd) {
    const int64_t column = floorDiv(kBegin, kWaveletHop);
    int64_t phase = kBegin - kWaveletHop * column;
    // Step k: next phase, same column; after phase 14, phase 0 of the next column.
    const double* source = context.phaseValues + phase * stride + context.phasePad + first + column;
    for (int64_t k = kBegin; k <= kEnd; ++k) {
      const Tap tap = taps[k + d];
      V g, c, s;
      splat(g, tap.g);
      splat(c, tap.c);
      splat(s, tap.s);
      for (int r = 0; r < R; ++r) {
        V x;
        std::memcpy(&x, source + r * kWidth, sizeof x);
        const V xg = x * g;
        const V termRe = xg * c;
        re[r] += termRe;
        const V termIm = xg * s;
        im[r] += termIm;
      }
      if (++phase == kWaveletHop) {
        phase = 0;
        source -= (kWaveletHop - 1) * stride - 1;
      } else {
        source += stride;
      }
    }
  }
  double reLanes[kFrames];
  double imLanes[kFrames];
  std::memcpy(reLanes, re, sizeof reLanes);
  std::memcpy(imLanes, im, sizeof imLanes);
  for (int64_t lane = 0; lane < count; ++lane) out[lane] = levelDb(reLanes[lane], imLanes[lane]);
}

template <class V, int R>
SORVANTI_INLINE void sumPiece(const Context& context, const CellPiece& piece) {
  constexpr int64_t kFrames = kBlockFrames<V, R>;
  const Row& row = context.rows[piece.row];
  const Tap* taps = context.kernel + row.kernelOffset;  // taps[k + d], k = -d .. d
  double* out = context.z + static_cast<size_t>(piece.row) * static_cast<size_t>(context.numTimes);
  for (int64_t first = piece.begin; first < piece.end; first += kFrames) {
    sumBlock<V, R>(context, row, taps, first, out + first, std::min(kFrames, piece.end - first));
  }
}

#undef SORVANTI_INLINE

}  // namespace
}  // namespace sorvanti::detail::wavelet
