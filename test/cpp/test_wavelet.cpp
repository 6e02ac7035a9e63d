#include "wavelet.h"
#include "wavelet_basic.h"

#include "address_space_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <future>
#include <thread>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sorvanti {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The map written out term by term: one exponential and one cosine-sine pair
// per term, terms outside the signal skipped (the loop bounds skip them rather
// than testing each index, so huge half-widths stay cheap), levels shifted by
// the largest non-NaN level.
std::vector<double> literalMap(const std::vector<double>& x, double fs, long long frames,
                               const std::vector<double>& freqs) {
  const long long n = static_cast<long long>(x.size());
  std::vector<double> z;
  for (double f : freqs) {
    const double w = 6.283185307179586 * f;
    const double sigma = 6 / w;
    const double halfWidth = 4 * sigma * fs;
    const long long d = std::isnan(halfWidth) ? -1
                        : halfWidth > 1e15    ? 1000000000000000LL
                                              : static_cast<long long>(halfWidth);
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
  double peak = -kInf;
  for (double v : z) {
    if (!std::isnan(v) && v > peak) peak = v;
  }
  for (double& v : z) v -= peak;
  return z;
}

std::vector<double> noise(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<double> x(count);
  for (double& v : x) v = uniform(random);
  return x;
}

std::vector<double> grid(double top) {
  std::vector<double> freqs;
  for (int i = 0; i < 80; ++i) freqs.push_back(40 * std::pow(top / 40, i / 79.0));
  return freqs;
}

void expectLevelsNear(const std::vector<double>& actual, const std::vector<double>& expected,
                      double tolerance, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (!std::isfinite(expected[i])) {
      ASSERT_EQ(std::isnan(actual[i]), std::isnan(expected[i])) << what << " cell " << i;
      if (!std::isnan(expected[i])) ASSERT_EQ(actual[i], expected[i]) << what << " cell " << i;
    } else {
      ASSERT_NEAR(actual[i], expected[i], tolerance) << what << " cell " << i;
    }
  }
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Kernel {
  const char* name;
  WaveletSettings settings;
};

const Kernel kKernels[] = {
    {"fastest, threads as free", {0, WaveletKernel::fastest}},
    {"fastest, a batch per row", {0, WaveletKernel::fastest, 1}},
    {"fastest, rows batched by about 3000 taps", {3, WaveletKernel::fastest, 3000}},
    {"fastest, one thread", {1, WaveletKernel::fastest}},
    {"baseline vectors, one thread", {1, WaveletKernel::baseline}},
    {"portable, two threads", {2, WaveletKernel::portable}},
};

TEST(Wavelet, EqualsTheLiteralSumOnSmallSignals) {
  struct Case {
    size_t length;
    double sampleRate;
    const char* why;
  };
  const Case cases[] = {
      {0, 48000, "no sample: one frame at the floor"},
      {1, 48000, "one sample"},
      {29, 48000, "still one frame"},
      {45, 48000, "three frames, every kernel wider than the signal"},
      {1001, 48000, "partial last block of frames"},
      {3001, 8000, "top frequency below 20 kHz, kernels narrower than the signal"},
      {2000, 700, "rows whose half-width is a few samples"},
      {500, 37, "top frequency below 40 Hz: a falling grid"},
  };
  for (const Case& c : cases) {
    const std::vector<double> x = noise(c.length, c.length + 17);
    const long long frames = std::max<long long>(1, static_cast<long long>(c.length) / 15);
    const std::vector<double> expected =
        literalMap(x, c.sampleRate, frames, grid(std::min(0.45 * c.sampleRate, 20000.0)));
    for (const Kernel& kernel : kKernels) {
      const WaveletMap map = computeWaveletMap(x, c.sampleRate, kernel.settings);
      expectLevelsNear(map.z, expected, 1e-9, std::string(c.why) + ", " + kernel.name);
    }
  }
}

TEST(Wavelet, NonFiniteSamplesPassThroughLikeTheLiteralSum) {
  std::vector<double> x = noise(900, 3);
  x[100] = kNaN;   // poisons the cells whose range holds it
  x[700] = 1e100;  // its frames dwarf the rest, which sink towards the floor
  const std::vector<double> expected = literalMap(x, 6000, 60, grid(2700));
  for (const Kernel& kernel : kKernels) {
    expectLevelsNear(computeWaveletMap(x, 6000, kernel.settings).z, expected, 1e-9, kernel.name);
  }
}

TEST(Wavelet, FrameCountsAndTimes) {
  struct Case {
    size_t length;
    int32_t full;
    int32_t basic;
  };
  const Case cases[] = {{0, 1, 0}, {14, 1, 0}, {15, 1, 1}, {29, 1, 1}, {30, 2, 2}, {45, 3, 3}};
  for (const Case& c : cases) {
    const std::vector<double> x = noise(c.length, 5);
    const WaveletMap full = computeWaveletMap(x, 48000);
    const WaveletMap reduced = basic::computeWaveletMap(x, 48000);
    for (const auto& [map, frames] : {std::pair{&full, c.full}, std::pair{&reduced, c.basic}}) {
      EXPECT_EQ(map->numTimes, frames) << c.length;
      ASSERT_EQ(map->times.size(), static_cast<size_t>(frames)) << c.length;
      EXPECT_EQ(map->z.size(), static_cast<size_t>(80 * frames)) << c.length;
      EXPECT_EQ(map->freqs.size(), 80u);
      for (int32_t j = 0; j < frames; ++j) EXPECT_EQ(map->times[j], 15.0 * j / 48000);
    }
  }
  // No sample at all: every cell at the -240 dB floor, which is the maximum.
  const WaveletMap empty = computeWaveletMap({}, 48000);
  EXPECT_EQ(empty.times, std::vector<double>{0});
  EXPECT_EQ(empty.z, std::vector<double>(80, 0.0));
}

TEST(Wavelet, FrequencyGrids) {
  struct Case {
    double sampleRate;
    double fullTop;
  };
  const Case cases[] = {{48000, 20000}, {44100, 0.45 * 44100}, {96000, 20000}, {8000, 3600}};
  for (const Case& c : cases) {
    const WaveletMap full = computeWaveletMap(noise(30, 1), c.sampleRate);
    const WaveletMap reduced = basic::computeWaveletMap(noise(30, 1), c.sampleRate);
    for (int i = 0; i < 80; ++i) {
      EXPECT_NEAR(full.freqs[i], 40 * std::pow(c.fullTop / 40, i / 79.0), 1e-12 * full.freqs[i]);
      EXPECT_NEAR(reduced.freqs[i], 40 * std::pow(500.0, i / 79.0), 1e-12 * reduced.freqs[i]);
    }
    EXPECT_EQ(full.freqs[0], 40);
    EXPECT_NEAR(full.freqs[79], c.fullTop, 1e-9);
    EXPECT_NEAR(reduced.freqs[79], 20000, 1e-9);
  }
  EXPECT_EQ(waveletTopFrequency(kNaN), 20000);
}

TEST(Wavelet, ImpulseRowsFollowTheGaussianEnvelope) {
  const double fs = 48000;
  std::vector<double> x(4800, 0.0);
  x[0] = 1;
  const WaveletMap map = computeWaveletMap(x, fs);
  const double peak = 20 * std::log10(1 + 1e-12);
  for (int i = 0; i < 80; ++i) {
    const double sigma = 6 / (6.283185307179586 * map.freqs[i]);
    const long long d = static_cast<long long>(4 * sigma * fs);
    for (int j = 0; j < map.numTimes; ++j) {
      const double expected =
          15LL * j <= d
              ? 20 * std::log10(std::exp(-0.5 * std::pow(15 * j / (fs * sigma), 2)) + 1e-12) - peak
              : -240 - peak;
      ASSERT_NEAR(map.z[i * map.numTimes + j], expected, 1e-9) << "row " << i << " frame " << j;
    }
  }
}

TEST(Wavelet, ScalingTheSignalLeavesTheMap) {
  const std::vector<double> x = noise(3000, 11);
  std::vector<double> scaled = x;
  for (double& v : scaled) v *= 37.5;
  const WaveletMap a = computeWaveletMap(x, 48000);
  const WaveletMap b = computeWaveletMap(scaled, 48000);
  // Near the floor the constant 1e-12 under the logarithm weighs in: above
  // -60 dB its share is below 1e-9 dB, down to -150 dB below 1e-5 dB.
  for (size_t i = 0; i < a.z.size(); ++i) {
    if (a.z[i] > -60) {
      ASSERT_NEAR(a.z[i], b.z[i], 1e-9) << i;
    } else if (a.z[i] > -150) {
      ASSERT_NEAR(a.z[i], b.z[i], 1e-5) << i;
    }
  }
}

TEST(Wavelet, ThreadsAndKernelsGiveTheSameBits) {
  // Large enough for the work to be spread over threads.
  const std::vector<double> x = noise(9600, 23);
  const WaveletMap reference = computeWaveletMap(x, 48000, {1, WaveletKernel::portable});
  for (const Kernel& kernel : kKernels) {
    EXPECT_TRUE(sameBits(computeWaveletMap(x, 48000, kernel.settings).z, reference.z))
        << kernel.name;
  }
}

TEST(Wavelet, CallsInFlightShareTheCoresAndAgree) {
  const std::vector<double> x = noise(9600, 23);
  const WaveletMap reference = computeWaveletMap(x, 48000, {1});
  ASSERT_EQ(detail::waveletCoresInUse(), 0);
  std::atomic<bool> running{true};
  std::atomic<int> mostInUse{0};
  std::thread watcher([&] {
    while (running) {
      mostInUse = std::max(mostInUse.load(), detail::waveletCoresInUse());
      std::this_thread::yield();
    }
  });
  std::vector<std::future<WaveletMap>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&x] { return computeWaveletMap(x, 48000); }));
  }
  for (auto& call : calls) EXPECT_TRUE(sameBits(call.get().z, reference.z));
  running = false;
  watcher.join();
  EXPECT_GT(mostInUse.load(), 0);
  EXPECT_LE(mostInUse.load(), detail::waveletCoresInBudget());
  EXPECT_EQ(detail::waveletCoresInUse(), 0) << "every core given back";
}

