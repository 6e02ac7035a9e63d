#include "measurement.h"

#include "memory_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

namespace sorvanti {

namespace {

// The stimulus is limited a little below full scale so that converters and
// amplifiers are never driven into clipping by a stray peak.
constexpr double kOutputLimit = 0.95;

double playable(double sample) {
  if (!std::isfinite(sample)) return 0.0;
  return std::clamp(sample, -kOutputLimit, kOutputLimit);
}

uint64_t powerOf2AtLeast(uint64_t n) {
  uint64_t size = 1;
  while (size < n) size <<= 1;
  return size;
}

}  // namespace

int duplexCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                   double /*streamTime*/, unsigned int /*status*/, void* userData) {
  MeasurementData& data = *static_cast<MeasurementData*>(userData);
  double* output = static_cast<double*>(outputBuffer);
  const double* input = static_cast<const double*>(inputBuffer);
  const size_t outStep = static_cast<size_t>(data.numOutChannels);
  const size_t inStep = static_cast<size_t>(data.numInChannels);
  const bool recordRef = data.recordRef && data.numInChannels > 1;
  uint32_t position = data.playPos.load(std::memory_order_relaxed);
  bool passedEnd = false;
  for (unsigned int frame = 0; frame < nFrames; ++frame) {
    double sample = 0.0;
    if (position < data.totalFrames) {
      sample = playable(data.sweep[position]);
      if (input != nullptr) {
        data.micSamples[position] = input[0];
        if (recordRef) data.refSamples[position] = input[1];
      }
      ++position;
    } else {
      passedEnd = true;
    }
    if (output != nullptr) {
      for (size_t channel = 0; channel < outStep; ++channel) output[channel] = sample;
      output += outStep;
    }
    if (input != nullptr) input += inStep;
  }
  data.playPos.store(position, std::memory_order_release);
  if (passedEnd) data.done.store(true, std::memory_order_release);
  return 0;
}

void prepareCapture(MeasurementData& data) {
  data.micSamples.assign(data.totalFrames, 0.0);
  if (data.recordRef) data.refSamples.assign(data.totalFrames, 0.0);
  data.playPos.store(0, std::memory_order_relaxed);
  data.done.store(false, std::memory_order_relaxed);
}

int32_t captureAveraged(MeasurementData& data, int32_t repetitions, uint32_t outDeviceId,
                        uint32_t inDeviceId, const CaptureFunction& capture,
                        std::chrono::milliseconds pause) {
  const int32_t count = std::max<int32_t>(repetitions, 1);
  data.totalFrames = static_cast<uint32_t>(data.sweep.size());
  std::vector<double> micSum(data.totalFrames, 0.0);
  std::vector<double> refSum(data.recordRef ? data.totalFrames : 0, 0.0);
  for (int32_t capture_index = 0; capture_index < count; ++capture_index) {
    prepareCapture(data);
    switch (capture(data, kMeasurementSampleRate, outDeviceId, inDeviceId)) {
      case kCaptureOk: break;
      case kCaptureInterrupted: throw std::runtime_error(kStreamInterruptedText);
      case kCaptureStalled: throw std::runtime_error(kStreamStalledText);
      default: throw std::runtime_error(kStreamOpenText);
    }
    for (uint32_t i = 0; i < data.totalFrames; ++i) micSum[i] += data.micSamples[i];
    // A capture on a one-channel input clears recordRef for the rest.
    if (data.recordRef) {
      for (uint32_t i = 0; i < data.totalFrames; ++i) refSum[i] += data.refSamples[i];
    }
    if (capture_index + 1 < count) std::this_thread::sleep_for(pause);
  }
  for (double& sample : micSum) sample /= count;
  data.micSamples = std::move(micSum);
  if (data.recordRef) {
    for (double& sample : refSum) sample /= count;
    data.refSamples = std::move(refSum);
  } else {
    data.refSamples.clear();
  }
  return count;
}

void checkMeasurementSize(double durationSec, uint64_t firTaps, bool recordRef) {
  const double samples = durationSec * kMeasurementSampleRate;
  if (!(samples < 4294967296.0)) {
    if (std::isnan(samples)) return;  // yields no samples; handled as an empty stimulus
    throw std::runtime_error(kDurationTooLongText);
  }
  if (samples < 1) return;
  const uint64_t stimulus = static_cast<uint64_t>(samples);
  const uint64_t played = stimulus + (firTaps > 0 ? firTaps - 1 : 0);
  if (played > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error(kDurationTooLongText);
  }
  // Stimulus, its reference copy, per channel a sum and a recording, and the
  // two complex spectra (16 bytes a bin) of the FIR step or the deconvolution,
  // whose size is at most four times the played length.
  const uint64_t channels = recordRef ? 2 : 1;
  const uint64_t transform = powerOf2AtLeast(2 * std::max(played, stimulus + firTaps));
  const uint64_t bytes = 8 * (played + stimulus + 2 * channels * played) + 2 * 16 * transform +
                         8 * channels * transform;
  requireMemory(bytes);
}

}  // namespace sorvanti
