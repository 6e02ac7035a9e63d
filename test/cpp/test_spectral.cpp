#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <new>
#include <vector>

#include <chrono>
#include <thread>

#include "signals.h"
#include "spectral.h"
#include "spectral_basic.h"
#include "spectral_detail.h"
#include "spectral_workspace.h"

namespace {

// Counts heap allocations, so a test can see that the transform makes none,
// and the aligned ones the work space is made of.
std::atomic<long> allocationCount{0};
std::atomic<long> alignedAllocationCount{0};

}  // namespace

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  ++alignedAllocationCount;
  const std::size_t a = static_cast<std::size_t>(alignment);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using sorvanti::ComplexSpectrum;
using Complex = std::complex<double>;
using LongComplex = std::complex<long double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The transform pair written out term by term in long double:
// sign +1 without scaling (forward), sign -1 with 1/N (inverse).
std::vector<LongComplex> directDft(const std::vector<LongComplex>& x, bool inverse) {
  const std::size_t n = x.size();
  const long double pi = 3.141592653589793238462643383279502884L;
  // Roots indexed by k * j mod n, so every angle is exact in long double.
  std::vector<LongComplex> roots(n);
  for (std::size_t t = 0; t < n; ++t) {
    const long double angle = 2 * pi * static_cast<long double>(t) / n;
    roots[t] = {std::cos(angle), (inverse ? -1 : 1) * std::sin(angle)};
  }
  std::vector<LongComplex> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    LongComplex sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += x[j] * roots[(k * j) % n];
    out[k] = inverse ? sum / static_cast<long double>(n) : sum;
  }
  return out;
}

ComplexSpectrum randomSpectrum(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  ComplexSpectrum x(n);
  for (auto& v : x) v = {uniform(rng), uniform(rng)};
  return x;
}

std::vector<double> randomSamples(std::size_t n, unsigned seed, double level = 1.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-level, level);
  std::vector<double> x(n);
  for (auto& v : x) v = uniform(rng);
  return x;
}

template <typename A, typename B>
double relativeL2(const std::vector<A>& actual, const std::vector<B>& expected) {
  long double error = 0, norm = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    error += std::norm(LongComplex(actual[i]) - LongComplex(expected[i]));
    norm += std::norm(LongComplex(expected[i]));
  }
  return static_cast<double>(std::sqrt(error / norm));
}

void expectSpectrum(const ComplexSpectrum& actual, const ComplexSpectrum& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].real(), expected[i].real(), 1e-15) << "element " << i;
    EXPECT_NEAR(actual[i].imag(), expected[i].imag(), 1e-15) << "element " << i;
  }
}

template <typename F>
void expectOverflow(F&& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "nextPowerOf2: overflow");
  }
}

// ---------------------------------------------------------------- fft_core

