#include "fir_design.h"
#include "fir_design_basic.h"
#include "fir_design_exponentials.h"
#include "spectral_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvanti {
namespace {

using Real = long double;
const Real kPiL = 3.141592653589793238462643383279502884L;

// ---------------------------------------------------------------------------
// Literal reference, written from the definitions alone: per-bin gains with a
// scan of the table from its start, then every requested tap as the inverse
// DFT sum over all N elements of the design spectrum, in long double.

Real scanLevel(Real f, const std::vector<double>& freqs, const std::vector<double>& mags,
               size_t n) {
  if (n == 0) return 0;
  if (f <= freqs[0]) return mags[0];
  if (f >= freqs[n - 1]) return mags[n - 1];
  for (size_t i = 1; i < n; ++i) {
    if (freqs[i - 1] <= f && f <= freqs[i]) {
      return mags[i - 1] +
             (f - freqs[i - 1]) / (Real(freqs[i]) - freqs[i - 1]) * (Real(mags[i]) - mags[i - 1]);
    }
  }
  return 0;
}

size_t referenceSize(size_t request, size_t minimum) {
  size_t n = 1;
  while (n < request) n *= 2;
  return std::max(n, minimum);
}

Real referenceWindow(const std::string& name, size_t l, size_t taps, bool basicBuild) {
  const Real phi = 2 * kPiL * Real(l) / Real(taps - 1);
  if (name == "hann") return 0.5L * (1 - std::cos(phi));
  if (name == "hamming") return 0.54L - 0.46L * std::cos(phi);
  if (name == "blackman" && !basicBuild) {
    return 0.42L - 0.5L * std::cos(phi) + 0.08L * std::cos(2 * phi);
  }
  return 1;
}

struct ReferenceDesign {
  size_t taps = 0;
  size_t size = 0;
  std::vector<Real> spectrum;
  std::vector<Real> cosines;  // cos(2 pi r / N), r = 0 ... N-1
};

void setSize(ReferenceDesign& d, size_t size) {
  d.size = size;
  d.spectrum.assign(size, 0);
  d.cosines.resize(size);
  for (size_t r = 0; r < size; ++r) d.cosines[r] = std::cos(2 * kPiL * Real(r) / Real(size));
}

// x[m] = (1/N) sum_j X[j] exp(-2 pi i j m / N) for a real spectrum X.
Real inverseDftAt(const ReferenceDesign& d, long long m) {
  const long long n = static_cast<long long>(d.size);
  Real sum = 0;
  for (long long j = 0; j < n; ++j) {
    const long long r = ((j * m) % n + n) % n;  // exact angle reduction
    sum += d.spectrum[j] * d.cosines[r];
  }
  return sum / Real(n);
}

double finishTap(Real value) {
  if (!std::isfinite(value) || std::fabs(value) < 1e-15L) return 0.0;
  return static_cast<double>(value);
}

ReferenceDesign referenceFull(const FirDesignRequest& r) {
  ReferenceDesign d;
  long long taps = std::max<long long>(r.numTaps, 3);
  if (taps % 2 == 0) ++taps;
  d.taps = static_cast<size_t>(taps);
  setSize(d, referenceSize(4 * d.taps, 65536));
  for (size_t k = 1; k < d.size / 2; ++k) {
    const Real f = Real(r.sampleRate) * Real(k) / Real(d.size);
    Real gain = 1;
    if (!(f < 20 || f > 20000)) {
      const Real level = scanLevel(f, r.freqs, r.mags, r.freqs.size());
      if (!(r.hybridMode && f < r.crossoverFreq)) {
        Real correction = -level;
        if (correction > r.maxBoostDb) correction = r.maxBoostDb;
        gain = std::pow(10.0L, correction / 20);
      }
    }
    d.spectrum[k] = gain;
    d.spectrum[d.size - k] = gain;
  }
  return d;
}

double referenceFullTap(const ReferenceDesign& d, const std::string& window, size_t l) {
  const long long centre = static_cast<long long>(d.taps - 1) / 2;
  const Real x = inverseDftAt(d, static_cast<long long>(l) - centre);
  return finishTap(x * referenceWindow(window, l, d.taps, false));
}

ReferenceDesign referenceBasic(const std::vector<double>& freqs, const std::vector<double>& mags,
                               double sampleRate, int32_t numTaps) {
  ReferenceDesign d;
  d.taps = static_cast<size_t>(numTaps);
  setSize(d, referenceSize(2 * d.taps, 65536));
  std::vector<Real> correction(d.size / 2 + 1, 0);
  Real largest = -9999;
  for (size_t k = 0; k <= d.size / 2; ++k) {
    const Real f = Real(sampleRate) * Real(k) / Real(d.size);
    if (f >= 20 && f <= 20000) {
      const Real level = scanLevel(f, freqs, mags, freqs.size());
      correction[k] = level < -9 ? 9 : -level;
    }
    largest = std::max(largest, correction[k]);
  }
  for (size_t k = 1; k < d.size / 2; ++k) {
    d.spectrum[k] = d.spectrum[d.size - k] = std::pow(10.0L, (correction[k] - largest) / 20);
  }
  return d;
}

double referenceBasicTap(const ReferenceDesign& d, const std::string& window, size_t l) {
  const long long zero = static_cast<long long>(d.taps / 2);
  const Real x = inverseDftAt(d, static_cast<long long>(l) - zero);
  return finishTap(x * referenceWindow(window, l, d.taps, true));
}

double largestMagnitude(const std::vector<double>& values) {
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// ---------------------------------------------------------------------------
// Fixtures

struct Table {
  std::vector<double> freqs;
  std::vector<double> mags;
};

// A measured-looking response: sorted, log-spaced points with ripple.
Table sortedTable(size_t points, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-15.0, 15.0);
  Table t;
  for (size_t i = 0; i < points; ++i) {
    t.freqs.push_back(10.0 * std::pow(2400.0, double(i) / double(points - 1)));
    t.mags.push_back(level(random));
  }
  return t;
}

// Shuffled, with repeated frequencies, a falling run and a NaN point.
Table unsortedTable(size_t points, unsigned seed) {
  Table t = sortedTable(points, seed);
  std::mt19937 random(seed + 1);
  std::shuffle(t.freqs.begin() + 1, t.freqs.end() - 1, random);
  t.freqs[5] = t.freqs[9];
  t.freqs[17] = t.freqs[18] = t.freqs[19];
  t.freqs[30] = std::numeric_limits<double>::quiet_NaN();
  return t;
}

Table constantTable(double levelDb) {
  return {{10.0, 1000.0, 30000.0}, {levelDb, levelDb, levelDb}};
}

FirDesignRequest request(const Table& t, double sampleRate, int32_t numTaps,
                         const std::string& window) {
  FirDesignRequest r;
  r.freqs = t.freqs;
  r.mags = t.mags;
  r.sampleRate = sampleRate;
  r.numTaps = numTaps;
  r.windowName = window;
  return r;
}

// Zero-phase response of a symmetric filter at frequency (Hz), in dB.
double responseDb(const std::vector<double>& taps, double frequency, double sampleRate) {
  const double centre = double(taps.size() - 1) / 2.0;
  double sum = 0;
  for (size_t l = 0; l < taps.size(); ++l) {
    sum += taps[l] * std::cos(2.0 * M_PI * frequency / sampleRate * (double(l) - centre));
  }
  return 20.0 * std::log10(std::fabs(sum));
}

std::string thrownText(const FirDesignRequest& r) {
  try {
    generateFirLite(r);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// ---------------------------------------------------------------------------
// Full build

TEST(FirDesign, TapsMatchTheLiteralEvaluation) {
  struct Case {
    const char* why;
    FirDesignRequest r;
  };
  const Table sorted = sortedTable(200, 1);
  const Table unsorted = unsortedTable(120, 2);
  std::vector<Case> cases;
  cases.push_back({"sorted table, hann, hybrid default", request(sorted, 48000, 101, "hann")});
  {
    FirDesignRequest r = request(sorted, 48000, 64, "hamming");
    r.hybridMode = false;
    r.maxBoostDb = 3;
    cases.push_back({"even count rounds up, boost limited to 3 dB", r});
  }
  {
    FirDesignRequest r = request(unsorted, 44100, 33, "blackman");
    r.hybridMode = false;
    cases.push_back({"unsorted table with repeats and NaN frequency", r});
  }
  {
    FirDesignRequest r = request(sorted, 96000, 0, "Hann");
    r.crossoverFreq = 1000;
    cases.push_back({"3 taps, capital H is rectangular, other rate and crossover", r});
  }
  {
    FirDesignRequest r = request(constantTable(0), 48000, 21, "hann");
    r.maxBoostDb = -4;
    cases.push_back({"negative boost limit cuts the whole band", r});
  }
  {
    // With the rate equal to N every bin sits on a whole Hz: the bins at
    // exactly 20, 150 and 20000 Hz must be corrected.
    FirDesignRequest r = request(sorted, 65536, 45, "");
    cases.push_back({"bins on the band limits and on the crossover", r});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const FirDesign design = generateFirLite(c.r);
    const ReferenceDesign ref = referenceFull(c.r);
    ASSERT_EQ(design.fir.size(), ref.taps);
    std::vector<double> expected(ref.taps);
    for (size_t l = 0; l < ref.taps; ++l) expected[l] = referenceFullTap(ref, c.r.windowName, l);
    const double tolerance = 1e-12 * largestMagnitude(expected);
    for (size_t l = 0; l < ref.taps; ++l) EXPECT_NEAR(design.fir[l], expected[l], tolerance) << l;
  }
}

TEST(FirDesign, LongFilterOnALargerTransformMatchesAtSampledTaps) {
  // 20001 taps need N = 131072: the size rule and the wrap of negative times.
  FirDesignRequest r = request(sortedTable(500, 3), 48000, 20000, "hann");
  const FirDesign design = generateFirLite(r);
  const ReferenceDesign ref = referenceFull(r);
  ASSERT_EQ(ref.size, 131072u);
  ASSERT_EQ(design.fir.size(), 20001u);
  const std::vector<size_t> sampled = {0, 1, 2, 777, 9998, 9999, 10000, 10001, 10002, 15555, 20000};
  const double tolerance = 1e-12 * std::fabs(referenceFullTap(ref, "hann", 10000));
  for (size_t l : sampled)
    EXPECT_NEAR(design.fir[l], referenceFullTap(ref, "hann", l), tolerance) << l;
}

TEST(FirDesign, TapCountAndDesignSize) {
  const std::vector<std::pair<int32_t, uint32_t>> counts = {
      {0, 3},
      {1, 3},
      {2, 3},
      {3, 3},
      {4, 5},
      {-7, 3},
      {1024, 1025},
      {1025, 1025},
      {std::numeric_limits<int32_t>::min(), 3},
      {std::numeric_limits<int32_t>::max(), 2147483647u}};
  for (const auto& [requested, designed] : counts)
    EXPECT_EQ(designTapCount(requested), designed) << requested;

  EXPECT_EQ(designSize(3), 65536u);
  EXPECT_EQ(designSize(16383), 65536u);   // 4 x T = 65532
  EXPECT_EQ(designSize(16385), 131072u);  // 4 x T = 65540
  EXPECT_EQ(designSize(4194303), kMaxDesignSize);
}

TEST(FirDesign, ChecksInOrder) {
  struct Case {
    double sampleRate;
    size_t magCount;
    int32_t numTaps;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 3, 11, "sampleRate muss > 0 sein"},
      {-48000, 2, 11, "sampleRate muss > 0 sein"},  // before the table check
      {48000, 2, 11, "freqs und mags muessen gleich lang sein"},
      {48000, 2, 1 << 29, "freqs und mags muessen gleich lang sein"},  // before the size
      {48000, 3, 1 << 29, "nextPowerOf2: overflow"},
      {48000, 3, std::numeric_limits<int32_t>::max(), "nextPowerOf2: overflow"},
      // 4 x T fits 2^31 but the transform would exceed the design size limit.
      {48000, 3, (1 << 29) - 1, "numTaps muss <= 4194303 sein"},
      {48000, 3, 4194304, "numTaps muss <= 4194303 sein"},
  };
  for (const Case& c : cases) {
    FirDesignRequest r = request(constantTable(0), c.sampleRate, c.numTaps, "hann");
    r.mags.resize(c.magCount);
    EXPECT_EQ(thrownText(r), c.text) << c.sampleRate << " " << c.magCount << " " << c.numTaps;
  }
}

TEST(FirDesign, FlatTargetClosedForm) {
  // Empty tables: every bin 1 except DC and Nyquist, so the centre tap is
  // (N - 2)/N, even distances -2/N and odd distances 0, all times the window.
  for (double maxBoost : {0.0, 9.0}) {
    FirDesignRequest r = request({}, 48000, 13, "hamming");
    r.maxBoostDb = maxBoost;
    const FirDesign design = generateFirLite(r);
    const double n = 65536;
    for (size_t l = 0; l < 13; ++l) {
      const double w = 0.54 - 0.46 * std::cos(2.0 * M_PI * double(l) / 12.0);
      const long distance = std::labs(long(l) - 6);
      const double expected = distance == 0 ? (n - 2) / n : distance % 2 ? 0.0 : -2.0 / n * w;
      EXPECT_NEAR(design.fir[l], expected, 1e-15) << l;
    }
  }
}

TEST(FirDesign, BandLimitsAndCrossoverAreInclusive) {
  // At a rate of 65536 Hz bin k is k Hz. Levels of +6 dB everywhere, hybrid
  // off: bins 20 ... 20000 (19981 of them) get g, the other 12786 of 1 ... 32767
  // keep 1, so the centre tap is 2 (19981 g + 12786) / N.
  FirDesignRequest r = request(constantTable(6), 65536, 3, "");
  r.hybridMode = false;
  const double g = std::pow(10.0, -6.0 / 20.0);
  EXPECT_NEAR(generateFirLite(r).fir[1], 2.0 * (19981 * g + 12786) / 65536, 1e-15);

  // Hybrid: a crossover of 149.5 and of 150 both correct the bin at 150 Hz;
  // 150.5 leaves it at 1, which changes the centre tap by 2 (1 - g) / N.
  r.hybridMode = true;
  auto centreAt = [&](double crossover) {
    r.crossoverFreq = crossover;
    return generateFirLite(r).fir[1];
  };
  EXPECT_EQ(centreAt(149.5), centreAt(150.0));
  EXPECT_NEAR(centreAt(150.5) - centreAt(150.0), 2.0 * (1 - g) / 65536, 1e-15);
}

TEST(FirDesign, ResponseFollowsTheTarget) {
  // A 8191-tap filter resolves the target to a few Hz; away from the band
  // edges and the crossover its response is the target gain in dB.
  struct Case {
    const char* why;
    double levelDb;
    bool hybrid;
    double maxBoost;
    std::vector<std::pair<double, double>> expectedDb;  // frequency, response
  };
  const std::vector<Case> cases = {
      {"-20 dB boosted by the default 9 dB", -20, false, 9, {{100, 9}, {5000, 9}, {22000, 0}}},
      {"boost limited to 3 dB", -20, false, 3, {{100, 3}, {5000, 3}}},
      {"negative limit cuts", 2, false, -4, {{1000, -4}, {22000, 0}}},
      {"+6 dB cut, hybrid off", 6, false, 9, {{60, -6}, {1000, -6}, {23000, 0}}},
      {"+6 dB cut, hybrid on from 150 Hz", 6, true, 9, {{60, 0}, {400, -6}, {19000, -6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FirDesignRequest r = request(constantTable(c.levelDb), 48000, 8191, "hann");
    r.hybridMode = c.hybrid;
    r.maxBoostDb = c.maxBoost;
    const FirDesign design = generateFirLite(r);
    for (const auto& [frequency, db] : c.expectedDb) {
      EXPECT_NEAR(responseDb(design.fir, frequency, 48000), db, 0.01) << frequency;
    }
  }

  // A smooth measured curve: the correction is its mirror image.
  Table smooth;
  for (int i = 0; i <= 60; ++i) {
    const double f = 20.0 * std::pow(1000.0, i / 60.0);
    smooth.freqs.push_back(f);
    smooth.mags.push_back(5.0 * std::sin(std::log(f)));
  }
  FirDesignRequest r = request(smooth, 48000, 8191, "hann");
  r.hybridMode = false;
  const FirDesign design = generateFirLite(r);
  for (double f : {100.0, 315.0, 1000.0, 3150.0, 10000.0}) {
    const double target = -scanLevel(f, smooth.freqs, smooth.mags, smooth.freqs.size());
    EXPECT_NEAR(responseDb(design.fir, f, 48000), target, 0.05) << f;
  }
}

TEST(FirDesign, WindowsByExactName) {
  // The first tap sits at even distance 6 from the centre: -2/N unwindowed.
  const FirDesignRequest plain = request({}, 48000, 13, "");
  const double unwindowed = generateFirLite(plain).fir[0];
  ASSERT_NEAR(unwindowed, -2.0 / 65536, 1e-16);
  const std::vector<std::pair<std::string, double>> edgeWeights = {
      {"hann", 0.0},    {"hamming", 0.08}, {"blackman", 0.0},    {"Hann", 1.0},
      {"HAMMING", 1.0}, {"", 1.0},         {"rectangular", 1.0}, {"hann ", 1.0}};
  for (const auto& [name, weight] : edgeWeights) {
    FirDesignRequest r = plain;
    r.windowName = name;
    const FirDesign design = generateFirLite(r);
    EXPECT_NEAR(design.fir.front(), weight * unwindowed, 1e-16) << name;
    EXPECT_NEAR(design.fir.back(), weight * unwindowed, 1e-16) << name;
    EXPECT_NEAR(design.fir[6], 65534.0 / 65536, 1e-15) << name;  // centre weight 1
  }
  for (FirWindow w : {FirWindow::hann, FirWindow::hamming, FirWindow::blackman}) {
    EXPECT_DOUBLE_EQ(windowWeight(w, M_PI), 1.0);
  }
}

TEST(FirDesign, BassSectionsAreTheButterworthLowPass) {
  // Each section against the analog prototype 1 / (s^2 + s/Q + 1) under the
  // prewarped bilinear map: |H(f)| = 1 / sqrt((1 - W^2)^2 + (W/Q)^2), with
  // W = tan(pi f / fs) / tan(pi fc / fs).
  auto sectionMagnitude = [](const std::vector<double>& c, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
    return std::abs((c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[3] * z1 + c[4] * z1 * z1));
  };
  struct Case {
    double crossover, sampleRate, effective;
  };
  const std::vector<Case> cases = {{150, 48000, 150},
                                   {80, 44100, 80},
                                   {0.5, 48000, 1},
                                   {-3, 48000, 1},
                                   {30000, 48000, 0.49 * 48000},
                                   {24000, 48000, 0.49 * 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crossover);
    const std::vector<double> coefficients = bassSections(c.crossover, c.sampleRate);
    ASSERT_EQ(coefficients.size(), 10u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(coefficients[i], coefficients[i + 5]);
    EXPECT_EQ(coefficients[1], 2 * coefficients[0]);
    EXPECT_EQ(coefficients[2], coefficients[0]);
    const double k = std::tan(M_PI * c.effective / c.sampleRate);
    for (double ratio : {0.0, 0.5, 1.0, 2.0, 10.0}) {
      const double f = std::min(ratio * c.effective, 0.499 * c.sampleRate);
      const double w = std::tan(M_PI * f / c.sampleRate) / k;
      const double expected =
          1.0 / std::sqrt((1 - w * w) * (1 - w * w) + (w / 0.7071) * (w / 0.7071));
      EXPECT_NEAR(sectionMagnitude(coefficients, f, c.sampleRate), expected, 1e-8 * expected) << f;
    }
  }
  // Hybrid mode returns them, off returns none; the crossover reaches them as passed.
  FirDesignRequest r = request({}, 48000, 3, "");
  r.crossoverFreq = 0.5;
  EXPECT_EQ(generateFirLite(r).iirBass, bassSections(1.0, 48000));
  r.hybridMode = false;
  EXPECT_TRUE(generateFirLite(r).iirBass.empty());
}

TEST(FirDesign, NonFiniteInputs) {
  // A NaN level in the corrected band poisons the transform: every tap 0.
  Table nanLevel = sortedTable(50, 4);
  nanLevel.mags[25] = std::numeric_limits<double>::quiet_NaN();
  for (double tap : generateFirLite(request(nanLevel, 48000, 31, "hann")).fir) EXPECT_EQ(tap, 0.0);

  // A non-finite rate passes the check; every frequency is then NaN (corrected
  // with level 0) or infinite (outside the band): the flat design, no crash.
  const std::vector<double> flat = generateFirLite(request({}, 48000, 31, "hann")).fir;
  for (double rate :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(generateFirLite(request(sortedTable(50, 4), rate, 31, "hann")).fir, flat) << rate;
  }
}

TEST(FirDesign, LevelLookupEqualsTheScan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Table> tables = {sortedTable(300, 5),
                               unsortedTable(300, 6),
                               {{}, {}},
                               {{1000}, {3}},  // one point: its level everywhere
                               {{100, 100, 200, 200, 300}, {1, 2, 3, 4, 5}},
                               {{500, 100, 300, 200, 400, 50}, {1, 2, 3, 4, 5, 6}},
                               {{100, nan, 300, 250, 300, 1000}, {1, 2, 3, 4, 5, 6}}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> frequency(0.0, 30000.0);
  for (size_t t = 0; t < tables.size(); ++t) {
    const Table& table = tables[t];
    std::vector<double> queries;
    for (int i = 0; i < 3000; ++i) queries.push_back(frequency(random));
    for (double f : table.freqs) {
      if (!std::isnan(f)) queries.push_back(f);  // exactly on the points
    }
    std::sort(queries.begin(), queries.end());
    queries.push_back(nan);
    queries.push_back(150.0);  // out of order: the scan fallback
    LevelLookup lookup(table.freqs.data(), table.mags.data(), table.freqs.size());
    for (double f : queries) {
      const double expected = double(scanLevel(f, table.freqs, table.mags, table.freqs.size()));
      const double got = lookup.levelDbAt(f);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << t << " " << f;
      } else {
        EXPECT_NEAR(got, expected, 1e-12) << t << " " << f;
      }
    }
  }
}

// The bins' frequencies step * k, rising: levelsDbAtBins gives what the scan
// gives for each, bit for bit, ascending table or not.
TEST(FirDesign, LevelsOfBinsEqualTheScan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Table> tables = {
      sortedTable(300, 13),
      sortedTable(20000, 14),
      unsortedTable(300, 15),
      {{}, {}},
      {{1000}, {3}},
      {{100, 100, 200, 200, 300}, {1, 2, 3, 4, 5}},  // repeated points: zero-width segments
      {{100, 200, 300}, {1, nan, 5}},
      {{nan}, {3}}};  // one NaN point: no range check catches a query, no segment exists
  for (size_t t = 0; t < tables.size(); ++t) {
    const Table& table = tables[t];
    // 48000 / 65536 Hz per bin; a step that puts bins exactly on 100, 200, 300 Hz.
    for (double step : {48000.0 / 65536, 12.5, 0.5}) {
      const size_t last = 3000;
      std::vector<double> levels(last + 1, -1.0);
      LevelLookup lookup(table.freqs.data(), table.mags.data(), table.freqs.size());
      lookup.levelsDbAtBins(step, 1, last, levels.data());
      for (size_t k = 1; k <= last; ++k) {
        const double expected = tableLevelDb(table.freqs.data(), table.mags.data(),
                                             table.freqs.size(), step * static_cast<double>(k));
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(levels[k])) << t << " " << step << " " << k;
        } else {
          EXPECT_EQ(levels[k], expected) << t << " " << step << " " << k;
        }
      }
    }
  }
}

// A NaN frequency (every bin of a design with a NaN sample rate) matches no
// segment; the lookup must say so at once instead of scanning the whole
// table for every bin (33 s for a 1048575-tap design from 20000 points).
TEST(FirDesign, NanQueryNeedsNoScan) {
  const Table table = sortedTable(20000, 16);
  for (const Table& t : {table, unsortedTable(300, 17)}) {
    LevelLookup lookup(t.freqs.data(), t.mags.data(), t.freqs.size());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(lookup.levelDbAt(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(lookup.scanCount(), 0u);
    lookup.levelDbAt(5000.0);
    lookup.levelDbAt(1000.0);  // going back: the scan, counted
    EXPECT_EQ(lookup.scanCount(), 1u);
  }
  // The design itself: the flat design, as before.
  FirDesignRequest r = request(table, std::numeric_limits<double>::quiet_NaN(), 65535, "hann");
  EXPECT_EQ(generateFirLite(r).fir, generateFirLite(request({}, 48000, 65535, "hann")).fir);
}

// The gains' exponentials against std::exp: within an ulp, exactly 1 for 0,
// and std::exp's own results beyond the ordinary range; both builds alike.
TEST(FirDesign, ExponentialsMatchStdExp) {
  std::mt19937 random(18);
  std::uniform_real_distribution<double> ordinary(-30.0, 30.0);
  std::vector<double> in = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            1e-300,
                            -1e-300,
                            707.9,
                            708.0,
                            -708.0,
                            709.7,
                            709.8,
                            -745.0,
                            -745.2,
                            -1000.0,
                            1e308,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 5000; ++i) in.push_back(ordinary(random));
  std::vector<double> narrow(in.size()), wide(in.size());
  detail::exponentialsNarrow(in.data(), narrow.data(), in.size());
  std::vector<double> inPlace = in;
  detail::exponentials(inPlace.data(), inPlace.data(), inPlace.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const double expected = std::exp(in[i]);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(narrow[i])) << in[i];
    } else if (expected == 0 || std::isinf(expected) || std::fabs(in[i]) > 708.0) {
      EXPECT_EQ(narrow[i], expected) << in[i];
    } else {
      const double ulp = std::nextafter(expected, INFINITY) - expected;
      EXPECT_LE(std::fabs(narrow[i] - expected), ulp) << in[i];
    }
  }
  EXPECT_EQ(narrow[0], 1.0);
  EXPECT_EQ(std::memcmp(narrow.data(), inPlace.data(), in.size() * sizeof(double)), 0);
  if (detail::wideKernelAvailable()) {
    detail::exponentialsWide(in.data(), wide.data(), in.size());
    EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), in.size() * sizeof(double)), 0);
  }
}

