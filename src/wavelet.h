// Time-frequency level map of a signal with a complex Morlet wavelet (w0 = 6),
// evaluated directly in the time domain on 80 log-spaced frequencies and a
// frame every 15 samples.
//
// Cell (i, j) is the correlation of the signal with the wavelet of frequency
// freqs[i] centred on sample 15 j:
//   re + i im = sum over k = -d .. d, 0 <= 15 j + k < N, of
//               x[15 j + k] * exp(-0.5 (t / sigma)^2) * (cos(w t) + i sin(w t)),
//   t = k / sampleRate, w = 2 pi f, sigma = 6 / w, d = trunc(4 sigma sampleRate),
// as the level 20 log10(|re + i im| + 1e-12), and the whole map is then shifted
// so that its largest value (NaN ignored) is 0 dB.
//
// The sums are not reordered: every cell adds its terms in ascending k with
// the products formed as (x * g) * cos, exactly as written above, so the map
// equals the term-by-term evaluation to the last bit wherever the compiler does
// not fuse multiply and add (it does not on x86-64 without -mfma).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "stop_token.h"

namespace sorvanti {

inline constexpr int kWaveletNumFreqs = 80;
inline constexpr int kWaveletHop = 15;                // samples between frames
inline constexpr double kWaveletLowestFreq = 40;      // Hz, freqs[0]
inline constexpr double kWaveletHighestFreq = 20000;  // Hz, the top unless the rate lowers it

struct WaveletMap {
  std::vector<double> z;      // numFreqs x numTimes levels in dB, frequency-major
  std::vector<double> times;  // numTimes frame times in seconds
  std::vector<double> freqs;  // numFreqs analysis frequencies in Hz
  int32_t numTimes = 0;
};

// Ways of evaluating the same sums; every one gives the same bits.
enum class WaveletKernel {
  fastest,   // the widest vectors the processor has (AVX on x86-64 when present)
  baseline,  // vectors every processor of the architecture has (SSE2, NEON)
  portable,  // plain scalar C++
};

struct WaveletSettings {
  // Threads working on one map, the calling thread included; 0 lets the call
  // take what the process-wide budget (one thread per core, shared by all
  // calls in flight) has free. The result does not depend on it.
  unsigned maxThreads = 0;
  // Other than fastest only for tests and benchmarks.
  WaveletKernel kernel = WaveletKernel::fastest;
  // Rows are analysed in batches whose kernels hold at most this many taps
  // together (a row wider than that forms a batch of its own). Only absurd
  // sample rates fill the default, 2^21 taps (48 MiB); smaller for tests.
  size_t kernelTapsPerBatch = size_t{1} << 21;
  // Asked while the map waits for admission and between pieces of the work:
  // once it is set, every thread leaves at its next piece and the map throws
  // Stopped. May be null.
  const StopToken* stop = nullptr;
  // Called on the map's own thread with the fraction of the work done: 0 once
  // the map is admitted, then about every 50 ms, 1 at the end. May be empty.
  std::function<void(double fractionDone)> onProgress;
};

// min(0.45 x sampleRate, 20000) Hz; 20000 when 0.45 x sampleRate is NaN.
double waveletTopFrequency(double sampleRate);

// The 80 frequencies 40 x (topFreq / 40)^(i / 79) Hz, i = 0 .. 79.
std::vector<double> waveletFrequencies(double topFreq);

// The German text rejecting a sample rate the analysis cannot serve, or
// nullptr for a finite rate > 0 whose widest half-width (the 40 Hz row) fits
// a signed 32-bit count.
const char* waveletRateError(double sampleRate);

// The map of samples at sampleRate (Hz) on the given frequencies (Hz) and the
// first numTimes frames (>= 0). Any sampleRate is safe: a half-width that is
// NaN counts as empty and one wider than the signal is cut to the signal,
// which changes no sum. At most four maps are computed at once across the
// process (both builds' together); a further call waits for one of them to
// end before it allocates anything. Throws std::bad_alloc when the map does
// not fit, and Stopped when settings.stop was set meanwhile (waiting
// included). The threads involved: docs/concurrency.md.
WaveletMap computeWaveletLevels(const std::vector<double>& samples, double sampleRate,
                                int32_t numTimes, std::vector<double> freqs,
                                const WaveletSettings& settings = {});

// Memory a map takes, in bytes. Sample counts are lengths of arrays in memory,
// so none of these sums can overflow.
struct WaveletMemory {
  // At the analysis's peak: the caller's copy of the signal, the map's arrays
  // and the analysis's working space (the signal in 15 phases, the kernels of
  // one batch of rows, the plan of pieces).
  uint64_t workingBytes = 0;
  // The finished map's arrays ("z", "times", "freqs"), part of workingBytes,
  // held until they are handed over.
  uint64_t resultBytes = 0;
  // The largest of those arrays.
  uint64_t largestArrayBytes = 0;
};

// What computeWaveletLevels with these arguments needs, a copy of a signal of
// sampleCount samples included. Allocates nothing of that size.
WaveletMemory waveletLevelsMemory(size_t sampleCount, double sampleRate, int32_t numTimes,
                                  const std::vector<double>& freqs,
                                  const WaveletSettings& settings = {});

// The full build's analysis: max(1, floor(N / 15)) frames (an empty signal
// has one frame, all at the floor, so "z" is 80 zeros) and the grid from 40 Hz
// to waveletTopFrequency(sampleRate).
WaveletMap computeWaveletMap(const std::vector<double>& samples, double sampleRate,
                             const WaveletSettings& settings = {});

// What computeWaveletMap of a signal of sampleCount samples needs, the
// signal's copy included; throws like waveletFrameCount.
WaveletMemory waveletMapMemory(size_t sampleCount, double sampleRate,
                               const WaveletSettings& settings = {});

// Frame count max(1, floor(sampleCount / 15)); throws std::length_error when
// it does not fit a signed 32-bit count.
int32_t waveletFrameCount(size_t sampleCount);

namespace detail {
// Cores of the thread budget that threads of maps in flight hold right now,
// and all the budget has; for tests of the sharing between concurrent maps.
int waveletCoresInUse();
int waveletCoresInBudget();
// Maps admitted right now, and how many may be at once; for tests of the
// admission.
int waveletMapsInProgress();
int waveletMapsAtOnce();
}  // namespace detail

}  // namespace sorvanti