TEST(FftCore, ClosedForms) {
  struct Case {
    const char* why;
    ComplexSpectrum input;
    bool inverse;
    ComplexSpectrum expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, {}},
      {"empty inverse", {}, true, {}},
      {"single", {{3, -2}}, false, {{3, -2}}},
      {"single inverse is not scaled", {{3, -2}}, true, {{3, -2}}},
      {"two points", {{1, 2}, {5, -1}}, false, {{6, 1}, {-4, 3}}},
      {"two points inverse", {{1, 2}, {5, -1}}, true, {{3, 0.5}, {-2, 1.5}}},
      {"positive exponent", {0, 1, 0, 0}, false, {1, {0, 1}, -1, {0, -1}}},
      {"ramp", {1, 2, 3, 4}, false, {10, {-2, -2}, -2, {-2, 2}}},
      {"inverse of impulse", {1, 0, 0, 0}, true, {0.25, 0.25, 0.25, 0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ComplexSpectrum full = c.input;
    sorvanti::fft_core(full, c.inverse);
    expectSpectrum(full, c.expected);
    ComplexSpectrum basic = c.input;
    sorvanti::basic::fft_core(basic, c.inverse);
    expectSpectrum(basic, c.expected);
  }
}

// Sizes up to 2^12 reach every first stage (radix 2 to 16), the scratch path
// up to 2^11 and the in-place path with its block stages at 2^12; the larger
// sizes, with their stages on wider blocks and their computed twiddles, are
// checked against FFTW below.
TEST(FftCore, MatchesLongDoubleDftAtEverySmallSize) {
  for (unsigned bits = 1; bits <= 12; ++bits) {
    const std::size_t n = std::size_t{1} << bits;
    SCOPED_TRACE("N = " + std::to_string(n));
    const ComplexSpectrum x = randomSpectrum(n, bits);
    const std::vector<LongComplex> wide(x.begin(), x.end());
    for (bool inverse : {false, true}) {
      ComplexSpectrum full = x;
      sorvanti::fft_core(full, inverse);
      const std::vector<LongComplex> expected = directDft(wide, inverse);
      EXPECT_LT(relativeL2(full, expected), 1e-15 * (bits + 1)) << "inverse " << inverse;
      ComplexSpectrum basic = x;
      sorvanti::basic::fft_core(basic, inverse);
      EXPECT_EQ(basic, full) << "x / N and x * (1/N) agree exactly for a power of two";
    }
  }
}

// Every size between: forward against FFTW (whose BACKWARD direction has our
// positive exponent), so an error both kernels share cannot hide there.
TEST(FftCore, MatchesFftwAtEveryMiddleSize) {
  for (unsigned bits = 13; bits <= 19; ++bits) {
    const std::size_t n = std::size_t{1} << bits;
    SCOPED_TRACE("N = " + std::to_string(n));
    const ComplexSpectrum x = randomSpectrum(n, bits);
    ComplexSpectrum input = x;
    ComplexSpectrum reference(n);
    fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n),
                                      reinterpret_cast<fftw_complex*>(input.data()),
                                      reinterpret_cast<fftw_complex*>(reference.data()),
                                      FFTW_BACKWARD, FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    ComplexSpectrum y = x;
    sorvanti::fft_core(y, false);
    EXPECT_LT(relativeL2(y, reference), 1e-15 * (bits + 1));
  }
}

// The accuracy promised at the measurement size: forward against FFTW (whose
// BACKWARD direction has our positive exponent) and a round trip.
TEST(FftCore, AccurateAtMeasurementSize) {
  const std::size_t n = std::size_t{1} << 20;
  const ComplexSpectrum x = randomSpectrum(n, 20);
  ComplexSpectrum reference(n);
  ComplexSpectrum input = x;
  fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n),
                                    reinterpret_cast<fftw_complex*>(input.data()),
                                    reinterpret_cast<fftw_complex*>(reference.data()),
                                    FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);

  ComplexSpectrum y = x;
  sorvanti::fft_core(y, false);
  EXPECT_LT(relativeL2(y, reference), 1e-13);
  sorvanti::fft_core(y, true);
  double worst = 0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(y[i] - x[i]));
  EXPECT_LE(worst, 1e-13);

  ComplexSpectrum basic = x;
  sorvanti::basic::fft_core(basic, false);
  sorvanti::basic::fft_core(basic, true);
  EXPECT_EQ(basic, y);
}

TEST(FftCore, AllocatesNothing) {
  {
    const long before = allocationCount;
    const ComplexSpectrum probe(4);
    ASSERT_EQ(allocationCount - before, 1) << "the counter sees allocations";
  }
  for (unsigned bits : {1u, 4u, 11u, 18u}) {
    ComplexSpectrum x = randomSpectrum(std::size_t{1} << bits, bits);
    const long before = allocationCount;
    sorvanti::fft_core(x, false);
    sorvanti::fft_core(x, true);
    sorvanti::basic::fft_core(x, true);
    EXPECT_EQ(allocationCount - before, 0) << "2^" << bits;
  }
}