// ---------------------------------------------------------------------------
// Basic build

TEST(FirDesignBasic, TapsMatchTheLiteralEvaluation) {
  struct Case {
    const char* why;
    Table table;
    double sampleRate;
    int32_t numTaps;
    const char* window;
  };
  const std::vector<Case> cases = {
      {"odd count, hann", sortedTable(200, 8), 48000, 21, "hann"},
      {"even count: time zero one past the middle", sortedTable(200, 8), 48000, 12, "hamming"},
      {"blackman is rectangular; unsorted table", unsortedTable(120, 9), 44100, 17, "blackman"},
      {"one tap, rectangular", sortedTable(40, 10), 48000, 1, ""},
      {"+6 dB", constantTable(6), 48000, 15, "hann"},
      {"-20 dB: limited to 9 dB, then shifted to 0 dB", constantTable(-20), 48000, 15, "hann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<double> taps =
        basic::generateFirLite(c.table.freqs, c.table.mags, c.sampleRate, c.numTaps, c.window);
    const ReferenceDesign ref =
        referenceBasic(c.table.freqs, c.table.mags, c.sampleRate, c.numTaps);
    ASSERT_EQ(taps.size(), size_t(c.numTaps));
    std::vector<double> expected(ref.taps);
    for (size_t l = 0; l < ref.taps; ++l) expected[l] = referenceBasicTap(ref, c.window, l);
    const double tolerance = 1e-12 * largestMagnitude(expected);
    for (size_t l = 0; l < ref.taps; ++l) EXPECT_NEAR(taps[l], expected[l], tolerance) << l;
  }
}

TEST(FirDesignBasic, TapCountsAndTimeZero) {
  const Table none;
  EXPECT_TRUE(basic::generateFirLite(none.freqs, none.mags, 48000, 0, "hann").empty());
  EXPECT_TRUE(basic::generateFirLite(none.freqs, none.mags, 48000, -5, "hann").empty());
  // A single tap weighted by hann or hamming has phase 0/0: it becomes 0.
  EXPECT_EQ(basic::generateFirLite(none.freqs, none.mags, 48000, 1, "hann"),
            std::vector<double>{0.0});
  for (int32_t count : {1024, 1025}) {
    const std::vector<double> taps =
        basic::generateFirLite(none.freqs, none.mags, 48000, count, "hann");
    ASSERT_EQ(taps.size(), size_t(count));
    EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 512) << count;
  }
  // 2049 taps need 2 x T = 4098 -> still 65536; 40000 taps need N = 131072.
  const Table sorted = sortedTable(100, 11);
  const std::vector<double> taps =
      basic::generateFirLite(sorted.freqs, sorted.mags, 48000, 40000, "hann");
  const ReferenceDesign ref = referenceBasic(sorted.freqs, sorted.mags, 48000, 40000);
  ASSERT_EQ(ref.size, 131072u);
  const double tolerance = 1e-12 * std::fabs(referenceBasicTap(ref, "hann", 20000));
  for (size_t l :
       {size_t{0}, size_t{1}, size_t{19999}, size_t{20000}, size_t{20001}, size_t{39999}}) {
    EXPECT_NEAR(taps[l], referenceBasicTap(ref, "hann", l), tolerance) << l;
  }
}