// Maps beyond the limit wait for admission before anything is allocated or
// reported, and a stop ends that wait; the admitted ones are stopped too.
TEST(Wavelet, MapsBeyondTheLimitWaitAndAStopEndsTheWait) {
  const int limit = detail::waveletMapsAtOnce();
  ASSERT_EQ(detail::waveletMapsInProgress(), 0);
  // Seconds of work each on one thread: still running when they are stopped.
  const std::vector<double> x = noise(10 * 48000, 5);
  StopToken running;
  std::vector<std::future<void>> admitted;
  for (int i = 0; i < limit; ++i) {
    admitted.push_back(std::async(std::launch::async, [&] {
      WaveletSettings settings{1};
      settings.stop = &running;
      computeWaveletMap(x, 48000, settings);
    }));
  }
  while (detail::waveletMapsInProgress() < limit) std::this_thread::yield();

  StopToken waiting;
  std::atomic<int> reports{0};
  auto queued = std::async(std::launch::async, [&] {
    WaveletSettings settings{1};
    settings.stop = &waiting;
    settings.onProgress = [&reports](double) { ++reports; };
    computeWaveletMap(x, 48000, settings);
  });
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(detail::waveletMapsInProgress(), limit);
  waiting.request(StopReason::aborted);
  EXPECT_THROW(queued.get(), Stopped);
  EXPECT_EQ(reports.load(), 0) << "a map that was never admitted reports nothing";

  running.request(StopReason::aborted);
  for (auto& call : admitted) EXPECT_THROW(call.get(), Stopped);
  EXPECT_EQ(detail::waveletMapsInProgress(), 0) << "every place given back";
}