// The AVX2 kernel where this processor has one, and the default kernel that
// every other processor runs, must agree to the last bit, with the data on
// the wide vectors' 32-byte alignment and 16 bytes off it (where the wide
// kernel pairs its lanes differently; a vector's memory can be either).
TEST(FftCore, KernelsAgreeExactly) {
  if (!sorvanti::detail::wideKernelAvailable()) GTEST_SKIP() << "only one kernel here";
  for (unsigned bits = 1; bits <= 20; ++bits) {
    const std::uint32_t n = 1u << bits;
    const ComplexSpectrum input = randomSpectrum(n, bits);
    for (bool inverse : {false, true}) {
      ComplexSpectrum narrow = input;
      sorvanti::detail::transformUnscaledNarrow(narrow.data(), n, inverse);
      for (std::size_t offset : {0u, 1u}) {
        const sorvanti::detail::Workspace space((n + 1) * sizeof(Complex));  // 64-byte aligned
        Complex* wide = space.as<Complex>() + offset;
        std::copy(input.begin(), input.end(), wide);
        sorvanti::detail::transformUnscaledWide(wide, n, inverse);
        EXPECT_TRUE(std::equal(narrow.begin(), narrow.end(), wide))
            << "2^" << bits << (inverse ? " inverse" : " forward") << ", offset " << offset;
      }
    }
  }
}

TEST(FftCore, RejectsLengthsThatAreNotPowersOfTwo) {
  for (std::size_t n : {3u, 5u, 6u, 12u, 1000u, 1025u}) {
    const ComplexSpectrum x = randomSpectrum(n, static_cast<unsigned>(n));
    ComplexSpectrum full = x;
    EXPECT_THROW(sorvanti::fft_core(full, false), std::invalid_argument) << n;
    EXPECT_EQ(full, x) << "untouched, " << n;
    ComplexSpectrum basic = x;
    EXPECT_THROW(sorvanti::basic::fft_core(basic, true), std::invalid_argument) << n;
    EXPECT_EQ(basic, x) << "untouched, " << n;
  }
}

TEST(FftCore, NonFiniteValuesPropagate) {
  ComplexSpectrum x(64, 0.0);
  x[5] = kNaN;
  sorvanti::fft_core(x, false);
  for (const auto& v : x) EXPECT_TRUE(std::isnan(v.real()));
}

// ------------------------------------------------------------ sizes

TEST(NextPowerOf2, Table) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {{0, 1},
                                                                      {1, 1},
                                                                      {2, 2},
                                                                      {3, 4},
                                                                      {1000, 1024},
                                                                      {1025, 2048},
                                                                      {2147483647u, 2147483648u},
                                                                      {2147483648u, 2147483648u}};
  for (const auto& [n, expected] : cases) {
    EXPECT_EQ(sorvanti::nextPowerOf2(n), expected) << n;
    EXPECT_EQ(sorvanti::basic::nextPowerOf2(n), expected) << n;
  }
  for (std::uint32_t n : {2147483649u, 4294967295u}) {
    expectOverflow([n] { sorvanti::nextPowerOf2(n); });
    EXPECT_NO_THROW(sorvanti::basic::nextPowerOf2(n)) << "the basic form never fails";
  }
}

// Requests that would wrap in 32 bits must fail, never give a small size.
TEST(TransformSizes, FailExactlyAboveTwoToThe31) {
  const std::uint64_t two30 = std::uint64_t{1} << 30, two31 = std::uint64_t{1} << 31;
  EXPECT_EQ(sorvanti::deconvolutionSize(480000, 480000), 1u << 20);
  EXPECT_EQ(sorvanti::deconvolutionSize(100, 300), 1024u) << "the stimulus sets N";
  EXPECT_EQ(sorvanti::deconvolutionSize(300, 100), 1024u);
  EXPECT_EQ(sorvanti::deconvolutionSize(two30, 1), two31);
  EXPECT_EQ(sorvanti::convolutionSize(480000, 8191), 1u << 19);
  EXPECT_EQ(sorvanti::convolutionSize(1, 1), 1u);
  EXPECT_EQ(sorvanti::convolutionSize(two31, 1), two31);
  EXPECT_EQ(sorvanti::convolutionSize(two30, two30 + 1), two31);
  EXPECT_EQ(sorvanti::transformSize(two31), two31);

  expectOverflow([&] { sorvanti::deconvolutionSize(two30 + 1, 1); });
  expectOverflow([&] { sorvanti::deconvolutionSize(1, two30 + 1); });
  expectOverflow([&] { sorvanti::deconvolutionSize(two31, 1); });  // 2 * 2^31 wraps to 0
  expectOverflow([&] { sorvanti::deconvolutionSize(1, std::uint64_t{1} << 32); });
  expectOverflow([&] { sorvanti::convolutionSize(two31, 2); });
  expectOverflow([&] { sorvanti::convolutionSize(two30 + 1, two30 + 1); });
  expectOverflow([&] { sorvanti::convolutionSize((std::uint64_t{1} << 32) - 1, 2); });
  expectOverflow([&] { sorvanti::transformSize(two31 + 1); });
  expectOverflow([&] { sorvanti::transformSize(std::uint64_t{1} << 32); });
}

