#include "wavelet_basic.h"

#include "errors.h"

#include <limits>
#include <stdexcept>

namespace sorvanti {
namespace basic {

int32_t waveletFrameCount(size_t sampleCount) {
  const size_t frames = sampleCount / kWaveletHop;
  if (frames > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw CodedError(errc::kInvalidArgValue, "Signal ist zu lang");
  }
  return static_cast<int32_t>(frames);
}

WaveletMap computeWaveletMap(const std::vector<double>& samples, double sampleRate,
                             const WaveletSettings& settings) {
  return computeWaveletLevels(samples, sampleRate, waveletFrameCount(samples.size()),
                              waveletFrequencies(kWaveletHighestFreq), settings);
}

WaveletMemory waveletMapMemory(size_t sampleCount, double sampleRate,
                               const WaveletSettings& settings) {
  return waveletLevelsMemory(sampleCount, sampleRate, waveletFrameCount(sampleCount),
                             waveletFrequencies(kWaveletHighestFreq), settings);
}

}  // namespace basic
}  // namespace sorvanti
