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
  double maxBoostDb = kDefaultMaxBoostDb;  // largest boost in dB; cuts are unlimited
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

// Zero-phase response x[0 ... count-1] of the real, even spectrum of
// N = 2 half bins in which bins k and N - k both hold gains[k]
// (k = 0 ... half): x[m] = (1/N) sum_j X[j] exp(-2 pi i j m / N), and
// x[-m] = x[m]. spectrum holds N doubles, the gains in its first half + 1
// (it should be 16-byte aligned, the transform's work space); on return x in
// its first count. Runs one inverse transform of N/2 points instead of N;
// its 1/N scaling (which either build's fft_core does, by a reciprocal or a
// division, with identical results for a power of two) is folded into the
// final factor. half must be a power of two >= 4, count <= half / 2 + 1.
void evenSpectrumResponse(double* spectrum, size_t half, size_t count);


// The table lookup rule on the first count points of freqs and mags: at or
// below the first point its level, at or above the last point its level, else
// linear interpolation (in Hz and dB) on the first segment i with
// freqs[i-1] <= f <= freqs[i], and 0 dB when none matches or the table is
// empty. A linear scan; LevelLookup gives the same results faster.
double tableLevelDb(const double* freqs, const double* mags, size_t count, double frequency);

// The level on segment i (freqs[i-1] ... freqs[i]), interpolated in Hz and dB.
inline double segmentLevelDb(const double* freqs, const double* mags, size_t segment,
                             double frequency) {
  const double f0 = freqs[segment - 1];
  const double f1 = freqs[segment];
  const double m0 = mags[segment - 1];
  const double m1 = mags[segment];
  return m0 + (frequency - f0) / (f1 - f0) * (m1 - m0);
}

// Level lookup in a frequency table with the results of a linear scan from
// the start for every query: at or below the first point its level, at or above
// the last point its level, else linear interpolation (in Hz and dB) on the
// first segment i with freqs[i-1] <= f <= freqs[i], and 0 dB when none
// matches (a NaN query, or a NaN frequency in the table) or the table is
// empty.
//
// Queries in non-decreasing order cost O(1) amortised after an O(n log n)
// set-up, sorted or not: for an ascending table a cursor that only moves
// forward, otherwise a sweep of the segments' intervals with a min-heap of
// their indices. A NaN query is answered at once (no segment holds it); a
// query below the previous one falls back to the scan.
class LevelLookup {
 public:
  // The table must outlive the lookup; count points of each array are read.
  LevelLookup(const double* freqs, const double* mags, size_t count);

  double levelDbAt(double frequency) {
    if (count_ == 0) return 0.0;
    if (frequency <= freqs_[0]) return mags_[0];
    if (frequency >= freqs_[count_ - 1]) return mags_[count_ - 1];
    // Ascending table, freqs[0] < f < freqs[n-1], queries rising: the first
    // segment holding f is the first i with freqs[i] >= f (then
    // freqs[i-1] < f), which never lies before the previous query's.
    if (ascending_ && frequency >= lastQuery_) {
      lastQuery_ = frequency;
      while (freqs_[cursor_] < frequency) ++cursor_;
      return segmentLevelDb(freqs_, mags_, cursor_, frequency);
    }
    return levelDbAtOtherwise(frequency);
  }

  // levels[k] = levelDbAt(step * k) for k = first ... last, queried in that
  // order, with the same results; for an ascending table in runs of bins on
  // one segment at a time.
  void levelsDbAtBins(double step, size_t first, size_t last, double* levels);

  // Queries answered so far by the linear scan (a measure of work for tests).
  size_t scanCount() const { return scans_; }

 private:
  // NaN, queries that went back, unsorted tables.
  double levelDbAtOtherwise(double frequency);

  const double* freqs_;
  const double* mags_;
  size_t count_;
  bool ascending_ = false;       // two points or more, freqs[i-1] <= freqs[i] for every i (no NaN)
  size_t cursor_ = 1;            // ascending: the first i with freqs[i] >= last query
  std::vector<size_t> byStart_;  // otherwise: matchable segments, ordered by freqs[i-1]
  size_t nextStart_ = 0;
  std::vector<size_t> active_;  // min-heap of started segments
  double lastQuery_;
  size_t scans_ = 0;
};

}  // namespace sorvanti