// ------------------------------------------------------------ deconvolution

// The regularised division written out in long double over direct DFTs.
std::vector<double> referenceDeconvolution(const std::vector<double>& recording,
                                           const std::vector<double>& stimulus, double lambda) {
  const std::size_t n = sorvanti::deconvolutionSize(recording.size(), stimulus.size());
  std::vector<LongComplex> r(n), s(n);
  std::copy(recording.begin(), recording.end(), r.begin());
  std::copy(stimulus.begin(), stimulus.end(), s.begin());
  r = directDft(r, false);
  s = directDft(s, false);
  long double power = 0;
  for (const auto& bin : s) power += std::norm(bin);
  long double epsilon = std::max<long double>(lambda * power / n, 1e-30L);
  for (std::size_t k = 0; k < n; ++k) r[k] = r[k] * std::conj(s[k]) / (std::norm(s[k]) + epsilon);
  r = directDft(r, true);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(r[i].real());
  return out;
}

TEST(Deconvolution, MatchesDirectReference) {
  struct Case {
    const char* why;
    std::size_t recordingLength, stimulusLength;
    double recordingLevel, lambda;
  };
  const std::vector<Case> cases = {
      {"one sample each", 1, 1, 1.0, 0.0},
      {"recording shorter, plain division", 37, 50, 1.0, 0.0},
      {"recording longer", 61, 29, 1.0, 1e-3},
      {"strong regularisation", 100, 100, 1.0, 10.0},
      {"quiet recording keeps its own accuracy", 64, 64, 1e-9, 1e-6},
      {"loud recording", 45, 33, 1e9, 1e-6},
      {"recording near the bottom of the double range", 50, 50, 1e-300, 1e-6},
      {"recording near the top of the double range", 50, 50, 1e305, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<double> stimulus = randomSamples(c.stimulusLength, 1);
    std::vector<double> recording = randomSamples(c.recordingLength, 2, c.recordingLevel);
    const std::vector<double> expected = referenceDeconvolution(recording, stimulus, c.lambda);
    sorvanti::doDeconvolution(recording, stimulus, c.lambda);
    ASSERT_EQ(recording.size(), expected.size());
    EXPECT_LT(relativeL2(recording, expected), 1e-12);
  }
}

// A system of delay d and a short filter, measured with the module's sweep:
// the response comes back at index d.
TEST(Deconvolution, RecoversDelayAndFilterFromSweep) {
  std::vector<double> sweep;
  sorvanti::generateLogSweep(sweep, 0.2, 48000);
  const std::vector<double> filter = {0.5, -0.25, 0.125, 0.0, 0.0625};
  const std::size_t delay = 123;
  std::vector<double> recording(sweep.size() + delay + filter.size() - 1, 0.0);
  for (std::size_t i = 0; i < sweep.size(); ++i) {
    for (std::size_t j = 0; j < filter.size(); ++j)
      recording[i + delay + j] += filter[j] * sweep[i];
  }

  std::vector<double> self = sweep;
  sorvanti::doDeconvolution(self, sweep, 1e-6);
  ASSERT_EQ(self.size(), 32768u);
  const auto selfPeak = std::max_element(self.begin(), self.end());
  EXPECT_EQ(selfPeak - self.begin(), 0);
  EXPECT_LT(*selfPeak, 1.0) << "every bin gives |S|^2 / (|S|^2 + eps) < 1";
  EXPECT_NEAR(*selfPeak, 0.92, 0.02);

  sorvanti::doDeconvolution(recording, sweep, 1e-6);
  ASSERT_EQ(recording.size(), 32768u);
  const auto peak = std::max_element(recording.begin(), recording.end());
  EXPECT_EQ(peak - recording.begin(), static_cast<long>(delay));
  // The sweep's band limits smooth the taps: what comes back is the filter,
  // delayed, convolved with the sweep's own response.
  double worst = 0;
  for (std::size_t i = 0; i < self.size(); ++i) {
    double expected = 0;
    for (std::size_t j = 0; j < filter.size(); ++j) {
      expected += filter[j] * self[(i + self.size() - delay - j) % self.size()];
    }
    worst = std::max(worst, std::fabs(recording[i] - expected));
  }
  EXPECT_LT(worst, 1e-9);
}

TEST(Deconvolution, RegularisationFloorAndLevelScaling) {
  const std::vector<double> stimulus = randomSamples(300, 3);
  const std::vector<double> recording = randomSamples(300, 4);
  auto run = [](std::vector<double> rec, const std::vector<double>& stim, double lambda) {
    sorvanti::doDeconvolution(rec, stim, lambda);
    return rec;
  };
  // Below the floor every lambda is the same as 0.
  EXPECT_EQ(run(recording, stimulus, 0.0), run(recording, stimulus, 1e-300));
  // eps follows the stimulus power, so scaling both inputs changes nothing.
  const std::vector<double> base = run(recording, stimulus, 0.1);
  for (double level : {1e-3, 1e3}) {
    std::vector<double> scaledRecording = recording, scaledStimulus = stimulus;
    for (auto& v : scaledRecording) v *= level;
    for (auto& v : scaledStimulus) v *= level;
    EXPECT_LT(relativeL2(run(scaledRecording, scaledStimulus, 0.1), base), 1e-13) << level;
  }
  EXPECT_GT(relativeL2(base, run(recording, stimulus, 0.0)), 1e-3) << "lambda acts";
}

TEST(Deconvolution, EdgeCases) {
  const std::vector<double> signal = randomSamples(100, 5);
  std::vector<double> empty;
  sorvanti::doDeconvolution(empty, signal, 1e-6);
  EXPECT_TRUE(empty.empty());
  std::vector<double> untouched = signal;
  untouched[3] = kNaN;
  sorvanti::doDeconvolution(untouched, {}, 1e-6);
  ASSERT_EQ(untouched.size(), signal.size());
  EXPECT_TRUE(std::isnan(untouched[3])) << "an empty stimulus leaves the samples as they are";

  std::vector<double> silent = signal;
  sorvanti::doDeconvolution(silent, std::vector<double>(100, 0.0), 1e-6);
  EXPECT_EQ(silent, std::vector<double>(256, 0.0));

  struct Poison {
    const char* why;
    bool inRecording;
    double value;
  };
  for (const Poison& p :
       {Poison{"NaN in recording", true, kNaN}, Poison{"NaN in stimulus", false, kNaN},
        Poison{"infinity in recording", true, kInf},
        Poison{"infinity in stimulus", false, -kInf}}) {
    SCOPED_TRACE(p.why);
    std::vector<double> recording = signal, stimulus = randomSamples(80, 6);
    (p.inRecording ? recording[17] : stimulus[17]) = p.value;
    sorvanti::doDeconvolution(recording, stimulus, 1e-6);
    EXPECT_EQ(recording, std::vector<double>(256, 0.0));
  }
}

// ------------------------------------------------------------ FIR

std::vector<double> directConvolution(const std::vector<double>& x, const std::vector<double>& h) {
  std::vector<long double> out(x.size() + h.size() - 1, 0.0L);
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < h.size(); ++j) out[i + j] += static_cast<long double>(x[i]) * h[j];
  }
  return std::vector<double>(out.begin(), out.end());
}

