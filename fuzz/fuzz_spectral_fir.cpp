// The FIR pre-filter on fuzzer-chosen signals and taps, against the direct
// convolution where the values are ordinary.
#include "fuzz_input.h"
#include "spectral.h"

namespace {

bool ordinary(const std::vector<double>& values) {
  for (double value : values)
    if (!std::isfinite(value) || std::fabs(value) > 1e100) return false;
  return true;
}

void checkAgainstDirect(const std::vector<double>& signal, const std::vector<double>& taps,
                        const std::vector<double>& result) {
  const double scale = fuzz::peakOf(signal) * fuzz::peakOf(taps) *
                       static_cast<double>(std::min(signal.size(), taps.size()));
  const double lengths = static_cast<double>(signal.size() + taps.size());
  // Relative rounding of the transforms, plus what subnormal operands lose:
  // their rounding is absolute (about 5e-324 per operation), not relative.
  const double tolerance =
      (1e-11 * scale + (fuzz::peakOf(signal) + fuzz::peakOf(taps)) * lengths * 1e-318 + 1e-300) *
      std::log2(lengths + 2);
  for (size_t n = 0; n < result.size(); ++n) {
    long double sum = 0;
    const size_t first = n + 1 > signal.size() ? n + 1 - signal.size() : 0;
    for (size_t j = first; j <= n && j < taps.size(); ++j)
      sum += taps[j] * static_cast<long double>(signal[n - j]);
    FUZZ_CHECK(std::fabs(static_cast<double>(sum) - result[n]) <= tolerance);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool keepTail = input.ConsumeBool();
  const std::vector<double> taps = fuzz::consumeSamples(input, 600);
  const std::vector<double> signal = fuzz::consumeSamples(input, 5000);
  std::vector<double> result = signal;
  sorvanti::applyFirToSweep(result, taps, keepTail);
  if (taps.empty() || signal.empty()) {
    FUZZ_CHECK(fuzz::sameBits(result, signal));
    return 0;
  }
  FUZZ_CHECK(result.size() == (keepTail ? signal.size() + taps.size() - 1 : signal.size()));
  FUZZ_CHECK(fuzz::allFinite(result));
  if (ordinary(signal) && ordinary(taps)) checkAgainstDirect(signal, taps, result);
  return 0;
}
