// The FIR design's table lookup on fuzzer-chosen tables (unsorted, repeated,
// NaN and infinite points) and queries, one at a time and as rising bins:
// bit for bit the level a scan of the table from its start gives. The
// exponentials of the gains on fuzzer-chosen exponents, against std::exp.
// Now and then a small design of either build on the same table, which must
// end with finite taps of the promised count.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fir_design.h"
#include "fir_design_basic.h"
#include "fir_design_exponentials.h"
#include "fuzz_input.h"

namespace {

double scanLevel(double f, const std::vector<double>& freqs, const std::vector<double>& mags) {
  const size_t n = freqs.size();
  if (n == 0) return 0;
  if (f <= freqs[0]) return mags[0];
  if (f >= freqs[n - 1]) return mags[n - 1];
  for (size_t i = 1; i < n; ++i) {
    if (freqs[i - 1] <= f && f <= freqs[i]) {
      return mags[i - 1] + (f - freqs[i - 1]) / (freqs[i] - freqs[i - 1]) * (mags[i] - mags[i - 1]);
    }
  }
  return 0;
}

bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Table frequencies from a small set, so repeats and exact hits are common.
std::vector<double> consumeFrequencies(FuzzedDataProvider& input, size_t count) {
  std::vector<double> freqs(count);
  for (double& f : freqs) {
    f = input.ConsumeBool() ? fuzz::consumeValue(input) * 10000.0
                            : 100.0 * input.ConsumeIntegralInRange<int>(0, 30);
  }
  return freqs;
}

void checkDesigns(FuzzedDataProvider& input, const std::vector<double>& freqs,
                  const std::vector<double>& mags) {
  sorvanti::FirDesignRequest request;
  request.freqs = freqs;
  request.mags = mags;
  request.sampleRate = input.ConsumeBool() ? 48000.0 : fuzz::consumeValue(input) * 48000.0;
  request.numTaps = input.ConsumeIntegralInRange<int32_t>(-3, 40);
  request.windowName = input.PickValueInArray({"hann", "hamming", "blackman", "Hann", ""});
  request.crossoverFreq = fuzz::consumeValue(input) * 1000.0;
  request.hybridMode = input.ConsumeBool();
  request.maxBoostDb = fuzz::consumeValue(input) * 10.0;
  try {
    const sorvanti::FirDesign design = sorvanti::generateFirLite(request);
    FUZZ_CHECK(request.sampleRate > 0 || std::isnan(request.sampleRate));
    FUZZ_CHECK(design.fir.size() == sorvanti::designTapCount(request.numTaps));
    FUZZ_CHECK(fuzz::allFinite(design.fir));
    FUZZ_CHECK(design.iirBass.size() == (request.hybridMode ? 10u : 0u));
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(request.sampleRate <= 0 && std::string(error.what()) == "sampleRate muss > 0 sein");
  }
  const std::vector<double> taps = sorvanti::basic::generateFirLite(freqs, mags, request.sampleRate,
                                                                    request.numTaps,
                                                                    request.windowName);
  FUZZ_CHECK(taps.size() == static_cast<size_t>(std::max(request.numTaps, 0)));
  FUZZ_CHECK(fuzz::allFinite(taps));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 40);
  const std::vector<double> freqs = consumeFrequencies(input, count);
  std::vector<double> mags(count);
  for (double& m : mags) m = fuzz::consumeValue(input) * 20.0;

  std::vector<double> queries =
      consumeFrequencies(input, input.ConsumeIntegralInRange<size_t>(0, 60));
  queries.erase(std::remove_if(queries.begin(), queries.end(),
                               [](double q) { return std::isnan(q); }),
                queries.end());
  std::sort(queries.begin(), queries.end());
  // Then a NaN and queries that go back: the lookup's fallback.
  queries.push_back(NAN);
  for (int i = 0; i < 3 && input.remaining_bytes() > 0; ++i)
    queries.push_back(fuzz::consumeValue(input) * 10000.0);

  sorvanti::LevelLookup lookup(freqs.data(), mags.data(), freqs.size());
  for (double q : queries) FUZZ_CHECK(sameValue(lookup.levelDbAt(q), scanLevel(q, freqs, mags)));

  const double step = input.ConsumeBool() ? 48000.0 / 65536 : fuzz::consumeValue(input) * 100.0;
  const size_t last = input.ConsumeIntegralInRange<size_t>(1, 200);
  std::vector<double> levels(last + 1);
  sorvanti::LevelLookup bins(freqs.data(), mags.data(), freqs.size());
  bins.levelsDbAtBins(step, 1, last, levels.data());
  for (size_t k = 1; k <= last; ++k) {
    FUZZ_CHECK(sameValue(levels[k], scanLevel(step * static_cast<double>(k), freqs, mags)));
  }

  std::vector<double> exponents = fuzz::consumeSamples(input, 40);
  for (double& x : exponents) x *= 400.0;
  std::vector<double> powers(exponents.size());
  sorvanti::detail::exponentials(exponents.data(), powers.data(), exponents.size());
  for (size_t i = 0; i < exponents.size(); ++i) {
    const double expected = std::exp(exponents[i]);
    const double ulp = std::nextafter(expected, HUGE_VAL) - expected;
    FUZZ_CHECK(sameValue(powers[i], expected) || std::fabs(powers[i] - expected) <= ulp);
  }

  if (input.ConsumeIntegralInRange<int>(0, 15) == 0) checkDesigns(input, freqs, mags);
  return 0;
}