TEST(FirToSweep, MatchesDirectConvolution) {
  struct Case {
    std::size_t signalLength, taps;
    double signalLevel, tapLevel;
  };
  // Odd and even lengths, a filter longer than the signal, taps far louder
  // than the signal, and levels at both ends of the double range (a
  // subnormal signal keeps full accuracy because it is transformed scaled).
  for (const Case& c :
       {Case{1, 1, 1.0, 1.0}, Case{1, 5, 1.0, 1.0}, Case{5, 1, 1.0, 1.0}, Case{13, 7, 1.0, 1.0},
        Case{1000, 127, 1.0, 1.0}, Case{300, 1001, 1.0, 1.0}, Case{777, 64, 1.0, 1e12},
        Case{500, 33, 1e-300, 1e-5}, Case{500, 33, 1e305, 1e-300}, Case{400, 9, 1e-315, 4e9}}) {
    SCOPED_TRACE(std::to_string(c.signalLength) + " x " + std::to_string(c.taps) + " at " +
                 std::to_string(c.signalLevel) + " x " + std::to_string(c.tapLevel));
    const std::vector<double> signal = randomSamples(c.signalLength, 7, c.signalLevel);
    const std::vector<double> taps = randomSamples(c.taps, 8, c.tapLevel);
    const std::vector<double> expected = directConvolution(signal, taps);
    std::vector<double> full = signal;
    sorvanti::applyFirToSweep(full, taps, true);
    ASSERT_EQ(full.size(), expected.size());
    EXPECT_LT(relativeL2(full, expected), 1e-14);
    std::vector<double> cut = signal;
    sorvanti::applyFirToSweep(cut, taps, false);
    ASSERT_EQ(cut.size(), signal.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), full.begin()));
  }
}