TEST(FirDesignBasic, InputsItDoesNotCheck) {
  const Table t = sortedTable(60, 12);
  const std::vector<double> flat = basic::generateFirLite({}, {}, 48000, 25, "hann");
  // mags shorter than freqs: only the points both have.
  std::vector<double> shortMags(t.mags.begin(), t.mags.begin() + 30);
  std::vector<double> shortFreqs(t.freqs.begin(), t.freqs.begin() + 30);
  EXPECT_EQ(basic::generateFirLite(t.freqs, shortMags, 48000, 25, "hann"),
            basic::generateFirLite(shortFreqs, shortMags, 48000, 25, "hann"));
  EXPECT_EQ(basic::generateFirLite(t.freqs, {}, 48000, 25, "hann"), flat);
  // No positive rate puts every bin outside the band: the flat design.
  for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(basic::generateFirLite(t.freqs, t.mags, rate, 25, "hann"), flat) << rate;
  }
  // Sizes beyond the design limit, including counts whose double exceeds 2^31.
  for (int32_t count : {(1 << 23) + 1, (1 << 30) + 1, std::numeric_limits<int32_t>::max()}) {
    EXPECT_THROW(basic::generateFirLite(t.freqs, t.mags, 48000, count, "hann"), std::runtime_error);
  }
}