TEST(Wavelet, ProgressRunsFromZeroToOne) {
  const std::vector<double> x = noise(9600, 23);
  for (unsigned threads : {1u, 0u}) {
    std::vector<double> fractions;
    WaveletSettings settings{threads};
    settings.onProgress = [&fractions](double fraction) { fractions.push_back(fraction); };
    computeWaveletMap(x, 48000, settings);
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  }
}

TEST(Wavelet, SampleRatesTheAnalysisCannotServe) {
  struct Case {
    double sampleRate;
    const char* error;
  };
  const Case cases[] = {
      {0, "sampleRate muss > 0 sein"},
      {-48000, "sampleRate muss > 0 sein"},
      {kNaN, "sampleRate muss > 0 sein"},
      {-kInf, "sampleRate muss > 0 sein"},
      {kInf, "sampleRate ist zu gross"},
      {2.25e10, "sampleRate ist zu gross"},
      {2.24e10, nullptr},
      {48000, nullptr},
      {1e-6, nullptr},
  };
  for (const Case& c : cases) {
    const char* error = waveletRateError(c.sampleRate);
    EXPECT_STREQ(error, c.error) << c.sampleRate;
  }
}

TEST(Wavelet, AnyRateStaysBoundedAndSafe) {
  // A half-width far beyond the signal is cut to it, which changes no sum.
  const std::vector<double> x = noise(300, 9);
  for (double fs : {1e15, 2.24e10}) {
    expectLevelsNear(computeWaveletMap(x, fs).z, literalMap(x, fs, 20, grid(20000)), 1e-9,
                     "rate " + std::to_string(fs));
  }
  for (double fs : {0.0, -1.0, kNaN, kInf, 5e-324}) {
    const WaveletMap map = computeWaveletMap(x, fs);
    EXPECT_EQ(map.z.size(), 80u * 20) << fs;
  }
}