TEST(FirToSweep, ClosedForms) {
  const std::vector<double> signal = {1, -2, 3, -4, 5};
  auto run = [&](const std::vector<double>& taps, bool keepTail) {
    std::vector<double> x = signal;
    sorvanti::applyFirToSweep(x, taps, keepTail);
    return x;
  };
  auto expectNear = [](const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-14) << i;
  };
  expectNear(run({1.0}, true), signal);
  expectNear(run({1.0}, false), signal);
  expectNear(run({0.5}, true), {0.5, -1, 1.5, -2, 2.5});
  expectNear(run({0.0, 1.0}, true), {0, 1, -2, 3, -4, 5});
  expectNear(run({0.0, 1.0}, false), {0, 1, -2, 3, -4});
}

TEST(FirToSweep, EdgeCases) {
  std::vector<double> poisoned = {1, kNaN, 3};
  sorvanti::applyFirToSweep(poisoned, {}, true);
  ASSERT_EQ(poisoned.size(), 3u);
  EXPECT_TRUE(std::isnan(poisoned[1])) << "empty taps: no clean-up either";

  std::vector<double> empty;
  sorvanti::applyFirToSweep(empty, {1.0, 2.0}, true);
  EXPECT_TRUE(empty.empty());

  sorvanti::applyFirToSweep(poisoned, {1.0, 0.5}, true);
  EXPECT_EQ(poisoned, std::vector<double>(4, 0.0)) << "NaN spreads, then becomes 0";

  std::vector<double> stimulus = randomSamples(480000, 9);
  sorvanti::applyFirToSweep(stimulus, randomSamples(8191, 10), true);
  EXPECT_EQ(stimulus.size(), 480000u + 8191u - 1u);
}

// ------------------------------------------------------------ work space

