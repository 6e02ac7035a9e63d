// Correction FIR design: a linear-phase filter that applies the inverse of a
// measured magnitude response, by frequency sampling on one large inverse FFT
// and a symmetric window. Optionally (hybrid mode) the bass below a crossover
// is left uncorrected and handed to a Linkwitz-Riley low-pass whose
// coefficients are returned, never applied.
//
// Pure computation: no Node-API, no state between calls. Failures are standard
// exceptions carrying the user-facing text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spectral.h"

namespace sorvanti {

inline constexpr double kDefaultCrossoverHz = 150.0;
inline constexpr double kDefaultMaxBoostDb = 9.0;

struct FirDesignRequest {
  std::vector<double> freqs;  // Hz, expected ascending (not enforced)
  std::vector<double> mags;   // dB relative to the desired level, one per freqs entry
  double sampleRate = 0;      // Hz, must be > 0
  int32_t numTaps = 0;        // requested; see designTapCount
  std::string windowName;     // "hann", "hamming", "blackman"; anything else is rectangular
  double crossoverFreq = kDefaultCrossoverHz;  // Hz; hybrid mode corrects at and above it
  bool hybridMode = true;
  double maxBoostDb = kDefaultMaxBoostDb;      // largest boost in dB; cuts are unlimited
};

struct FirDesign {
  // Odd count, at least 3, symmetric about the centre tap (delay (size-1)/2).
  std::vector<double> fir;
  // Hybrid mode: two identical biquads b0 b1 b2 a1 a2 (a0 = 1); otherwise empty.
  std::vector<double> iirBass;
};

// Designs the filter. Throws std::runtime_error with
//   "sampleRate muss > 0 sein"                 for sampleRate <= 0,
//   "freqs und mags muessen gleich lang sein"  for tables of different lengths,
// and whatever designSize throws, in that order. NaN levels are not rejected:
// a NaN that reaches the spectrum makes every tap 0.
FirDesign generateFirLite(const FirDesignRequest& request);

// The tap count actually designed: at least 3, even counts rounded up to odd.
uint32_t designTapCount(int32_t numTaps);

// Largest transform the design will run (about a second and 250 MB at
// 4194303 taps). The design blocks the JavaScript thread, and each doubling
// beyond this doubles both; no correction filter is that long.
inline constexpr uint32_t kMaxDesignSize = uint32_t{1} << 24;

// Inverse-transform length for tapCount taps: max(65536, next power of two of
// 4 x tapCount), so the bin spacing never exceeds sampleRate / 65536. Throws
// std::runtime_error "nextPowerOf2: overflow" when 4 x tapCount > 2^31, and
// std::runtime_error "numTaps muss <= 4194303 sein" when the size would
// exceed kMaxDesignSize.
uint32_t designSize(uint32_t tapCount);

// Bass section of hybrid mode: the bilinear-transform Butterworth low-pass at
// fc = crossoverFreq limited to [1, 0.49 x sampleRate] Hz, Q = 0.7071, laid out
// twice (b0 b1 b2 a1 a2 b0 b1 b2 a1 a2) for a fourth-order Linkwitz-Riley.
std::vector<double> bassSections(double crossoverFreq, double sampleRate);

enum class FirWindow { rectangular, hann, hamming, blackman };

// Exact, case-sensitive names; any other text is the rectangular window.
FirWindow windowFromName(const std::string& windowName);

// Window weight at phase phi = 2 pi l / (T - 1); 1 at phi = pi for every window.
double windowWeight(FirWindow window, double phi);

// The inverse transform the designs run on (fft_core of either build).
using InverseTransform = void (*)(ComplexSpectrum& data, bool inverse);

// Zero-phase response x[0 ... count-1] of the real, even spectrum of
// N = 2 (gains.size() - 1) bins in which bins k and N - k both hold gains[k]:
// x[m] = (1/N) sum_j X[j] exp(-2 pi i j m / N), and x[-m] = x[m]. Runs one
// inverseTransform of N/2 points instead of N. N/2 must be a power of two and
// count <= N/2.
std::vector<double> evenSpectrumResponse(const std::vector<double>& gains, size_t count,
                                         InverseTransform inverseTransform);

// The table lookup rule on the first count points of freqs and mags: at or
// below the first point its level, at or above the last point its level, else
// linear interpolation (in Hz and dB) on the first segment i with
// freqs[i-1] <= f <= freqs[i], and 0 dB when none matches or the table is
// empty. A linear scan; LevelLookup gives the same results faster.
double tableLevelDb(const double* freqs, const double* mags, size_t count, double frequency);

// Level lookup in a frequency table with the results of a linear scan from
// the start for every query: at or below the first point its level, at or above
// the last point its level, else linear interpolation (in Hz and dB) on the
// first segment i with freqs[i-1] <= f <= freqs[i], and 0 dB when none
// matches (only a NaN frequency in the table can cause that) or the table is
// empty.
//
// Queries in non-decreasing order cost O(1) amortised after an O(n log n)
// set-up, sorted or not, by sweeping the segments' intervals with a min-heap
// of their indices. A query below the previous one falls back to the scan.
class LevelLookup {
 public:
  // The table must outlive the lookup; count points of each array are read.
  LevelLookup(const double* freqs, const double* mags, size_t count);

  double levelDbAt(double frequency);

 private:
  double segmentLevel(size_t segment, double frequency) const;

  const double* freqs_;
  const double* mags_;
  size_t count_;
  std::vector<size_t> byStart_;  // matchable segments, ordered by freqs[i-1]
  size_t nextStart_ = 0;
  std::vector<size_t> active_;   // min-heap of started segments
  double lastQuery_;
};

}  // namespace sorvanti
