// Test signals checked against independent analysis: frequencies measured from
// zero crossings and least-squares fits, spectra from Welch averages, filter
// responses against the closed-form Butterworth magnitude, fades against gains
// written out per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "signals.h"
#include "signals_basic.h"
#include "signals_random.h"

namespace {

using Samples = std::vector<double>;
using Generator = std::function<void(Samples&, double, uint32_t)>;
// The generators' forms that draw from the process's rand(), picked out of
// their overloads with a random source.
using Plain = void (*)(Samples&, double, uint32_t);
using PlainBand = void (*)(Samples&, double, uint32_t, double, double);

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

double peakOf(const Samples& x) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

double db(long double ratio) { return static_cast<double>(20.0L * std::log10(ratio)); }

// ---------------------------------------------------------------------------
// Sample counts and draw order

struct NamedGenerator {
  const char* name;
  Generator generate;
  int drawsPerSample;  // values of the shared sequence consumed per sample
  int drawsPerCall;    // values consumed once per call
};

std::vector<NamedGenerator> allGenerators() {
  namespace b = sorvanti::basic;
  auto band = [](auto fn) {
    return [fn](Samples& x, double d, uint32_t r) { fn(x, d, r, 500.0, 2000.0); };
  };
  return {
      {"sweep", Plain{sorvanti::generateLogSweep}, 0, 0},
      {"white", Plain{sorvanti::generateWhiteNoise}, 1, 0},
      {"pink", Plain{sorvanti::generatePinkNoise}, 1, 0},
      {"filteredPink", band(PlainBand{sorvanti::generateFilteredPinkNoise}), 1, 0},
      {"multitone", Plain{sorvanti::generateMultitone}, 0, 32},
      {"basicSweep", b::generateLogSweep, 0, 0},
      {"basicFilteredPink", band(PlainBand{b::generateFilteredPinkNoise}), 1, 0},
      {"basicMultitone", Plain{b::generateMultitone}, 0, 32},
  };
}

TEST(SignalCounts, TruncatedProductOfDurationAndRate) {
  struct Case {
    double durationSec;
    uint32_t expected;
  };
  const Case cases[] = {
      {1.0, 48000}, {1.00001, 48000},  // the fraction of 48000.48 is dropped
      {1e-5, 0},                       // 0.48 samples
      {0.0, 0},     {-1.0, 0},        {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& gen : allGenerators()) {
    for (const Case& c : cases) {
      Samples x(7, 9.0);  // stale contents must be replaced, whatever they are
      gen.generate(x, c.durationSec, 48000);
      ASSERT_EQ(x.size(), c.expected) << gen.name << " duration " << c.durationSec;
      EXPECT_EQ(sorvanti::sampleCount(c.durationSec, 48000), c.expected);
    }
  }
}

TEST(SignalCounts, CountsBeyond32BitsThrowInsteadOfWrapping) {
  EXPECT_EQ(sorvanti::sampleCount(4294967295.0, 1), 4294967295u);
  EXPECT_THROW(sorvanti::sampleCount(4294967296.0, 1), std::runtime_error);
  EXPECT_THROW(sorvanti::sampleCount(90000.0, 48000), std::runtime_error);
  EXPECT_THROW(sorvanti::sampleCount(std::numeric_limits<double>::infinity(), 48000),
               std::runtime_error);
  Samples x;
  EXPECT_THROW(sorvanti::generateWhiteNoise(x, 1e6, 48000), std::runtime_error);
}

// The generators advance the shared sequence by a fixed number of draws:
// the value drawn right after a generator must be the one that many steps on.
TEST(SignalDraws, EachGeneratorConsumesItsDrawsInOrder) {
  for (const auto& gen : allGenerators()) {
    for (double durationSec : {0.0, 0.0125}) {  // 0 and 600 samples
      sorvanti::seedSharedRandom(1234);
      Samples x;
      gen.generate(x, durationSec, 48000);
      const int afterwards = sorvanti::nextSharedRandom();
      sorvanti::GlibcRandom reference(1234);
      const size_t draws = gen.drawsPerCall + gen.drawsPerSample * x.size();
      for (size_t i = 0; i < draws; ++i) reference.next();
      EXPECT_EQ(afterwards, reference.next()) << gen.name << " " << x.size() << " samples";
    }
  }
}

// Two noise stimuli made at once each take one unbroken run of the sequence.
TEST(SignalDraws, ConcurrentGeneratorsEachTakeConsecutiveDraws) {
  constexpr size_t kCount = 48000;
  sorvanti::seedSharedRandom(7);
  Samples a, b;
  std::thread other([&b] { sorvanti::generateWhiteNoise(b, 1.0, 48000); });
  sorvanti::generateWhiteNoise(a, 1.0, 48000);
  other.join();
  sorvanti::GlibcRandom reference(7);
  Samples first(kCount), second(kCount);
  for (double& x : first) x = 0.5 * ((reference.next() / 2147483647.0) * 2.0 - 1.0);
  for (double& x : second) x = 0.5 * ((reference.next() / 2147483647.0) * 2.0 - 1.0);
  EXPECT_TRUE((a == first && b == second) || (a == second && b == first));
}

// ---------------------------------------------------------------------------
// Random source

// GlibcRandom(s) must be glibc's srand(s) and rand() on every platform: the
// first values as glibc gives them, and, where the C library is glibc, a
// million draws of each seed against it.
TEST(RandomSource, GlibcRandomIsGlibcsRand) {
  struct Case {
    const char* why;
    uint32_t seed;
    int32_t first[3];
  };
  const Case cases[] = {
      {"a fresh process's sequence", 1, {1804289383, 846930886, 1681692777}},
      {"0 is taken as 1", 0, {1804289383, 846930886, 1681692777}},
      {"an ordinary seed", 42, {71876166, 708592740, 1483128881}},
      {"the smallest seed that is negative as a signed word",
       2147483648u,
       {1336741213, 1210407648, 1447044896}},
      {"the largest seed", 4294967295u, {254925627, 1205188300, 366127624}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sorvanti::GlibcRandom random(c.seed);
    for (int32_t expected : c.first) EXPECT_EQ(random.next(), expected);
#if defined(__GLIBC__)
    sorvanti::GlibcRandom again(c.seed);
    std::srand(c.seed);
    int mismatches = 0;
    for (int i = 0; i < 1000000; ++i) mismatches += again.next() != std::rand();
    EXPECT_EQ(mismatches, 0);
#endif
  }
}

// A seeded stimulus is the unseeded one of a process whose rand() was seeded
// alike, and it leaves the process's sequence where it was.
TEST(RandomSource, SeededGeneratorsDrawTheirOwnSequence) {
  namespace b = sorvanti::basic;
  using Seeded = std::function<void(Samples&, double, uint32_t, sorvanti::RandomSource&)>;
  const auto band = [](auto fn) {
    return [fn](Samples& x, double d, uint32_t r, sorvanti::RandomSource& random) {
      fn(x, d, r, 30.0, 80.0, random);
    };
  };
  using BandSeeded = void (*)(Samples&, double, uint32_t, double, double, sorvanti::RandomSource&);
  using PlainSeeded = void (*)(Samples&, double, uint32_t, sorvanti::RandomSource&);
  struct Case {
    const char* name;
    Generator plain;
    Seeded seeded;
  };
  const Case cases[] = {
      {"white", Plain{sorvanti::generateWhiteNoise}, PlainSeeded{sorvanti::generateWhiteNoise}},
      {"pink", Plain{sorvanti::generatePinkNoise}, PlainSeeded{sorvanti::generatePinkNoise}},
      {"filteredPink",
       [](Samples& x, double d, uint32_t r) {
         sorvanti::generateFilteredPinkNoise(x, d, r, 30.0, 80.0);
       },
       band(BandSeeded{sorvanti::generateFilteredPinkNoise})},
      {"multitone", Plain{sorvanti::generateMultitone}, PlainSeeded{sorvanti::generateMultitone}},
      {"basicFilteredPink",
       [](Samples& x, double d, uint32_t r) { b::generateFilteredPinkNoise(x, d, r, 30.0, 80.0); },
       band(BandSeeded{b::generateFilteredPinkNoise})},
      {"basicMultitone", Plain{b::generateMultitone}, PlainSeeded{b::generateMultitone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sorvanti::seedSharedRandom(99);
    const int sentinel = sorvanti::nextSharedRandom();
    sorvanti::seedSharedRandom(99);
    Samples seeded;
    sorvanti::RandomSource random(7);
    c.seeded(seeded, 0.1, 44100, random);
    EXPECT_EQ(sorvanti::nextSharedRandom(), sentinel) << "the process's sequence untouched";
    sorvanti::seedSharedRandom(7);
    Samples plain;
    c.plain(plain, 0.1, 44100);
    EXPECT_EQ(seeded, plain);
    sorvanti::RandomSource other(8);
    Samples different;
    c.seeded(different, 0.1, 44100, other);
    EXPECT_NE(seeded, different);
  }
}

// ---------------------------------------------------------------------------
// Sweep

// Instantaneous frequency measured from the signal: zero-crossing times
// (linear interpolation), frequency over every run of four crossings, and a
// least-squares line of ln f against time fitted between 5 % and 95 % of the
// duration and extrapolated to both ends.
struct SweepFit {
  double startHz;
  double endHz;
  double worstDeviation;  // largest |ln f - line| among estimates below 0.1 x rate, where
                          // linear interpolation of crossings is still accurate
};

SweepFit measureSweep(const Samples& x, double rate, double durationSec) {
  std::vector<double> crossings;
  for (size_t i = 0; i + 1 < x.size(); ++i) {
    if ((x[i] < 0) != (x[i + 1] < 0)) {
      crossings.push_back((static_cast<double>(i) + x[i] / (x[i] - x[i + 1])) / rate);
    }
  }
  constexpr size_t kRun = 4;
  std::vector<double> times, logFreqs;
  for (size_t j = 0; j + kRun < crossings.size(); j += kRun) {
    const double t = 0.5 * (crossings[j] + crossings[j + kRun]);
    if (t < 0.05 * durationSec || t > 0.95 * durationSec) continue;
    times.push_back(t);
    logFreqs.push_back(std::log(kRun / (2.0 * (crossings[j + kRun] - crossings[j]))));
  }
  long double st = 0, sf = 0, stt = 0, stf = 0;
  const long double count = times.size();
  for (size_t i = 0; i < times.size(); ++i) {
    st += times[i];
    sf += logFreqs[i];
    stt += (long double)times[i] * times[i];
    stf += (long double)times[i] * logFreqs[i];
  }
  const long double slope = (count * stf - st * sf) / (count * stt - st * st);
  const long double intercept = (sf - slope * st) / count;
  double worst = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const double line = static_cast<double>(intercept + slope * times[i]);
    if (std::exp(line) < 0.1 * rate) worst = std::max(worst, std::fabs(logFreqs[i] - line));
  }
  return {static_cast<double>(std::exp(intercept)),
          static_cast<double>(std::exp(intercept + slope * durationSec)), worst};
}

TEST(Sweep, InstantaneousFrequencyRunsExponentiallyFromItsStartToItsEnd) {
  struct Case {
    const char* why;
    Generator generate;
    uint32_t rate;
    double startHz;
    double endHz;
  };
  const auto band = [](double startHz, double endHz) {
    return [startHz, endHz](Samples& x, double d, uint32_t r) {
      sorvanti::generateLogSweep(x, d, r, startHz, endHz);
    };
  };
  const Case cases[] = {
      {"0.45 x 48000", Plain{sorvanti::generateLogSweep}, 48000, 10.0, 21600.0},
      {"0.45 x 44100", Plain{sorvanti::generateLogSweep}, 44100, 10.0, 0.45 * 44100},
      {"capped at 24000 above 53333 Hz", Plain{sorvanti::generateLogSweep}, 96000, 10.0, 24000.0},
      {"basic: 24000 at 48000", sorvanti::basic::generateLogSweep, 48000, 10.0, 24000.0},
      {"basic: 24000 at 96000", sorvanti::basic::generateLogSweep, 96000, 10.0, 24000.0},
      {"basic: half the rate below 48000", sorvanti::basic::generateLogSweep, 44100, 10.0, 22050.0},
      {"a chosen band up to 40 kHz", band(20.0, 40000.0), 96000, 20.0, 40000.0},
      {"a chosen band up to the Nyquist frequency", band(100.0, 22050.0), 44100, 100.0, 22050.0},
  };
  for (const Case& c : cases) {
    const double durationSec = 10.0;
    Samples x;
    c.generate(x, durationSec, c.rate);
    const SweepFit fit = measureSweep(x, c.rate, durationSec);
    EXPECT_NEAR(fit.startHz / c.startHz, 1.0, 2e-3) << c.why << " at " << c.rate;
    EXPECT_NEAR(fit.endHz / c.endHz, 1.0, 1e-3) << c.why << " at " << c.rate;
    EXPECT_LT(fit.worstDeviation, 0.005) << c.why << " at " << c.rate;
  }
}

// The chosen band at its defaults is the default sweep, sample for sample,
// in both builds.
TEST(Sweep, TheDefaultBandChosenIsTheDefaultSweep) {
  for (uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    Samples plain, chosen;
    sorvanti::generateLogSweep(plain, 0.5, rate);
    sorvanti::generateLogSweep(chosen, 0.5, rate, 10.0, sorvanti::sweepEndHz(rate));
    EXPECT_EQ(plain, chosen);
    sorvanti::basic::generateLogSweep(plain, 0.5, rate);
    sorvanti::generateLogSweep(chosen, 0.5, rate, 10.0, sorvanti::basic::sweepEndHz(rate));
    EXPECT_EQ(plain, chosen);
  }
}

// The exponential sweep's phase 2 pi f1 (T / K) (exp(K t / T) - 1), evaluated in
// long double, against which the envelope is read off the signal.
long double sweepCarrier(size_t i, long double rate, long double durationSec, long double upperHz) {
  const long double k = std::log(upperHz / 10.0L);
  const long double t = i / rate;
  return std::sin(2.0L * kPiL * 10.0L * (durationSec / k) * (std::exp(k * t / durationSec) - 1.0L));
}

TEST(Sweep, EnvelopeStartsAtZeroHoldsAtPlateauAndEndsOneStepAboveZero) {
  const double durationSec = 1.0;
  Samples x;
  sorvanti::generateLogSweep(x, durationSec, 48000);
  ASSERT_EQ(x.size(), 48000u);
  EXPECT_EQ(x[0], 0.0);
  const size_t n = x.size();
  for (size_t i = 2400; i + 2400 < n; ++i) {
    const long double carrier = sweepCarrier(i, 48000, durationSec, 21600);
    if (std::fabs(carrier) < 0.1L) continue;  // envelope unreadable near zero crossings
    ASSERT_NEAR(static_cast<double>(x[i] / carrier), 0.707, 1e-9) << "sample " << i;
  }
  // Just before the plateau, the fade-in is still below it.
  EXPECT_LT(std::fabs(x[2399]), 0.707 * std::sin(2399.0 * kPiL / 4800.0) + 1e-12);
  const long double last =
      0.707L * std::sin(kPiL / 4800.0L) * sweepCarrier(n - 1, 48000, 1.0, 21600);
  EXPECT_NEAR(x[n - 1], static_cast<double>(last), 1e-12);
  EXPECT_NE(x[n - 1], 0.0);
}

TEST(Sweep, PeakNeverAbove0707) {
  // 0.03 s and 0.06 s are shorter than two fades, so they have no plateau.
  for (double durationSec : {0.03, 0.06, 0.5, 3.0}) {
    for (uint32_t rate : {44100u, 48000u}) {
      Samples x, basic;
      sorvanti::generateLogSweep(x, durationSec, rate);
      sorvanti::basic::generateLogSweep(basic, durationSec, rate);
      EXPECT_LE(peakOf(x), 0.707) << durationSec << " s at " << rate;
      EXPECT_LE(peakOf(basic), 0.707) << durationSec << " s at " << rate;
      if (durationSec >= 0.5) EXPECT_GT(peakOf(x), 0.706);
    }
  }
}

// ---------------------------------------------------------------------------
// Noise

TEST(WhiteNoise, StaysWithinHalfAndCoversTheRangeUniformly) {
  sorvanti::seedSharedRandom(99);
  Samples x;
  sorvanti::generateWhiteNoise(x, 10.0, 48000);
  double sum = 0, sumSquares = 0;
  for (double v : x) {
    ASSERT_GE(v, -0.5);
    ASSERT_LE(v, 0.5);
    sum += v;
    sumSquares += v * v;
  }
  const double count = static_cast<double>(x.size());
  EXPECT_NEAR(sum / count, 0.0, 0.002);
  EXPECT_NEAR(sumSquares / count, 1.0 / 12.0, 0.001);  // variance of U(-0.5, 0.5)
  EXPECT_GT(peakOf(x), 0.4999);
}

// Iterative radix-2 FFT, only for the Welch estimate below.
void fftInPlace(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * static_cast<double>(kPiL) / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Welch power spectrum: Hann segments of `segment` samples, 50 % overlap.
std::vector<double> welch(const Samples& x, size_t segment) {
  std::vector<double> window(segment), power(segment / 2 + 1, 0.0);
  for (size_t i = 0; i < segment; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2.0 * static_cast<double>(kPiL) * i / segment);
  }
  std::vector<std::complex<double>> buffer(segment);
  for (size_t start = 0; start + segment <= x.size(); start += segment / 2) {
    for (size_t i = 0; i < segment; ++i) buffer[i] = x[start + i] * window[i];
    fftInPlace(buffer);
    for (size_t k = 0; k < power.size(); ++k) power[k] += std::norm(buffer[k]);
  }
  return power;
}

TEST(PinkNoise, SpectrumFalls3DbPerOctaveFrom20HzTo20kHz) {
  sorvanti::seedSharedRandom(2024);
  Samples x;
  const uint32_t rate = 48000;
  sorvanti::generatePinkNoise(x, 90.0, rate);
  const size_t segment = 1 << 15;
  const std::vector<double> power = welch(x, segment);
  const double binHz = static_cast<double>(rate) / segment;

  // Third-octave bands: measured mean power against the mean of 1/f over the
  // same bins; the offset between the two is free, the shape is not.
  std::vector<double> deviationDb;
  for (double centre = 20.0; centre < 20500.0; centre *= std::pow(2.0, 1.0 / 3.0)) {
    const auto lo = static_cast<size_t>(std::ceil(centre * std::pow(2.0, -1.0 / 6.0) / binHz));
    const auto hi = static_cast<size_t>(std::floor(centre * std::pow(2.0, 1.0 / 6.0) / binHz));
    double measured = 0, ideal = 0;
    for (size_t k = lo; k <= hi; ++k) {
      measured += power[k];
      ideal += 1.0 / (k * binHz);
    }
    deviationDb.push_back(10.0 * std::log10(measured / ideal));
  }
  double mean = 0;
  for (double d : deviationDb) mean += d;
  mean /= static_cast<double>(deviationDb.size());
  for (size_t b = 0; b < deviationDb.size(); ++b) {
    EXPECT_NEAR(deviationDb[b] - mean, 0.0, 1.0) << "third-octave band " << b << " above 20 Hz";
  }
  EXPECT_LT(peakOf(x), 1.0);  // raw level with gain 0.1, no normalisation
}

// ---------------------------------------------------------------------------
// Band-limited pink noise

// Magnitude of two identical bilinear Butterworth sections per edge: with
// x = tan(w / 2) / tan(pi fc / fs), one section has
// |H|^2 = x^4 / ((1 - x^2)^2 + x^2 / Q^2) (high-pass) or 1 / (...) (low-pass).
long double cascadeMagnitude(long double hz, long double rate, long double lowHz,
                             long double highHz, long double q) {
  auto section2 = [&](long double edgeHz) {
    const long double x = std::tan(kPiL * hz / rate) / std::tan(kPiL * edgeHz / rate);
    return 1.0L / ((1 - x * x) * (1 - x * x) + x * x / (q * q));
  };
  const long double xl = std::tan(kPiL * hz / rate) / std::tan(kPiL * lowHz / rate);
  return xl * xl * xl * xl * section2(lowHz) * section2(highHz);
}

// Magnitude at hz of an impulse response, by the direct DFT sum.
long double responseAt(const Samples& h, long double hz, long double rate) {
  long double re = 0, im = 0;
  const long double w = 2.0L * kPiL * hz / rate;
  for (size_t n = 0; n < h.size(); ++n) {
    re += h[n] * std::cos(w * n);
    im -= h[n] * std::sin(w * n);
  }
  return std::hypot(re, im);
}

TEST(BandLimitedPink, CascadeMatchesLinkwitzRileyMagnitude) {
  struct Case {
    double lowHz, highHz, q;
  };
  const Case cases[] = {{30, 80, 0.7071},
                        {500, 2000, 0.7071},
                        {100, 10000, 0.7071},
                        {30, 80, 0.707},
                        {500, 2000, 0.707}};
  const uint32_t rate = 48000;
  for (const Case& c : cases) {
    Samples h(1 << 17, 0.0);
    h[0] = 1.0;
    sorvanti::detail::bandPassCascade(h, rate, c.lowHz, c.highHz, c.q);
    for (double hz :
         {5.0, 15.0, 30.0, 50.0, 80.0, 160.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
      const long double measured = responseAt(h, hz, rate);
      const long double expected = cascadeMagnitude(hz, rate, c.lowHz, c.highHz, c.q);
      if (expected < 1e-7L) continue;  // below what the response length resolves
      EXPECT_NEAR(db(measured), db(expected), 1e-3)
          << c.lowHz << "-" << c.highHz << " Hz, Q " << c.q << ", at " << hz << " Hz";
    }
  }
}

TEST(BandLimitedPink, MinusSixDbAtEdgesAnd24DbPerOctaveOutside) {
  const uint32_t rate = 48000;
  auto levelDb = [&](double lowHz, double highHz, double hz) {
    Samples h(1 << 18, 0.0);
    h[0] = 1.0;
    sorvanti::detail::bandPassCascade(h, rate, lowHz, highHz, 0.7071);
    return db(responseAt(h, hz, rate));
  };
  // Edges far apart: each edge alone is -6.02 dB.
  EXPECT_NEAR(levelDb(100, 10000, 100), -6.02, 0.01);
  EXPECT_NEAR(levelDb(100, 10000, 1000), 0.0, 0.02);
  // The pipeline's 30-80 Hz band: about -6 dB at both edges, 24 dB per octave
  // below the lower and above the upper edge.
  EXPECT_NEAR(levelDb(30, 80, 30), -6.1, 0.1);
  EXPECT_NEAR(levelDb(30, 80, 80), -6.1, 0.1);
  EXPECT_NEAR(levelDb(30, 80, 7.5) - levelDb(30, 80, 3.75), 24.0, 0.2);
  EXPECT_NEAR(levelDb(30, 80, 320) - levelDb(30, 80, 640), 24.0, 0.2);
}

// The generator is seeded pink noise through the cascade, then faded and
// normalised; clamped edges give the very same samples as the clamp values.
TEST(BandLimitedPink, IsFadedNormalisedBandPassedPinkWithClampedEdges) {
  const uint32_t rate = 48000;
  auto filtered = [&](double lowHz, double highHz) {
    sorvanti::seedSharedRandom(77);
    Samples x;
    sorvanti::generateFilteredPinkNoise(x, 1.0, rate, lowHz, highHz);
    return x;
  };
  sorvanti::seedSharedRandom(77);
  Samples reference;
  sorvanti::generatePinkNoise(reference, 1.0, rate);
  sorvanti::detail::bandPassCascade(reference, rate, 1.0, 0.49 * rate, 0.7071);
  sorvanti::applyFadeAndNormalize(reference, rate, true, -1, -1);

  const Samples clampedLow = filtered(0.5, 0.49 * rate);
  EXPECT_EQ(clampedLow, reference);
  EXPECT_EQ(filtered(1.0, 30000.0), reference);
  EXPECT_EQ(filtered(-5.0, 1e9), reference);
  EXPECT_EQ(clampedLow[0], 0.0);
  EXPECT_LE(peakOf(clampedLow), 0.5);

  for (auto band : {std::pair{30.0, 80.0}, std::pair{500.0, 2000.0}}) {
    const Samples x = filtered(band.first, band.second);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_LE(peakOf(x), 0.5);
    EXPECT_GT(peakOf(x), 0.3);
  }
}

TEST(BandLimitedPink, BasicTakesEdgesAsPassedWithQ0707AndItsOwnFade) {
  const uint32_t rate = 48000;
  auto basic = [&](double lowHz, double highHz) {
    sorvanti::seedSharedRandom(78);
    Samples x;
    sorvanti::basic::generateFilteredPinkNoise(x, 0.5, rate, lowHz, highHz);
    return x;
  };
  sorvanti::seedSharedRandom(78);
  Samples reference;
  sorvanti::generatePinkNoise(reference, 0.5, rate);
  sorvanti::detail::bandPassCascade(reference, rate, 500.0, 2000.0, 0.707);
  sorvanti::basic::applyFadeAndNormalize(reference, rate);
  EXPECT_EQ(basic(500.0, 2000.0), reference);
  // No clamp: 0.5 Hz is a different edge from 1 Hz.
  EXPECT_NE(basic(0.5, 2000.0), basic(1.0, 2000.0));
}

// ---------------------------------------------------------------------------
// Multitone

// Least-squares fit of sines and cosines at the given frequencies over
// samples [first, first + count); returns per-tone amplitude and phase and the
// RMS of what the fit leaves over.
struct ToneFit {
  std::vector<double> amplitude, phase;
  double residualRms;
};

ToneFit fitTones(const Samples& x, double rate, const std::vector<long double>& freqs, size_t first,
                 size_t count) {
  const size_t m = 2 * freqs.size();
  std::vector<std::vector<long double>> normal(m, std::vector<long double>(m + 1, 0.0L));
  std::vector<long double> basis(m);
  auto fillBasis = [&](size_t i) {
    const long double t = i / static_cast<long double>(rate);
    for (size_t k = 0; k < freqs.size(); ++k) {
      basis[2 * k] = std::sin(2.0L * kPiL * freqs[k] * t);
      basis[2 * k + 1] = std::cos(2.0L * kPiL * freqs[k] * t);
    }
  };
  for (size_t i = first; i < first + count; ++i) {
    fillBasis(i);
    for (size_t r = 0; r < m; ++r) {
      for (size_t c = r; c < m; ++c) normal[r][c] += basis[r] * basis[c];
      normal[r][m] += basis[r] * x[i];
    }
  }
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < r; ++c) normal[r][c] = normal[c][r];
  }
  for (size_t col = 0; col < m; ++col) {  // Gauss-Jordan, partial pivoting
    size_t pivot = col;
    for (size_t r = col + 1; r < m; ++r) {
      if (std::fabs(normal[r][col]) > std::fabs(normal[pivot][col])) pivot = r;
    }
    std::swap(normal[col], normal[pivot]);
    for (size_t r = 0; r < m; ++r) {
      if (r == col) continue;
      const long double f = normal[r][col] / normal[col][col];
      for (size_t c = col; c <= m; ++c) normal[r][c] -= f * normal[col][c];
    }
  }
  std::vector<long double> coef(m);
  for (size_t r = 0; r < m; ++r) coef[r] = normal[r][m] / normal[r][r];
  ToneFit fit;
  for (size_t k = 0; k < freqs.size(); ++k) {
    // a sin(wt + phi) = a cos(phi) sin(wt) + a sin(phi) cos(wt)
    fit.amplitude.push_back(static_cast<double>(std::hypot(coef[2 * k], coef[2 * k + 1])));
    fit.phase.push_back(static_cast<double>(std::atan2(coef[2 * k + 1], coef[2 * k])));
  }
  long double residual = 0;
  for (size_t i = first; i < first + count; ++i) {
    fillBasis(i);
    long double model = 0;
    for (size_t r = 0; r < m; ++r) model += coef[r] * basis[r];
    residual += (x[i] - model) * (x[i] - model);
  }
  fit.residualRms = static_cast<double>(std::sqrt(residual / count));
  return fit;
}

double wrapPhase(double a) { return std::remainder(a, 2.0 * static_cast<double>(kPiL)); }

TEST(Multitone, ExactlyThe32LogSpacedTonesWithEqualLevelsAndDrawnPhases) {
  struct Case {
    const char* why;
    Generator generate;
    uint32_t rate;
    long double topHz;
  };
  const Case cases[] = {
      {"20 Hz to 20 kHz", Plain{sorvanti::generateMultitone}, 48000, 20000.0L},
      {"top at 0.45 x 44100", Plain{sorvanti::generateMultitone}, 44100, 19845.0L},
      {"basic: 20 kHz at 44100", Plain{sorvanti::basic::generateMultitone}, 44100, 20000.0L},
      {"basic: 0.45 x 32000, 20 kHz being past the Nyquist frequency",
       Plain{sorvanti::basic::generateMultitone}, 32000, 14400.0L},
  };
  for (const Case& c : cases) {
    sorvanti::seedSharedRandom(4321);
    Samples x;
    c.generate(x, 1.0, c.rate);
    sorvanti::GlibcRandom draws(4321);
    std::vector<long double> freqs;
    std::vector<double> phases;
    for (int k = 0; k < 32; ++k) {
      freqs.push_back(20.0L * std::pow(c.topHz / 20.0L, k / 31.0L));
      phases.push_back(draws.next() / 2147483647.0 * 2.0 * static_cast<double>(kPiL));
    }
    const size_t fade = c.rate / 20;
    const ToneFit fit = fitTones(x, c.rate, freqs, fade, c.rate / 2);
    EXPECT_LT(fit.residualRms, 1e-9) << c.why;
    for (int k = 0; k < 32; ++k) {
      EXPECT_NEAR(fit.amplitude[k] / fit.amplitude[0], 1.0, 1e-8) << c.why << " tone " << k;
      EXPECT_NEAR(wrapPhase(fit.phase[k] - phases[k]), 0.0, 1e-8) << c.why << " tone " << k;
    }
    EXPECT_EQ(x[0], 0.0) << c.why;
    EXPECT_LE(peakOf(x), 0.5) << c.why;
    EXPECT_GT(peakOf(x), 0.45) << c.why;
  }
}

// ---------------------------------------------------------------------------
// Fade and normalise

// Expected gain of sample k for an active region [start, end) with fades of
// `fade` samples; fade 0 means the call neither fades nor silences anything.
double regionGain(int64_t k, int64_t start, int64_t end, int64_t fade) {
  if (fade == 0) return 1.0;
  const long double quarter = kPiL / (2.0L * fade);
  if (k < start || k >= end) return 0.0;
  if (k < start + fade) return static_cast<double>(std::sin((k - start) * quarter));
  if (k >= end - fade) return static_cast<double>(std::sin((end - k) * quarter));
  return 1.0;
}

TEST(FadeAndNormalize, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* why;
    Samples input;
    uint32_t rate;
    bool normalize;
    int32_t endIndex, startIndex;
    Samples cleaned;  // input with non-finite samples as 0; empty: same as input
    double scale;
    int64_t start, end, fade;
  };
  const Case cases[] = {
      {"empty", {}, 48000, true, -1, -1, {}, 1.0, 0, 0, 0},
      {"whole vector, 2400-sample fades",
       Samples(48000, 0.25),
       48000,
       true,
       -1,
       -1,
       {},
       2.0,
       0,
       48000,
       2400},
      {"100 samples: fade of 50, no plateau",
       Samples(100, 0.25),
       48000,
       true,
       -1,
       -1,
       {},
       2.0,
       0,
       100,
       50},
      {"101 samples: one plateau sample",
       Samples(101, -0.25),
       48000,
       true,
       -1,
       -1,
       {},
       2.0,
       0,
       101,
       50},
      {"single sample: only scaled", {-0.3}, 48000, true, -1, -1, {}, 0.5 / 0.3, 0, 1, 0},
      {"NaN and infinities become 0, peak among finite",
       {0.1, nan, -0.4, inf, -inf, 0.2},
       48000,
       true,
       -1,
       -1,
       {0.1, 0, -0.4, 0, 0, 0.2},
       1.25,
       0,
       6,
       3},
      {"zeros: no scaling", Samples(1000, 0.0), 48000, true, -1, -1, {}, 1.0, 0, 1000, 500},
      {"peak 1e-13: no scaling, still faded",
       Samples(1000, 1e-13),
       48000,
       true,
       -1,
       -1,
       {},
       1.0,
       0,
       1000,
       500},
      {"normalise off", Samples(1000, 0.25), 48000, false, -1, -1, {}, 1.0, 0, 1000, 500},
      {"region 100..500 of 900", Samples(900, 0.25), 48000, true, 500, 100, {}, 2.0, 100, 500, 200},
      {"end at or past the length, negative start: whole vector",
       Samples(1000, 0.25),
       48000,
       true,
       1000,
       -7,
       {},
       2.0,
       0,
       1000,
       500},
      {"start beyond end: nothing faded or silenced",
       Samples(900, 0.25),
       48000,
       true,
       300,
       500,
       {},
       2.0,
       0,
       0,
       0},
      {"rate below 20 Hz: fade length 0", Samples(1000, 0.25), 19, true, -1, -1, {}, 2.0, 0, 0, 0},
      {"44100 Hz: fade 2205", Samples(10000, 0.25), 44100, true, -1, -1, {}, 2.0, 0, 10000, 2205},
  };
  for (const Case& c : cases) {
    Samples x = c.input;
    sorvanti::applyFadeAndNormalize(x, c.rate, c.normalize, c.endIndex, c.startIndex);
    ASSERT_EQ(x.size(), c.input.size()) << c.why;
    const Samples& clean = c.cleaned.empty() ? c.input : c.cleaned;
    for (size_t k = 0; k < x.size(); ++k) {
      const double expected = clean[k] * c.scale * regionGain(k, c.start, c.end, c.fade);
      ASSERT_NEAR(x[k], expected, 1e-15) << c.why << ", sample " << k;
    }
  }
}

TEST(FadeAndNormalize, WholeVectorFadeGainsAtTheBoundaries) {
  Samples x(48000, 1.0);
  sorvanti::applyFadeAndNormalize(x, 48000, false, -1, -1);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_LT(x[2399], 1.0);
  EXPECT_EQ(x[2400], 1.0);
  EXPECT_EQ(x[45599], 1.0);
  EXPECT_EQ(x[45600], 1.0);  // the fade-out starts at gain sin(pi/2)
  EXPECT_NEAR(x[47999], std::sin(static_cast<double>(kPiL) / 4800.0), 1e-16);
}

// ---------------------------------------------------------------------------
// Basic fade and normalise

double basicGain(size_t k, size_t n, size_t fade) {
  const long double half = kPiL / 2.0L;
  if (k < fade) return static_cast<double>(std::sin(static_cast<long double>(k) / fade * half));
  if (k + fade <= n) return 1.0;
  return static_cast<double>(std::sin(static_cast<long double>(n - k) / fade * half));
}

TEST(BasicFadeAndNormalize, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* why;
    Samples input;
    uint32_t rate;
    Samples cleaned;
    double scale;
    size_t fade;
  };
  const Case cases[] = {
      {"empty", {}, 48000, {}, 1.0, 2400},
      {"2400 + 600: fade-in first, then falls from sin(600/2400 pi/2)",
       Samples(3000, 0.25),
       48000,
       {},
       2.0,
       2400},
      {"shorter than a fade: fades in only", Samples(1000, -0.25), 48000, {}, 2.0, 2400},
      {"48000 samples", Samples(48000, 0.25), 48000, {}, 2.0, 2400},
      {"peak 1e-13 becomes silence", Samples(500, 1e-13), 48000, {}, 0.0, 2400},
      {"NaN becomes 0; rate below 20 Hz: no fade", {0.1, nan, -0.2}, 19, {0.1, 0.0, -0.2}, 2.5, 0},
  };
  for (const Case& c : cases) {
    Samples x = c.input;
    sorvanti::basic::applyFadeAndNormalize(x, c.rate);
    ASSERT_EQ(x.size(), c.input.size()) << c.why;
    const Samples& clean = c.cleaned.empty() ? c.input : c.cleaned;
    for (size_t k = 0; k < x.size(); ++k) {
      const double expected = clean[k] * c.scale * basicGain(k, x.size(), c.fade);
      ASSERT_NEAR(x[k], expected, 1e-15) << c.why << ", sample " << k;
    }
  }
  Samples x(3000, 1.0);
  sorvanti::basic::applyFadeAndNormalize(x, 48000);
  EXPECT_NEAR(x[2400] / 0.5, std::sin(0.25 * static_cast<double>(kPiL) / 2.0), 1e-15);
  EXPECT_NEAR(x[2999] / 0.5, std::sin(static_cast<double>(kPiL) / 4800.0), 1e-15);
}

TEST(BasicFadeAndNormalize, MatchesTheFullWholeVectorFadeFromTwoFadesOn) {
  for (size_t n : {4800u, 4801u, 48000u}) {
    sorvanti::seedSharedRandom(5);
    Samples full, basic;
    sorvanti::generateWhiteNoise(full, n / 48000.0 + 1e-9, 48000);
    ASSERT_EQ(full.size(), n);
    basic = full;
    sorvanti::applyFadeAndNormalize(full, 48000, true, -1, -1);
    sorvanti::basic::applyFadeAndNormalize(basic, 48000);
    for (size_t k = 0; k < n; ++k) ASSERT_NEAR(basic[k], full[k], 1e-15) << n << ": " << k;
  }
}

}  // namespace