TEST(FirDesignBasic, InterpolateMag) {
  const std::vector<double> freqs = {100, 200, 400};
  const std::vector<double> mags = {-3, 6, 1};
  const std::vector<std::pair<double, double>> cases = {{50, -3},   {100, -3}, {150, 1.5}, {200, 6},
                                                        {300, 3.5}, {400, 1},  {9000, 1}};
  for (const auto& [f, level] : cases)
    EXPECT_DOUBLE_EQ(basic::interpolateMag(f, freqs, mags), level) << f;
  EXPECT_EQ(basic::interpolateMag(150, {}, {}), 0.0);
  // Unsorted tables: the first segment that holds the frequency wins.
  EXPECT_DOUBLE_EQ(basic::interpolateMag(250, {100, 300, 200, 400}, {1, 2, 3, 4}), 1.75);
  EXPECT_DOUBLE_EQ(basic::interpolateMag(250, {100, 400, 200, 300}, {1, 2, 3, 4}), 1.5);
  EXPECT_DOUBLE_EQ(basic::interpolateMag(250, {100, 200, 150, 400}, {1, 2, 3, 4}), 3.4);
  // Between finite ends some rising segment always holds it; only NaN breaks that.
  EXPECT_EQ(basic::interpolateMag(250, {100, std::nan(""), 400}, {1, 2, 3}), 0.0);
  EXPECT_DOUBLE_EQ(basic::interpolateMag(250, {100, 300, 200}, {1, 2}), 1.75);  // only pairs count
}

}  // namespace
}  // namespace sorvanti
