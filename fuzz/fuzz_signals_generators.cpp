// The stimulus generators, both builds' forms, with fuzzer-chosen durations,
// sample rates and band edges. Sample counts are capped to keep runs fast; the
// count itself is checked for every duration.
#include <stdexcept>

#include "fuzz_input.h"
#include "signals.h"
#include "signals_basic.h"

namespace {

constexpr uint32_t kMaxSamples = 1u << 15;

void checkSweep(const std::vector<double>& samples, uint32_t count) {
  FUZZ_CHECK(samples.size() == count);
  FUZZ_CHECK(fuzz::allFinite(samples));
  FUZZ_CHECK(fuzz::peakOf(samples) <= 0.707);
}

void checkLevelled(const std::vector<double>& samples, uint32_t count) {
  FUZZ_CHECK(samples.size() == count);
  FUZZ_CHECK(fuzz::allFinite(samples));
  FUZZ_CHECK(fuzz::peakOf(samples) <= 0.5 * (1 + 1e-12));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const double durationSec = fuzz::consumeValue(input) * (input.ConsumeBool() ? 1.0 : 0.5);
  const uint32_t sampleRate = input.ConsumeBool()
                                  ? input.ConsumeIntegral<uint32_t>()
                                  : input.ConsumeIntegralInRange<uint32_t>(0, 200000);
  const double lowHz = fuzz::consumeValue(input) * 1000;
  const double highHz = fuzz::consumeValue(input) * 10000;
  const int kind = input.ConsumeIntegralInRange<int>(0, 7);

  uint32_t count = 0;
  try {
    count = sorvanti::sampleCount(durationSec, sampleRate);
  } catch (const std::runtime_error&) {
    // Only a product of 2^32 or more may fail; then the generators must too.
    FUZZ_CHECK(durationSec * sampleRate >= 4294967296.0);
    std::vector<double> samples;
    bool threw = false;
    try {
      sorvanti::generateWhiteNoise(samples, durationSec, sampleRate);
    } catch (const std::runtime_error&) {
      threw = true;
    }
    FUZZ_CHECK(threw && samples.empty());
    return 0;
  }
  const double product = durationSec * sampleRate;
  FUZZ_CHECK(product >= 1 ? count == static_cast<uint32_t>(product) : count == 0);
  if (count > kMaxSamples) return 0;

  std::vector<double> samples(input.ConsumeIntegralInRange<size_t>(0, 64), 1.0);
  switch (kind) {
    case 0:
      sorvanti::generateLogSweep(samples, durationSec, sampleRate);
      checkSweep(samples, count);
      break;
    case 1:
      sorvanti::basic::generateLogSweep(samples, durationSec, sampleRate);
      checkSweep(samples, count);
      break;
    case 2:
      sorvanti::generateWhiteNoise(samples, durationSec, sampleRate);
      FUZZ_CHECK(samples.size() == count && fuzz::peakOf(samples) <= 0.5);
      break;
    case 3:
      sorvanti::generatePinkNoise(samples, durationSec, sampleRate);
      FUZZ_CHECK(samples.size() == count && fuzz::allFinite(samples));
      break;
    case 4:
      sorvanti::generateFilteredPinkNoise(samples, durationSec, sampleRate, lowHz, highHz);
      checkLevelled(samples, count);
      break;
    case 5:
      // Edges taken as passed: unstable or NaN sections are possible, so only
      // the length is promised.
      sorvanti::basic::generateFilteredPinkNoise(samples, durationSec, sampleRate, lowHz, highHz);
      FUZZ_CHECK(samples.size() == count);
      break;
    case 6:
      sorvanti::generateMultitone(samples, durationSec, sampleRate);
      checkLevelled(samples, count);
      break;
    default:
      sorvanti::basic::generateMultitone(samples, durationSec, sampleRate);
      checkLevelled(samples, count);
      break;
  }
  return 0;
}
