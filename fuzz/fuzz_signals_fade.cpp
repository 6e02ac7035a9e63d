// Fade and normalise, both builds' forms, on fuzzer-chosen vectors, sample
// rates and region bounds.
#include "fuzz_input.h"
#include "signals.h"
#include "signals_basic.h"

namespace {

std::vector<double> cleaned(std::vector<double> samples) {
  for (double& sample : samples)
    if (!std::isfinite(sample)) sample = 0;
  return samples;
}

void fullForm(const std::vector<double>& input, uint32_t sampleRate, bool normalize,
              int32_t endIndex, int32_t startIndex) {
  std::vector<double> samples = input;
  sorvanti::applyFadeAndNormalize(samples, sampleRate, normalize, endIndex, startIndex);
  FUZZ_CHECK(samples.size() == input.size());
  FUZZ_CHECK(fuzz::allFinite(samples));
  // Gains never exceed 1, so the result is bounded by the (scaled) input.
  const std::vector<double> reference = cleaned(input);
  const double peak = fuzz::peakOf(reference);
  const double scale = normalize && peak > 1e-12 ? 0.5 / peak : 1.0;
  for (size_t k = 0; k < samples.size(); ++k)
    FUZZ_CHECK(std::fabs(samples[k]) <= std::fabs(reference[k]) * scale * (1 + 1e-12));
}

void basicForm(const std::vector<double>& input, uint32_t sampleRate) {
  std::vector<double> samples = input;
  sorvanti::basic::applyFadeAndNormalize(samples, sampleRate);
  FUZZ_CHECK(samples.size() == input.size());
  bool hasInfinity = false;
  for (double sample : input) hasInfinity |= std::isinf(sample);
  if (hasInfinity) return;  // infinities are kept by this form and turn into NaN
  FUZZ_CHECK(fuzz::allFinite(samples));
  FUZZ_CHECK(fuzz::peakOf(samples) <= 0.5 * (1 + 1e-12));
  if (fuzz::peakOf(cleaned(input)) <= 1e-12) FUZZ_CHECK(fuzz::peakOf(samples) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Rates up to a few hundred kHz, or any 32-bit value now and then.
  const uint32_t sampleRate = input.ConsumeBool()
                                  ? input.ConsumeIntegral<uint32_t>()
                                  : input.ConsumeIntegralInRange<uint32_t>(0, 400000);
  const bool normalize = input.ConsumeBool();
  const int32_t endIndex = input.ConsumeIntegral<int32_t>() % 20000;
  const int32_t startIndex = input.ConsumeIntegral<int32_t>() % 20000;
  const std::vector<double> samples = fuzz::consumeSamples(input, 12000);
  fullForm(samples, sampleRate, normalize, endIndex, startIndex);
  basicForm(samples, sampleRate);
  return 0;
}
