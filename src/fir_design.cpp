#include "fir_design.h"

#include "errors.h"
#include "fir_design_exponentials.h"
#include "math_constants.h"
#include "spectral.h"
#include "spectral_detail.h"
#include "spectral_workspace.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace sorvanti {

namespace {
constexpr double kLowestCorrectedHz = 20.0;
constexpr double kHighestCorrectedHz = 20000.0;
constexpr uint32_t kMinDesignSize = uint32_t{1} << 16;
// Below this a tap is rounding noise of the transform, not filter.
constexpr double kTapFloor = 1e-15;

// ln(10) / 20: a level in dB to the exponent of its linear gain.
constexpr double kNepersPerDb = 0.11512925464970229;

// Target gains of bins 0 ... N/2 into gains. DC and Nyquist stay 0 whatever
// the curve says there: the filter passes neither. The corrected bins first
// get the exponents of their gains, then all their exponentials at once.
void targetGains(const FirDesignRequest& request, size_t size, double* gains) {
  const size_t half = size / 2;
  // Exact: size is a power of two.
  const double binWidth = 1.0 / static_cast<double>(size);
  auto frequencyOf = [&](size_t k) {
    return request.sampleRate * static_cast<double>(k) * binWidth;
  };
  auto corrected = [&](double frequency) {
    const bool outsideBand = frequency < kLowestCorrectedHz || frequency > kHighestCorrectedHz;
    const bool leftToBass = request.hybridMode && frequency < request.crossoverFreq;
    return !outsideBand && !leftToBass;
  };
  // Each condition holds on one side of a frequency and the bins rise, so the
  // corrected bins are the interval first ... last (all of them for a NaN
  // rate, whose frequencies are all NaN).
  // A corrected bin first < half stops the second search at last >= first.
  size_t first = 1, last = half - 1;
  while (first < half && !corrected(frequencyOf(first))) ++first;
  while (last >= first && !corrected(frequencyOf(last))) --last;
  std::fill(gains, gains + first, 1.0);
  if (first < half) {
    LevelLookup lookup(request.freqs.data(), request.mags.data(), request.freqs.size());
    lookup.levelsDbAtBins(request.sampleRate * binWidth, first, last, gains);
    for (size_t k = first; k <= last; ++k) {
      // min with -level first, so a NaN level stays NaN rather than the limit.
      gains[k] = std::min(-gains[k], request.maxBoostDb) * kNepersPerDb;
    }
    detail::exponentials(gains + first, gains + first, last + 1 - first);
    std::fill(gains + last + 1, gains + half, 1.0);
  }
  gains[0] = 0.0;
  gains[half] = 0.0;
}

// The window's weight from c = cos phi and c2 = cos 2 phi (which only the
// Blackman window reads).
inline double windowWeightOfCosines(FirWindow window, double c, double c2) {
  switch (window) {
    case FirWindow::hann:
      return 0.5 * (1.0 - c);
    case FirWindow::hamming:
      return 0.54 - 0.46 * c;
    case FirWindow::blackman:
      return 0.42 - 0.5 * c + 0.08 * c2;
    case FirWindow::rectangular:
      break;
  }
  return 1.0;
}

// exp(2 pi i t / period) for t = first ... first + count - 1 (count <=
// kChunk), as a coarse root from sine and cosine times fine ones computed
// once per design, so a design needs about count / 64 + 64 sine-cosine pairs
// rather than one per tap; each is within a few units of rounding.
class Rotations {
 public:
  static constexpr size_t kChunk = 64;
  explicit Rotations(double period) : period_(period) {
    for (size_t t = 0; t < kChunk; ++t) fine_[t] = exactRoot(static_cast<double>(t));
  }
  // Fills cosines (and sines if given) for the chunk starting at first.
  void chunk(size_t first, size_t count, double* cosines, double* sines) const {
    const std::complex<double> coarse = exactRoot(static_cast<double>(first));
    for (size_t t = 0; t < count; ++t) {
      cosines[t] = coarse.real() * fine_[t].real() - coarse.imag() * fine_[t].imag();
      if (sines != nullptr)
        sines[t] = coarse.real() * fine_[t].imag() + coarse.imag() * fine_[t].real();
    }
  }

