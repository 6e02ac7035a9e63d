#include "signals.h"

#include "errors.h"
#include "math_constants.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sorvanti {
namespace {

constexpr double kRandMax = 2147483647.0;

double uniformDraw(RandomSource& random) {
  return (static_cast<double>(random.next()) / kRandMax) * 2.0 - 1.0;
}

// Fade length of 50 ms, truncated to whole samples.
uint32_t fadeSamples(uint32_t sampleRate) { return static_cast<uint32_t>(0.05 * sampleRate); }

// Paul Kellet's refined pink filter; states start at zero for each signal.
class KelletPink {
 public:
  double next(double w) {
    b0_ = 0.99886 * b0_ + 0.0555179 * w;
    b1_ = 0.99332 * b1_ + 0.0750759 * w;
    b2_ = 0.969 * b2_ + 0.153852 * w;
    b3_ = 0.8665 * b3_ + 0.3104856 * w;
    b4_ = 0.55 * b4_ + 0.5329522 * w;
    b5_ = -0.7616 * b5_ - 0.016898 * w;
    const double out = 0.1 * (b0_ + b1_ + b2_ + b3_ + b4_ + b5_ + b6_ + 0.5362 * w);
    b6_ = 0.115926 * w;  // enters the next sample's sum
    return out;
  }

 private:
  double b0_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0;
};

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// Bilinear-transform Butterworth sections with K = tan(pi * fc / rate).
Biquad highPass(double cutoffHz, uint32_t sampleRate, double q) {
  const double k = std::tan(kPi * cutoffHz / sampleRate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  return {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

Biquad lowPass(double cutoffHz, uint32_t sampleRate, double q) {
  const double k = std::tan(kPi * cutoffHz / sampleRate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = k * k * norm;
  return {b0, 2.0 * b0, b0, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

// One section in transposed direct form II, in place, states from zero.
void runSection(std::vector<double>& samples, const Biquad& c) {
  double z1 = 0.0, z2 = 0.0;
  for (double& x : samples) {
    const double in = x;
    const double y = c.b0 * in + z1;
    z1 = c.b1 * in - c.a1 * y + z2;
    z2 = c.b2 * in - c.a2 * y;
    x = y;
  }
}

void replaceNonFinite(std::vector<double>& samples) {
  for (double& x : samples) {
    if (!std::isfinite(x)) x = 0.0;
  }
}

// The noises: sampleCount samples, sample i made by `shape` from the i-th
// uniform draw in [-1, 1].
template <typename Shape>
void drawPerSample(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                   RandomSource& random, Shape shape) {
  samples.resize(sampleCount(durationSec, sampleRate));
  for (double& x : samples) x = shape(uniformDraw(random));
}

void normalizePeak(std::vector<double>& samples) {
  double peak = 0.0;
  for (double x : samples) peak = std::max(peak, std::fabs(x));
  if (!(peak > 1e-12)) return;
  const double factor = 0.5 / peak;
  for (double& x : samples) x *= factor;
}

}  // namespace

uint32_t sampleCount(double durationSec, uint32_t sampleRate) {
  const double product = durationSec * sampleRate;
  if (!(product >= 1.0)) return 0;  // also NaN
  if (product >= 4294967296.0) throw CodedError(errc::kInvalidArgValue, "sampleCount: overflow");
  return static_cast<uint32_t>(product);
}

namespace detail {

void logSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate, double lowerHz,
              double upperHz) {
  const uint32_t count = sampleCount(durationSec, sampleRate);
  samples.assign(count, 0.0);
  const double k = std::log(upperHz / lowerHz);
  // 2 pi times the start frequency; for 10 Hz exactly 62.83185307179586.
  const double startOmega = kTwoPi * lowerHz;
  const uint32_t fade = fadeSamples(sampleRate);
  const double rate = sampleRate;
  for (uint32_t i = 0; i < count; ++i) {
    const double e = std::exp((k * (i / rate)) / durationSec);
    double gain = 0.707;
    if (i < fade) {
      gain = 0.707 * std::sin(i * kHalfPi / fade);
    } else if (static_cast<uint64_t>(i) + fade >= count) {
      gain = 0.707 * std::sin((count - i) * kHalfPi / fade);
    }
    // Equal edges (the basic sweep at a rate of 20 Hz) make k zero; the
    // phase's limit there is a steady tone.
    const double phase = k == 0.0 ? startOmega * (i / rate)
                                  : (durationSec / k) * startOmega * (e - 1.0);
    samples[i] = std::sin(phase) * gain;
  }
}

void bandLimitedPink(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                     double lowHz, double highHz, double q, RandomSource& random) {
  generatePinkNoise(samples, durationSec, sampleRate, random);
  bandPassCascade(samples, sampleRate, lowHz, highHz, q);
}

void bandPassCascade(std::vector<double>& samples, uint32_t sampleRate, double lowHz, double highHz,
                     double q) {
  // Two identical Butterworth sections per edge make a Linkwitz-Riley edge.
  const Biquad hp = highPass(lowHz, sampleRate, q);
  const Biquad lp = lowPass(highHz, sampleRate, q);
  runSection(samples, hp);
  runSection(samples, hp);
  runSection(samples, lp);
  runSection(samples, lp);
}

void multitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate, double topHz,
               RandomSource& random) {
  const uint32_t count = sampleCount(durationSec, sampleRate);
  samples.assign(count, 0.0);
  constexpr int kTones = 32;
  double freqs[kTones];
  double phases[kTones];
  for (int t = 0; t < kTones; ++t) {
    freqs[t] = 20.0 * std::pow(topHz / 20.0, t / 31.0);
    phases[t] = (static_cast<double>(random.next()) / kRandMax) * 2.0 * kPi;
  }
  const double rate = sampleRate;
  for (uint32_t i = 0; i < count; ++i) {
    const double time = i / rate;
    double sum = 0.0;
    for (int t = 0; t < kTones; ++t) sum += std::sin(freqs[t] * kTwoPi * time + phases[t]);
    samples[i] = sum;
  }
}

}  // namespace detail

double sweepEndHz(uint32_t sampleRate) { return std::min(0.45 * sampleRate, 24000.0); }

void generateLogSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate) {
  detail::logSweep(samples, durationSec, sampleRate, 10.0, sweepEndHz(sampleRate));
}

void generateLogSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                      double startHz, double endHz) {
  detail::logSweep(samples, durationSec, sampleRate, startHz, endHz);
}

void generateWhiteNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate) {
  RandomSource process;
  generateWhiteNoise(samples, durationSec, sampleRate, process);
}

void generateWhiteNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                        RandomSource& random) {
  drawPerSample(samples, durationSec, sampleRate, random, [](double draw) { return 0.5 * draw; });
}

void generatePinkNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate) {
  RandomSource process;
  generatePinkNoise(samples, durationSec, sampleRate, process);
}

void generatePinkNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                       RandomSource& random) {
  KelletPink pink;
  drawPerSample(samples, durationSec, sampleRate, random,
                [&pink](double draw) { return pink.next(draw); });
}

void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz) {
  RandomSource process;
  generateFilteredPinkNoise(samples, durationSec, sampleRate, lowHz, highHz, process);
}

void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz,
                               RandomSource& random) {
  // Keeps both edges inside the range where the bilinear design is usable.
  const double nyquistLimit = 0.49 * sampleRate;
  auto clampEdge = [nyquistLimit](double hz) {
    if (hz < 1.0) hz = 1.0;
    if (hz > nyquistLimit) hz = nyquistLimit;
    return hz;
  };
  detail::bandLimitedPink(samples, durationSec, sampleRate, clampEdge(lowHz), clampEdge(highHz),
                          0.7071, random);
  applyFadeAndNormalize(samples, sampleRate, true, -1, -1);
}

void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate) {
  RandomSource process;
  generateMultitone(samples, durationSec, sampleRate, process);
}

void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                       RandomSource& random) {
  detail::multitone(samples, durationSec, sampleRate, std::min(0.45 * sampleRate, 20000.0), random);
  applyFadeAndNormalize(samples, sampleRate, true, -1, -1);
}

void applyFadeAndNormalize(std::vector<double>& samples, uint32_t sampleRate, bool normalize,
                           int32_t endIndex, int32_t startIndex) {
  if (samples.empty()) return;
  replaceNonFinite(samples);
  if (normalize) normalizePeak(samples);

  // 64-bit bounds: equal to 32-bit arithmetic for every length below 2^31 and
  // still correct for longer vectors.
  const int64_t n = static_cast<int64_t>(samples.size());
  const int64_t start = std::max<int64_t>(startIndex, 0);
  const int64_t end = (endIndex > 0 && endIndex < n) ? endIndex : n;
  const int64_t span = end - start;
  if (span <= 0) return;
  const int64_t fade = std::min<int64_t>(fadeSamples(sampleRate), span / 2);
  if (fade == 0) return;

  const double len = static_cast<double>(fade);
  double* x = samples.data();
  std::fill(x, x + start, 0.0);
  for (int64_t k = start; k < start + fade; ++k) {
    x[k] *= std::sin(static_cast<double>(k - start) * kHalfPi / len);
  }
  for (int64_t k = end - fade; k < end; ++k) {
    x[k] *= std::sin(static_cast<double>(end - k) * kHalfPi / len);
  }
  std::fill(x + end, x + n, 0.0);
}

}  // namespace sorvanti
