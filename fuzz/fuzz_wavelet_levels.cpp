// The wavelet analysis of both builds on short fuzzer-chosen signals, sample
// rates and (through computeWaveletLevels) frequency grids: sizes, the 0 dB
// peak, agreement of the kernels and thread counts bit for bit, and agreement
// with the literal per-term sum.
#include "fuzz_input.h"
#include "wavelet.h"
#include "wavelet_basic.h"

namespace {

using sorvanti::WaveletMap;
using sorvanti::WaveletSettings;

// The level of one cell by the formula, term by term, before normalisation.
double literalLevel(const std::vector<double>& x, double fs, double f, int64_t centre) {
  const double omega = 6.283185307179586 * f;
  const double sigma = 6 / omega;
  const double widthD = 4 * sigma * fs;
  double re = 0, im = 0;
  if (widthD >= 0) {
    const int64_t d = static_cast<int64_t>(std::fmin(widthD, 1e12));
    const int64_t first = std::max<int64_t>(-d, -centre);
    const int64_t last = std::min<int64_t>(d, static_cast<int64_t>(x.size()) - 1 - centre);
    for (int64_t k = first; k <= last; ++k) {
      const double t = static_cast<double>(k) / fs;
      const double g = std::exp(-0.5 * (t / sigma) * (t / sigma));
      re += x[static_cast<size_t>(centre + k)] * g * std::cos(omega * t);
      im += x[static_cast<size_t>(centre + k)] * g * std::sin(omega * t);
    }
  }
  return 20 * std::log10(std::sqrt(re * re + im * im) + 1e-12);
}

void checkShape(const WaveletMap& map, int32_t frames, size_t numFreqs) {
  FUZZ_CHECK(map.numTimes == frames);
  FUZZ_CHECK(map.times.size() == static_cast<size_t>(frames));
  FUZZ_CHECK(map.freqs.size() == numFreqs);
  FUZZ_CHECK(map.z.size() == numFreqs * static_cast<size_t>(frames));
  double peak = -HUGE_VAL;
  for (double level : map.z) peak = std::fmax(peak, level);
  if (!map.z.empty() && !std::isnan(peak) && std::isfinite(peak)) FUZZ_CHECK(peak == 0);
}

void checkAgainstLiteral(const std::vector<double>& x, double fs, const WaveletMap& map) {
  double sum = 0;
  for (double sample : x) sum += std::fabs(sample);
  std::vector<double> levels(map.z.size());
  double peak = -HUGE_VAL;
  const size_t frames = static_cast<size_t>(map.numTimes);
  for (size_t i = 0; i < map.freqs.size(); ++i) {
    for (size_t j = 0; j < frames; ++j) {
      levels[i * frames + j] = literalLevel(x, fs, map.freqs[i], static_cast<int64_t>(15 * j));
      peak = std::fmax(peak, levels[i * frames + j]);
    }
  }
  // Compared as magnitudes: in dB, cells near the floor amplify rounding.
  for (size_t c = 0; c < levels.size(); ++c) {
    const double expected = std::pow(10, levels[c] / 20);
    const double actual = std::pow(10, (map.z[c] + peak) / 20);
    if (std::isnan(expected) && std::isnan(actual)) continue;
    FUZZ_CHECK(std::fabs(expected - actual) <= 1e-9 * (sum + 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const double sampleRate = input.ConsumeBool() ? input.ConsumeFloatingPointInRange<double>(1, 200000)
                                                : fuzz::consumeValue(input) * 48000;
  const bool basic = input.ConsumeBool();
  const bool ownGrid = input.ConsumeIntegralInRange(0, 3) == 0;
  WaveletSettings settings;
  settings.maxThreads = input.ConsumeIntegralInRange<unsigned>(0, 3);
  std::vector<double> grid;
  if (ownGrid) grid = fuzz::consumeSamples(input, 8);
  for (double& f : grid) f *= 1000;
  const std::vector<double> samples = fuzz::consumeSamples(input, 240);

  WaveletMap map;
  if (ownGrid) {
    const int32_t frames = input.ConsumeIntegralInRange<int32_t>(-2, 20);
    map = sorvanti::computeWaveletLevels(samples, sampleRate, frames, grid, settings);
    checkShape(map, std::max(frames, 0), grid.size());
  } else if (basic) {
    map = sorvanti::basic::computeWaveletMap(samples, sampleRate, settings);
    checkShape(map, static_cast<int32_t>(samples.size() / 15), 80);
  } else {
    map = sorvanti::computeWaveletMap(samples, sampleRate, settings);
    checkShape(map, static_cast<int32_t>(std::max<size_t>(1, samples.size() / 15)), 80);
  }
  if (ownGrid || sorvanti::waveletRateError(sampleRate) != nullptr) return 0;

  // Neither the kernel nor the thread count may change a bit of the map.
  WaveletSettings other = settings;
  other.portableKernel = !settings.portableKernel;
  other.maxThreads = settings.maxThreads == 1 ? 3 : 1;
  const WaveletMap again = basic ? sorvanti::basic::computeWaveletMap(samples, sampleRate, other)
                                 : sorvanti::computeWaveletMap(samples, sampleRate, other);
  FUZZ_CHECK(fuzz::sameBits(map.z, again.z) && fuzz::sameBits(map.times, again.times));

  bool ordinary = fuzz::peakOf(samples) < 1e6 && fuzz::allFinite(samples);
  if (ordinary && sampleRate <= 200000) checkAgainstLiteral(samples, sampleRate, map);
  return 0;
}