 private:
  std::complex<double> exactRoot(double t) const {
    const double angle = kTwoPi * t / period_;
    return {std::cos(angle), std::sin(angle)};
  }
  double period_;
  std::complex<double> fine_[kChunk];
};

// Cuts tapCount samples around time zero out of the zero-phase response,
// centre tap at time zero, and applies the window. Both halves come from the
// same response values, so the taps are exactly symmetric.
std::vector<double> windowedTaps(const double* response, uint32_t tapCount, FirWindow window) {
  const size_t centre = (tapCount - 1) / 2;
  const double span = static_cast<double>(tapCount - 1);
  std::vector<double> taps(tapCount);
  const Rotations rotations(span);
  double cosines[Rotations::kChunk] = {};  // stay 0 for the rectangular window, which reads none
  for (size_t l0 = 0; l0 <= centre; l0 += Rotations::kChunk) {
    const size_t count = std::min(Rotations::kChunk, centre + 1 - l0);
    if (window != FirWindow::rectangular) rotations.chunk(l0, count, cosines, nullptr);
    for (size_t t = 0; t < count; ++t) {
      const double c = cosines[t];
      const double weight = windowWeightOfCosines(window, c, 2.0 * c * c - 1.0);  // cos 2 phi
      const size_t l = l0 + t;
      double value = response[centre - l] * weight;
      if (!std::isfinite(value) || std::fabs(value) < kTapFloor) value = 0.0;
      taps[l] = value;
      taps[tapCount - 1 - l] = value;
    }
  }
  return taps;
}

}  // namespace

uint32_t designTapCount(int32_t numTaps) {
  int64_t count = std::max<int64_t>(numTaps, 3);
  if (count % 2 == 0) ++count;
  return static_cast<uint32_t>(count);
}

uint32_t designSize(uint32_t tapCount) {
  const uint32_t size = std::max(kMinDesignSize, transformSize(uint64_t{4} * tapCount));
  if (size > kMaxDesignSize) {
    throw CodedError(errc::kInvalidArgValue,
                     "numTaps muss <= " + std::to_string(kMaxDesignSize / 4 - 1) + " sein");
  }
  return size;
}

std::vector<double> bassSections(double crossoverFreq, double sampleRate) {
  const double fc = crossoverFreq < 1.0 ? 1.0 : std::min(crossoverFreq, 0.49 * sampleRate);
  const double k = std::tan(kPi * fc / sampleRate);
  const double q = 0.7071;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = k * k * norm;
  const double b1 = 2.0 * b0;
  const double b2 = b0;
  const double a1 = 2.0 * (k * k - 1.0) * norm;
  const double a2 = (1.0 - k / q + k * k) * norm;
  return {b0, b1, b2, a1, a2, b0, b1, b2, a1, a2};
}

FirWindow windowFromName(const std::string& windowName) {
  if (windowName == "hann") return FirWindow::hann;
  if (windowName == "hamming") return FirWindow::hamming;
  if (windowName == "blackman") return FirWindow::blackman;
  return FirWindow::rectangular;
}

double windowWeight(FirWindow window, double phi) {
  if (window == FirWindow::rectangular) return 1.0;
  return windowWeightOfCosines(window, std::cos(phi),
                               window == FirWindow::blackman ? std::cos(2.0 * phi) : 0.0);
}

