// The wavelet sums on fuzzer-chosen frequency grids and frame counts
// (computeWaveletLevels, which both builds' maps are made of): any frequency,
// zero, negative, NaN or infinite included, against the literal per-term sum,
// and the kernels bit for bit. The maps of both builds on their own grids are
// fuzzed by fuzz_wavelet_map.
#include <algorithm>

#include "fuzz_input.h"
#include "wavelet.h"

namespace {

// The level of one cell by the formula, term by term, before normalisation.
double literalLevel(const std::vector<double>& x, double fs, double f, int64_t centre) {
  const double omega = 6.283185307179586 * f;
  const double sigma = 6 / omega;
  const double halfWidth = 4 * sigma * fs;
  double re = 0, im = 0;
  if (halfWidth > -1) {
    const int64_t d = static_cast<int64_t>(std::fmin(halfWidth, 1e12));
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

// Compared as magnitudes: in dB, cells near the floor amplify rounding.
void checkAgainstLiteral(const std::vector<double>& x, double fs, const sorvanti::WaveletMap& map) {
  double sum = 0;
  for (double sample : x) sum += std::fabs(sample);
  const size_t frames = static_cast<size_t>(map.numTimes);
  std::vector<double> levels(map.z.size());
  double peak = -HUGE_VAL;
  for (size_t i = 0; i < map.freqs.size(); ++i) {
    for (size_t j = 0; j < frames; ++j) {
      levels[i * frames + j] = literalLevel(x, fs, map.freqs[i], static_cast<int64_t>(15 * j));
      peak = std::fmax(peak, levels[i * frames + j]);
    }
  }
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
  const double sampleRate = input.ConsumeBool()
                                ? input.ConsumeFloatingPointInRange<double>(1, 200000)
                                : fuzz::consumeValue(input) * 48000;
  const int32_t frames = input.ConsumeIntegralInRange<int32_t>(-2, 20);
  sorvanti::WaveletSettings settings;
  settings.maxThreads = input.ConsumeIntegralInRange<unsigned>(0, 3);
  std::vector<double> grid = fuzz::consumeSamples(input, 8);
  for (double& f : grid) f *= 1000;
  const std::vector<double> samples = fuzz::consumeSamples(input, 240);

  const sorvanti::WaveletMap map =
      sorvanti::computeWaveletLevels(samples, sampleRate, frames, grid, settings);
  const size_t expectedFrames = static_cast<size_t>(std::max(frames, 0));
  FUZZ_CHECK(map.numTimes == static_cast<int32_t>(expectedFrames) &&
             map.times.size() == expectedFrames);
  FUZZ_CHECK(fuzz::sameBits(map.freqs, grid) && map.z.size() == grid.size() * expectedFrames);

  // Kernel taps are NaN where the tap time k / sampleRate overflows (a rate
  // near 0 with a kernel cut to the whole signal) or the angular frequency
  // overflows. The kernels then add NaN for terms outside the signal, which the
  // sum does not have: open finding (docs/reliability.md, reproducers in
  // fuzz/findings/), not reachable through computeWavelet. Compared only
  // where every tap is finite.
  const double reach = std::max(static_cast<double>(samples.size()), 15.0 * std::max(frames, 0));
  bool finiteTaps = std::isfinite((reach + 1) / std::fabs(sampleRate));
  for (double f : grid) finiteTaps &= !std::isinf(6.283185307179586 * f);
  if (!finiteTaps) return 0;

  settings.kernel = sorvanti::WaveletKernel::portable;
  settings.maxThreads = 1;
  const sorvanti::WaveletMap portable =
      sorvanti::computeWaveletLevels(samples, sampleRate, frames, grid, settings);
  // With contraction off clang orders some NaN-producing operations
  // differently in the two kernels: a NaN cell may come out as -NaN.
  FUZZ_CHECK(fuzz::sameValues(map.z, portable.z) && fuzz::sameBits(map.times, portable.times));

  if (fuzz::allFinite(samples) && fuzz::peakOf(samples) < 1e6 && sampleRate > 0 &&
      sampleRate <= 200000) {
    checkAgainstLiteral(samples, sampleRate, map);
  }
  return 0;
}
