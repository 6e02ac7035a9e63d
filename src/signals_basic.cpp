#include "signals_basic.h"

#include <algorithm>
#include <cmath>

namespace sorvanti::basic {

double sweepEndHz(uint32_t sampleRate) { return std::min(24000.0, 0.5 * sampleRate); }

void generateLogSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate) {
  detail::logSweep(samples, durationSec, sampleRate, 10.0, sweepEndHz(sampleRate));  // K = ln 2400
}

void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz) {
  RandomSource process;
  basic::generateFilteredPinkNoise(samples, durationSec, sampleRate, lowHz, highHz, process);
}

void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz,
                               RandomSource& random) {
  detail::bandLimitedPink(samples, durationSec, sampleRate, lowHz, highHz, 0.707, random);
  applyFadeAndNormalize(samples, sampleRate);
}

void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate) {
  RandomSource process;
  basic::generateMultitone(samples, durationSec, sampleRate, process);
}

void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                       RandomSource& random) {
  // 20 * 1000^(i/31) while 20 kHz lies below the Nyquist frequency; at lower
  // rates the top tone would fold back down (or, at the Nyquist frequency
  // itself, lose its level to its phase), so the full build's 0.45 x rate.
  const double topHz = 20000.0 < 0.5 * sampleRate ? 20000.0 : 0.45 * sampleRate;
  detail::multitone(samples, durationSec, sampleRate, topHz, random);
  applyFadeAndNormalize(samples, sampleRate);
}

void applyFadeAndNormalize(std::vector<double>& samples, uint32_t sampleRate) {
  if (samples.empty()) return;
  double peak = 0.0;
  for (double& x : samples) {
    if (std::isnan(x)) x = 0.0;
    peak = std::fmax(peak, std::fabs(x));
  }
  const double factor = peak > 1e-12 ? 0.5 / peak : 0.0;

  constexpr double kHalfPi = 1.5707963267948966;
  const size_t n = samples.size();
  const size_t fade = static_cast<uint32_t>(0.05 * sampleRate);
  const double len = static_cast<double>(fade);
  for (size_t k = 0; k < n; ++k) {
    double gain = 1.0;
    if (k < fade) {
      gain = std::sin((static_cast<double>(k) / len) * kHalfPi);
    } else if (k > n - fade) {  // n - fade cannot wrap here: k >= fade and k < n
      gain = std::sin((static_cast<double>(n - k) / len) * kHalfPi);
    }
    samples[k] = gain * (factor * samples[k]);
  }
}

}  // namespace sorvanti::basic