FirDesign generateFirLite(const FirDesignRequest& request) {
  if (request.sampleRate <= 0) throw CodedError(errc::kInvalidArgValue, "sampleRate muss > 0 sein");
  if (request.freqs.size() != request.mags.size()) {
    throw CodedError(errc::kInvalidArgValue, "freqs und mags muessen gleich lang sein");
  }
  const uint32_t tapCount = designTapCount(request.numTaps);
  const uint32_t size = designSize(tapCount);
  const size_t count = (tapCount - 1) / 2 + 1;
  const detail::Workspace spectrumSpace(size * sizeof(double));
  double* spectrum = spectrumSpace.as<double>();
  targetGains(request, size, spectrum);
  evenSpectrumResponse(spectrum, size / 2, count);

  FirDesign design;
  design.fir = windowedTaps(spectrum, tapCount, windowFromName(request.windowName));
  if (request.hybridMode) design.iirBass = bassSections(request.crossoverFreq, request.sampleRate);
  return design;
}

void evenSpectrumResponse(double* spectrum, size_t half, size_t count) {
  const size_t size = 2 * half;
  // A real spectrum X of N bins as N/2 complex values z[p] = X[2p] + i X[2p+1]:
  // the gains as they lie are the first N/4, and bins above N/2 mirror those
  // below, so the rest is X[N/2 + i] = X[N/2 - i].
  for (size_t i = 1; i < half; ++i) spectrum[half + i] = spectrum[half - i];
  std::complex<double>* packed = reinterpret_cast<std::complex<double>*>(spectrum);
  detail::transformUnscaled(packed, static_cast<uint32_t>(half), true);

  // With Z = the inverse of z scaled by 1/(N/2), the even and odd bins'
  // transforms are E = (Z[m] + conj Z[N/2-m]) / 2 and O = (Z[m] - conj
  // Z[N/2-m]) / 2i, and x[m] = (E + exp(-2 pi i m / N) O) / 2, of which only the
  // real part is not rounding noise. The 1/(N/2) of the inverse is folded
  // into the final factor: scaling by a power of two commutes with rounding.
  // Sample m overwrites a part of element m / 2, which step m / 2 read
  // already; the mirror N/2 - m that step m reads lies above m / 2 while
  // m < (N + 1) / 3, which count <= N/4 + 1 keeps.
  const double factor = 0.25 / static_cast<double>(half);
  const unsigned level = static_cast<unsigned>(__builtin_ctzll(size));
  constexpr size_t kChunk = 64;
  std::complex<double> fine[kChunk];
  for (size_t t = 0; t < kChunk; ++t) {
    const detail::Value root = detail::rootOfUnity(t, level);
    fine[t] = {root.re, root.im};
  }
  for (size_t m0 = 0; m0 < count; m0 += kChunk) {
    const detail::Value coarse = detail::rootOfUnity(m0, level);
    const size_t end = std::min(count, m0 + kChunk);
    for (size_t m = m0; m < end; ++m) {
      const std::complex<double> f = fine[m - m0];
      const double cosine = coarse.re * f.real() - coarse.im * f.imag();
      const double sine = coarse.re * f.imag() + coarse.im * f.real();
      const std::complex<double> z = packed[m];
      const std::complex<double> mirror = packed[(half - m) % half];
      spectrum[m] = factor * ((z.real() + mirror.real()) + cosine * (z.imag() + mirror.imag()) -
                              sine * (z.real() - mirror.real()));
    }
  }
}

LevelLookup::LevelLookup(const double* freqs, const double* mags, size_t count)
    : freqs_(freqs),
      mags_(mags),
      count_(count),
      lastQuery_(-std::numeric_limits<double>::infinity()) {
  // Two points at least, so that the range checks leave only NaN queries
  // and those strictly inside, which a segment holds.
  ascending_ = count >= 2;
  for (size_t i = 1; i < count; ++i) ascending_ = ascending_ && freqs[i - 1] <= freqs[i];
  if (ascending_) return;
  // A falling segment, or one with a NaN end, can never hold a frequency.
  bool startsAscending = true;
  for (size_t i = 1; i < count; ++i) {
    if (!(freqs[i - 1] <= freqs[i])) continue;
    if (!byStart_.empty() && freqs[byStart_.back() - 1] > freqs[i - 1]) startsAscending = false;
    byStart_.push_back(i);
  }
  if (!startsAscending) {
    std::sort(byStart_.begin(), byStart_.end(), [freqs](size_t a, size_t b) {
      return freqs[a - 1] < freqs[b - 1] || (freqs[a - 1] == freqs[b - 1] && a < b);
    });
  }
  active_.reserve(byStart_.size());
}

