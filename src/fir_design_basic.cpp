#include "fir_design_basic.h"

#include "errors.h"
#include "fir_design.h"
#include "math_constants.h"
#include "spectral_basic.h"
#include "spectral_workspace.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvanti::basic {

namespace {
constexpr double kMaxBoostDb = 9.0;
constexpr uint32_t kMinDesignSize = uint32_t{1} << 16;
constexpr double kTapFloor = 1e-15;

FirWindow basicWindowFromName(const std::string& windowName) {
  if (windowName == "hann") return FirWindow::hann;
  if (windowName == "hamming") return FirWindow::hamming;
  return FirWindow::rectangular;
}

// Correction in dB for bins 0 ... N/2: the inverse level, boosts limited to
// 9 dB, 0 outside 20 ... 20000 Hz (and for a NaN frequency). The levels are
// interpolateMag's; LevelLookup finds them for the rising bin frequencies
// without a scan per bin.
std::vector<double> correctionCurve(const std::vector<double>& freqs,
                                    const std::vector<double>& mags, double sampleRate,
                                    size_t size) {
  LevelLookup lookup(freqs.data(), mags.data(), std::min(freqs.size(), mags.size()));
  std::vector<double> correctionDb(size / 2 + 1, 0.0);
  for (size_t k = 0; k <= size / 2; ++k) {
    const double frequency = sampleRate * static_cast<double>(k) / static_cast<double>(size);
    if (frequency >= 20.0 && frequency <= 20000.0) {
      const double levelDb = lookup.levelDbAt(frequency);
      correctionDb[k] = levelDb < -kMaxBoostDb ? kMaxBoostDb : -levelDb;
    }
  }
  return correctionDb;
}

}  // namespace

double interpolateMag(double frequency, const std::vector<double>& freqs,
                      const std::vector<double>& mags) {
  return tableLevelDb(freqs.data(), mags.data(), std::min(freqs.size(), mags.size()), frequency);
}

std::vector<double> generateFirLite(const std::vector<double>& freqs,
                                    const std::vector<double>& mags, double sampleRate,
                                    int32_t numTaps, const std::string& windowName) {
  if (numTaps <= 0) return {};
  if (numTaps > kMaxTapCount) {
    throw CodedError(errc::kInvalidArgValue,
                     "numTaps muss <= " + std::to_string(kMaxTapCount) + " sein");
  }
  const uint32_t tapCount = static_cast<uint32_t>(numTaps);
  const size_t size = std::max(kMinDesignSize, basic::nextPowerOf2(2 * tapCount));

  // Shifting by the largest correction makes the peak gain 0 dB.
  std::vector<double> gains = correctionCurve(freqs, mags, sampleRate, size);
  double largestDb = -9999.0;
  for (double value : gains) {
    if (value > largestDb) largestDb = value;
  }
  for (size_t k = 1; k < size / 2; ++k) gains[k] = std::pow(10.0, (gains[k] - largestDb) / 20.0);
  gains.front() = 0.0;
  gains.back() = 0.0;
  const size_t zeroTap = tapCount / 2;
  const detail::Workspace spectrumSpace(size * sizeof(double));
  double* response = spectrumSpace.as<double>();
  std::copy(gains.begin(), gains.end(), response);
  evenSpectrumResponse(response, size / 2, zeroTap + 1);

  const FirWindow window = basicWindowFromName(windowName);
  const double span = static_cast<double>(tapCount - 1);
  std::vector<double> taps(tapCount);
  for (size_t l = 0; l < tapCount; ++l) {
    const size_t distance = l >= zeroTap ? l - zeroTap : zeroTap - l;
    // For a single tap the phase is 0 / 0: a NaN weight, so the tap becomes 0.
    const double phi = kTwoPi * static_cast<double>(l) / span;
    double value = response[distance] * windowWeight(window, phi);
    if (!std::isfinite(value) || std::fabs(value) < kTapFloor) value = 0.0;
    taps[l] = value;
  }
  return taps;
}

}  // namespace sorvanti::basic