// The estimate covers what the analysis allocates, and not by much: under an
// address-space limit of the estimate (less the signal, which the test holds
// already) the map is computed; 10 % below it the analysis runs out.
TEST(Wavelet, MemoryEstimateCoversTheAnalysis) {
  if (!test::kAddressSpaceLimitsWork) GTEST_SKIP() << "under the sanitizer runtime";
  const std::vector<double> x = noise(300007, 7);
  constexpr double kRate = 4800;
  WaveletSettings settings;
  settings.maxThreads = 1;  // no helper stacks to allow for
  struct Build {
    const char* name;
    WaveletMemory (*memory)(size_t, double, const WaveletSettings&);
    WaveletMap (*map)(const std::vector<double>&, double, const WaveletSettings&);
  };
  const Build variants[] = {{"full", waveletMapMemory, computeWaveletMap},
                            {"basic", basic::waveletMapMemory, basic::computeWaveletMap}};
  constexpr uint64_t kSlack = uint64_t{4} << 20;  // page rounding and the allocator's own
  // Short of memory first: a run that fits leaves freed heap that a later
  // run could reuse without mapping it.
  for (const Build& variant : variants) {
    SCOPED_TRACE(variant.name);
    const WaveletMemory need = variant.memory(x.size(), kRate, settings);
    const uint64_t frames = x.size() / 15;
    EXPECT_EQ(need.resultBytes, 8 * (80 * frames + frames + 80));
    const uint64_t analysis = need.workingBytes - 8 * x.size();
    test::AddressSpaceLimit limit(analysis / 10 * 9);
    EXPECT_THROW(variant.map(x, kRate, settings), std::bad_alloc);
  }
  for (const Build& variant : variants) {
    SCOPED_TRACE(variant.name);
    const WaveletMemory need = variant.memory(x.size(), kRate, settings);
    test::AddressSpaceLimit limit(need.workingBytes - 8 * x.size() + kSlack);
    EXPECT_NO_THROW(variant.map(x, kRate, settings));
  }
}

}  // namespace
}  // namespace sorvanti
