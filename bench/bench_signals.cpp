// Stimulus generation cost against the least work each signal needs, measured
// in the same run: one exp and one sin per sample for the sweep, 32 sines per
// sample for the multitone, one rand() per sample for the noises (seeded or
// not), and one multiplying pass for fade and normalise. Prints the median of several runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "signals.h"
#include "signals_basic.h"

namespace {

constexpr double kDurationSec = 10.0;
constexpr uint32_t kRate = 48000;
constexpr int kRuns = 9;

volatile double sink;

double medianSeconds(const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < kRuns; ++run) {
    const auto begin = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  std::nth_element(times.begin(), times.begin() + kRuns / 2, times.end());
  return times[kRuns / 2];
}

void report(const char* name, double seconds, double referenceSeconds) {
  std::printf("%-28s %8.2f ms  %6.2f x reference  (%5.1f ns/sample)\n", name, seconds * 1e3,
              seconds / referenceSeconds, seconds * 1e9 / (kDurationSec * kRate));
}

}  // namespace

int main() {
  const size_t count = sorvanti::sampleCount(kDurationSec, kRate);
  std::vector<double> out;

  const double sweepReference = medianSeconds([&] {
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i) x[i] = std::sin(std::exp(i * 1e-6) * 1.1);
    sink = x[count / 2];
  });
  const double toneReference = medianSeconds([&] {
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i) {
      double sum = 0;
      for (int k = 0; k < 32; ++k) sum += std::sin(i * (1e-4 * (k + 1)) + k);
      x[i] = sum;
    }
    sink = x[count / 2];
  });
  const double randReference = medianSeconds([&] {
    std::vector<double> x(count);
    for (double& v : x) v = std::rand() / 2147483647.0;
    sink = x[count / 2];
  });
  std::vector<double> noise;
  sorvanti::generateWhiteNoise(noise, kDurationSec, kRate);
  const double passReference = medianSeconds([&] {
    std::vector<double> x = noise;
    for (double& v : x) v *= 0.5;
    sink = x[count / 2];
  });

  std::printf("%zu samples (%.0f s at %u Hz), median of %d runs\n", count, kDurationSec, kRate,
              kRuns);
  report("generateLogSweep",
         medianSeconds([&] { sorvanti::generateLogSweep(out, kDurationSec, kRate); }),
         sweepReference);
  report("basic::generateLogSweep",
         medianSeconds([&] { sorvanti::basic::generateLogSweep(out, kDurationSec, kRate); }),
         sweepReference);
  report("generateMultitone",
         medianSeconds([&] { sorvanti::generateMultitone(out, kDurationSec, kRate); }),
         toneReference);
  report("generateWhiteNoise",
         medianSeconds([&] { sorvanti::generateWhiteNoise(out, kDurationSec, kRate); }),
         randReference);
  report("generatePinkNoise",
         medianSeconds([&] { sorvanti::generatePinkNoise(out, kDurationSec, kRate); }),
         randReference);
  // A seeded source: the module's own generator instead of the C library's.
  report("generateWhiteNoise, seeded", medianSeconds([&] {
           sorvanti::RandomSource random(42);
           sorvanti::generateWhiteNoise(out, kDurationSec, kRate, random);
         }),
         randReference);
  report("generateFilteredPinkNoise", medianSeconds([&] {
           sorvanti::generateFilteredPinkNoise(out, kDurationSec, kRate, 500, 2000);
         }),
         randReference);
  report("applyFadeAndNormalize", medianSeconds([&] {
           std::vector<double> x = noise;
           sorvanti::applyFadeAndNormalize(x, kRate, true, -1, -1);
           sink = x[count / 2];
         }),
         passReference);
  report("basic::applyFadeAndNormalize", medianSeconds([&] {
           std::vector<double> x = noise;
           sorvanti::basic::applyFadeAndNormalize(x, kRate);
           sink = x[count / 2];
         }),
         passReference);
  return 0;
}
