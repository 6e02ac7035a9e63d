// The wavelet map, both builds' forms, on fuzzer-chosen signals, sample rates,
// kernels and thread counts, checked against the sums written out term by
// term. Half-widths are cut to the signal, so even absurd rates stay cheap.
#include "fuzz_input.h"
#include "wavelet.h"
#include "wavelet_basic.h"

#include <algorithm>

namespace {

// Terms outside the signal are left out by the loop bounds, and a half-width
// wider than the signal changes nothing, so any rate can be checked.
std::vector<double> literalLevels(const std::vector<double>& x, double fs, long long frames,
                                  const std::vector<double>& freqs) {
  const long long n = static_cast<long long>(x.size());
  std::vector<double> z;
  for (double f : freqs) {
    const double w = 6.283185307179586 * f;
    const double sigma = 6 / w;
    const double halfWidth = 4 * sigma * fs;
    long long d = -1;
    if (halfWidth >= 1e12) {
      d = 1000000000000LL;
    } else if (halfWidth > -1) {
      d = static_cast<long long>(halfWidth);
    }
    for (long long j = 0; j < frames; ++j) {
      double re = 0, im = 0;
      for (long long k = std::max(-d, -15 * j); k <= std::min(d, n - 1 - 15 * j); ++k) {
        const double t = static_cast<double>(k) / fs;
        const double g = std::exp(-0.5 * std::pow(t / sigma, 2));
        re += x[static_cast<size_t>(15 * j + k)] * g * std::cos(w * t);
        im += x[static_cast<size_t>(15 * j + k)] * g * std::sin(w * t);
      }
      z.push_back(20 * std::log10(std::sqrt(re * re + im * im) + 1e-12));
    }
  }
  double peak = -HUGE_VAL;
  for (double v : z)
    if (v > peak) peak = v;
  for (double& v : z) v -= peak;
  return z;
}

void checkMap(const sorvanti::WaveletMap& map, const std::vector<double>& samples, double fs,
              long long frames) {
  FUZZ_CHECK(map.numTimes == frames);
  FUZZ_CHECK(map.times.size() == static_cast<size_t>(frames));
  FUZZ_CHECK(map.freqs.size() == 80);
  FUZZ_CHECK(map.z.size() == 80 * static_cast<size_t>(frames));
  const std::vector<double> expected = literalLevels(samples, fs, frames, map.freqs);
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      FUZZ_CHECK(std::isnan(map.z[i]));
    } else if (std::isinf(expected[i])) {
      FUZZ_CHECK(map.z[i] == expected[i]);
    } else {
      FUZZ_CHECK(std::fabs(map.z[i] - expected[i]) <= 1e-9);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Ordinary audio rates, or any value at all (NaN, negative, huge).
  const double sampleRate = input.ConsumeBool()
                                ? fuzz::consumeValue(input)
                                : input.ConsumeFloatingPointInRange<double>(1, 200000);
  sorvanti::WaveletSettings settings;
  settings.maxThreads = input.ConsumeIntegralInRange<unsigned>(0, 3);
  settings.kernel = static_cast<sorvanti::WaveletKernel>(input.ConsumeIntegralInRange<int>(0, 2));
  if (input.ConsumeBool())
    settings.kernelTapsPerBatch = input.ConsumeIntegralInRange<size_t>(0, 4000);
  const std::vector<double> samples = fuzz::consumeSamples(input, 240);

  const long long frames = static_cast<long long>(samples.size() / 15);
  checkMap(sorvanti::computeWaveletMap(samples, sampleRate, settings), samples, sampleRate,
           std::max(1LL, frames));
  const sorvanti::WaveletMap basic =
      sorvanti::basic::computeWaveletMap(samples, sampleRate, settings);
  checkMap(basic, samples, sampleRate, frames);
  return 0;
}
