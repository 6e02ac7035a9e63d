// Deconvolution of both builds on fuzzer-chosen recordings, stimuli and
// regularisation factors.
#include "fuzz_input.h"
#include "spectral.h"
#include "spectral_basic.h"

namespace {

void fullForm(const std::vector<double>& recording, const std::vector<double>& stimulus,
              double lambda) {
  std::vector<double> result = recording;
  sorvanti::doDeconvolution(result, stimulus, lambda);
  if (recording.empty() || stimulus.empty()) {
    FUZZ_CHECK(fuzz::sameBits(result, recording));
    return;
  }
  FUZZ_CHECK(result.size() == sorvanti::deconvolutionSize(recording.size(), stimulus.size()));
  FUZZ_CHECK(fuzz::allFinite(result));
}

void basicForm(const std::vector<double>& recording, const std::vector<double>& stimulus) {
  std::vector<double> result = recording;
  sorvanti::basic::doDeconvolution(result, stimulus);
  if (recording.empty()) {
    FUZZ_CHECK(result.empty());
    return;
  }
  FUZZ_CHECK(result.size() ==
             sorvanti::basic::nextPowerOf2(2 * static_cast<uint32_t>(recording.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const double lambda = input.ConsumeBool() ? 1e-6 : fuzz::consumeValue(input);
  const std::vector<double> recording = fuzz::consumeSamples(input, 6000);
  const std::vector<double> stimulus = input.ConsumeBool() ? recording
                                                           : fuzz::consumeSamples(input, 6000);
  fullForm(recording, stimulus, lambda);
  basicForm(recording, stimulus);
  return 0;
}