void LevelLookup::levelsDbAtBins(double step, size_t first, size_t last, double* levels) {
  auto frequencyOf = [step](size_t k) { return step * static_cast<double>(k); };
  const bool rising = step > 0 && step < std::numeric_limits<double>::infinity();
  if (!ascending_ || !rising || count_ < 2 || !(frequencyOf(first) >= lastQuery_)) {
    for (size_t k = first; k <= last; ++k) levels[k] = levelDbAt(frequencyOf(k));
    return;
  }
  // The bins rise, so they fall into runs: at or below the first point, then
  // the runs on one segment each, then at or above the last point. A run's
  // loop has no branch and vectorises.
  const double bottom = freqs_[0], top = freqs_[count_ - 1];
  size_t k = first;
  for (; k <= last && frequencyOf(k) <= bottom; ++k) levels[k] = mags_[0];
  while (k <= last && frequencyOf(k) < top) {
    while (freqs_[cursor_] < frequencyOf(k)) ++cursor_;
    const double f0 = freqs_[cursor_ - 1], f1 = freqs_[cursor_];
    const double m0 = mags_[cursor_ - 1], m1 = mags_[cursor_];
    size_t end = k + 1;
    while (end <= last && frequencyOf(end) <= f1 && frequencyOf(end) < top) ++end;
    for (size_t j = k; j < end; ++j) levels[j] = m0 + (frequencyOf(j) - f0) / (f1 - f0) * (m1 - m0);
    k = end;
  }
  for (; k <= last; ++k) levels[k] = mags_[count_ - 1];
  lastQuery_ = frequencyOf(last);
}

double LevelLookup::levelDbAtOtherwise(double frequency) {
  // No segment holds NaN: the scan would find none.
  if (std::isnan(frequency)) return 0.0;
  // A query that went back: the sweep state only moves forward.
  if (!(frequency >= lastQuery_)) {
    ++scans_;
    return tableLevelDb(freqs_, mags_, count_, frequency);
  }
  lastQuery_ = frequency;

  // Every segment that starts at or below the query joins the heap; one that
  // ends below it can never match again, since queries only grow. The lowest
  // index left on top is the first segment a scan would find.
  const std::greater<size_t> lowestFirst;
  while (nextStart_ < byStart_.size() && freqs_[byStart_[nextStart_] - 1] <= frequency) {
    active_.push_back(byStart_[nextStart_++]);
    std::push_heap(active_.begin(), active_.end(), lowestFirst);
  }
  while (!active_.empty() && freqs_[active_.front()] < frequency) {
    std::pop_heap(active_.begin(), active_.end(), lowestFirst);
    active_.pop_back();
  }
  if (active_.empty()) return 0.0;
  return segmentLevelDb(freqs_, mags_, active_.front(), frequency);
}

double tableLevelDb(const double* freqs, const double* mags, size_t count, double frequency) {
  if (count == 0) return 0.0;
  if (frequency <= freqs[0]) return mags[0];
  if (frequency >= freqs[count - 1]) return mags[count - 1];
  for (size_t i = 1; i < count; ++i) {
    if (freqs[i - 1] <= frequency && frequency <= freqs[i]) {
      return segmentLevelDb(freqs, mags, i, frequency);
    }
  }
  return 0.0;
}

}  // namespace sorvanti