// Two calls of the same size in a row: the second finds the first one's work
// space and, writing into a recording with room for the result, allocates
// nothing at all; idle work space is released again after kIdleRelease.
TEST(Workspace, ReusedByCallsOfOneSizeAndReleasedWhenIdle) {
  const std::vector<double> stimulus = randomSamples(5000, 21);
  std::vector<double> first = randomSamples(5000, 22), second = first;
  second.reserve(16384);
  sorvanti::doDeconvolution(first, stimulus, 1e-6);
  EXPECT_GE(sorvanti::detail::cachedWorkspaceBytes(), 2 * (8192 + 1) * sizeof(Complex));
  const long before = allocationCount, alignedBefore = alignedAllocationCount;
  sorvanti::doDeconvolution(second, stimulus, 1e-6);
  EXPECT_EQ(allocationCount - before, 0);
  EXPECT_EQ(alignedAllocationCount - alignedBefore, 0);
  EXPECT_EQ(first, second);

  const auto deadline = std::chrono::steady_clock::now() + sorvanti::detail::kIdleRelease * 5;
  while (sorvanti::detail::cachedWorkspaceBytes() != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(sorvanti::detail::cachedWorkspaceBytes(), 0u);
}

TEST(Workspace, KeepsNoBlockBeyondItsBounds) {
  const std::size_t idle = sorvanti::detail::cachedWorkspaceBytes();
  { const sorvanti::detail::Workspace huge(sorvanti::detail::kMaxCachedBlockBytes + 1); }
  EXPECT_EQ(sorvanti::detail::cachedWorkspaceBytes(), idle) << "a block above the limit is freed";
  {
    // Blocks of the largest size kept, more than the total bound allows.
    std::vector<std::unique_ptr<sorvanti::detail::Workspace>> blocks;
    for (std::size_t i = 0;
         i <= sorvanti::detail::kMaxCachedBytes / sorvanti::detail::kMaxCachedBlockBytes; ++i) {
      blocks.push_back(
          std::make_unique<sorvanti::detail::Workspace>(sorvanti::detail::kMaxCachedBlockBytes));
    }
  }
  EXPECT_LE(sorvanti::detail::cachedWorkspaceBytes(), sorvanti::detail::kMaxCachedBytes);
  const sorvanti::detail::Workspace aligned(100);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.as<char>()) % 64, 0u);
}

// ------------------------------------------------------------ basic build

std::vector<double> referenceBasicDeconvolution(const std::vector<double>& recording,
                                                const std::vector<double>& stimulus) {
  const std::size_t n = sorvanti::nextPowerOf2(static_cast<std::uint32_t>(2 * recording.size()));
  std::vector<LongComplex> r(n), s(n);
  std::copy(recording.begin(), recording.end(), r.begin());
  std::copy(stimulus.begin(), stimulus.begin() + recording.size(), s.begin());
  r = directDft(r, false);
  s = directDft(s, false);
  for (std::size_t k = 0; k < n; ++k) r[k] = std::norm(s[k]) > 1e-10L ? r[k] / s[k] : 0.0L;
  r = directDft(r, true);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(r[i].real());
  return out;
}

TEST(BasicDeconvolution, PlainDivisionSizedByTheRecording) {
  for (std::size_t length : {1u, 2u, 40u, 100u}) {
    SCOPED_TRACE(length);
    const std::vector<double> stimulus = randomSamples(length + 30, 11);
    std::vector<double> recording = randomSamples(length, 12);
    const std::vector<double> expected = referenceBasicDeconvolution(recording, stimulus);
    sorvanti::basic::doDeconvolution(recording, stimulus);
    ASSERT_EQ(recording.size(), expected.size());
    EXPECT_LT(relativeL2(recording, expected), 1e-12);
  }

  std::vector<double> sweep;
  sorvanti::generateLogSweep(sweep, 0.2, 48000);
  std::vector<double> self = sweep;
  sorvanti::basic::doDeconvolution(self, sweep);
  ASSERT_EQ(self.size(), 32768u);
  EXPECT_NEAR(self[0], 1.0, 1e-9) << "no regularisation: a full impulse";

  std::vector<double> silent = randomSamples(10, 13);
  sorvanti::basic::doDeconvolution(silent, std::vector<double>(10, 0.0));
  EXPECT_EQ(silent, std::vector<double>(32, 0.0)) << "bins below the threshold give 0";

  std::vector<double> poisoned = randomSamples(10, 14);
  poisoned[2] = kNaN;
  sorvanti::basic::doDeconvolution(poisoned, randomSamples(10, 15));
  ASSERT_EQ(poisoned.size(), 32u);
  EXPECT_TRUE(std::isnan(poisoned[0])) << "non-finite samples are kept";
}

}  // namespace
