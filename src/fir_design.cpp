#include "fir_design.h"

#include "spectral.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <stdexcept>

namespace sorvanti {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kLowestCorrectedHz = 20.0;
constexpr double kHighestCorrectedHz = 20000.0;
constexpr uint32_t kMinDesignSize = uint32_t{1} << 16;
// Below this a tap is rounding noise of the transform, not filter.
constexpr double kTapFloor = 1e-15;

// ln(10) / 20: a level in dB to the exponent of its linear gain.
constexpr double kNepersPerDb = 0.11512925464970229;

// Target gains of bins 0 ... N/2. DC and Nyquist stay 0 whatever the curve
// says there: the filter passes neither.
std::vector<double> targetGains(const FirDesignRequest& request, size_t size) {
  const size_t half = size / 2;
  std::vector<double> gains(half + 1, 0.0);
  LevelLookup lookup(request.freqs.data(), request.mags.data(), request.freqs.size());
  // Long stretches of a clamped or flat curve repeat the same correction;
  // one exponential serves them all.
  double lastCorrectionDb = std::numeric_limits<double>::quiet_NaN();
  double lastGain = 1.0;
  for (size_t k = 1; k < half; ++k) {
    const double frequency = request.sampleRate * static_cast<double>(k) / static_cast<double>(size);
    double gain = 1.0;
    const bool outsideBand = frequency < kLowestCorrectedHz || frequency > kHighestCorrectedHz;
    const bool leftToBass = request.hybridMode && frequency < request.crossoverFreq;
    if (!outsideBand && !leftToBass) {
      // min with -level first, so a NaN level stays NaN rather than the limit.
      const double correctionDb = std::min(-lookup.levelDbAt(frequency), request.maxBoostDb);
      if (!(correctionDb == lastCorrectionDb)) {
        lastGain = std::exp(correctionDb * kNepersPerDb);
        lastCorrectionDb = correctionDb;
      }
      gain = lastGain;
    }
    gains[k] = gain;
  }
  return gains;
}

// Cuts tapCount samples around time zero out of the zero-phase response,
// centre tap at time zero, and applies the window. Both halves come from the
// same response values, so the taps are exactly symmetric.
std::vector<double> windowedTaps(const std::vector<double>& response, uint32_t tapCount,
                                 FirWindow window) {
  const size_t centre = (tapCount - 1) / 2;
  const double span = static_cast<double>(tapCount - 1);
  std::vector<double> taps(tapCount);
  for (size_t l = 0; l <= centre; ++l) {
    const double phi = kTwoPi * static_cast<double>(l) / span;
    double value = response[centre - l] * windowWeight(window, phi);
    if (!std::isfinite(value) || std::fabs(value) < kTapFloor) value = 0.0;
    taps[l] = value;
    taps[tapCount - 1 - l] = value;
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
    throw std::runtime_error("numTaps muss <= " + std::to_string(kMaxDesignSize / 4 - 1) +
                             " sein");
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
  switch (window) {
    case FirWindow::hann:
      return 0.5 * (1.0 - std::cos(phi));
    case FirWindow::hamming:
      return 0.54 - 0.46 * std::cos(phi);
    case FirWindow::blackman:
      return 0.42 - 0.5 * std::cos(phi) + 0.08 * std::cos(2.0 * phi);
    case FirWindow::rectangular:
      break;
  }
  return 1.0;
}

FirDesign generateFirLite(const FirDesignRequest& request) {
  if (request.sampleRate <= 0) throw std::runtime_error("sampleRate muss > 0 sein");
  if (request.freqs.size() != request.mags.size()) {
    throw std::runtime_error("freqs und mags muessen gleich lang sein");
  }
  const uint32_t tapCount = designTapCount(request.numTaps);
  const uint32_t size = designSize(tapCount);
  const std::vector<double> response =
      evenSpectrumResponse(targetGains(request, size), (tapCount - 1) / 2 + 1, fft_core);

  FirDesign design;
  design.fir = windowedTaps(response, tapCount, windowFromName(request.windowName));
  if (request.hybridMode) design.iirBass = bassSections(request.crossoverFreq, request.sampleRate);
  return design;
}

std::vector<double> evenSpectrumResponse(const std::vector<double>& gains, size_t count,
                                         InverseTransform inverseTransform) {
  const size_t half = gains.size() - 1;
  const size_t size = 2 * half;
  // A real spectrum X of N bins as N/2 complex values z[p] = X[2p] + i X[2p+1];
  // bins above N/2 mirror those below.
  auto bin = [&](size_t j) { return j <= half ? gains[j] : gains[size - j]; };
  ComplexSpectrum packed(half);
  for (size_t p = 0; p < half; ++p) packed[p] = {bin(2 * p), bin(2 * p + 1)};
  inverseTransform(packed, true);

  // With Z = the scaled inverse of z, the even and odd bins' transforms are
  // E = (Z[m] + conj Z[N/2-m]) / 2 and O = (Z[m] - conj Z[N/2-m]) / 2i, and
  // x[m] = (E + exp(-2 pi i m / N) O) / 2, of which only the real part is not
  // rounding noise.
  std::vector<double> response(count);
  for (size_t m = 0; m < count; ++m) {
    const std::complex<double> z = packed[m];
    const std::complex<double> mirror = packed[(half - m) % half];
    const double theta = kTwoPi * static_cast<double>(m) / static_cast<double>(size);
    response[m] = 0.25 * ((z.real() + mirror.real()) + std::cos(theta) * (z.imag() + mirror.imag()) -
                          std::sin(theta) * (z.real() - mirror.real()));
  }
  return response;
}

LevelLookup::LevelLookup(const double* freqs, const double* mags, size_t count)
    : freqs_(freqs),
      mags_(mags),
      count_(count),
      lastQuery_(-std::numeric_limits<double>::infinity()) {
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

double LevelLookup::levelDbAt(double frequency) {
  if (count_ == 0) return 0.0;
  if (frequency <= freqs_[0]) return mags_[0];
  if (frequency >= freqs_[count_ - 1]) return mags_[count_ - 1];
  // NaN, or a query that went back: the sweep state only moves forward.
  if (!(frequency >= lastQuery_)) return tableLevelDb(freqs_, mags_, count_, frequency);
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
  return segmentLevel(active_.front(), frequency);
}

namespace {

double segmentLevelDb(const double* freqs, const double* mags, size_t segment, double frequency) {
  const double f0 = freqs[segment - 1];
  const double f1 = freqs[segment];
  const double m0 = mags[segment - 1];
  const double m1 = mags[segment];
  return m0 + (frequency - f0) / (f1 - f0) * (m1 - m0);
}

}  // namespace

double LevelLookup::segmentLevel(size_t segment, double frequency) const {
  return segmentLevelDb(freqs_, mags_, segment, frequency);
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
