#include "measurement.h"

#include "devices.h"
#include "errors.h"
#include "memory_budget.h"

#include <algorithm>
#include <chrono>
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

void meterSample(double sample, double& peak, uint32_t& clipped) {
  const double magnitude = std::fabs(sample);
  if (magnitude > peak) peak = magnitude;
  if (magnitude >= kClipLevel) ++clipped;
}

}  // namespace

int duplexCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                   double /*streamTime*/, unsigned int status, void* userData) {
  MeasurementData& data = *static_cast<MeasurementData*>(userData);
  double* output = static_cast<double*>(outputBuffer);
  const double* input = static_cast<const double*>(inputBuffer);
  const size_t outStep = static_cast<size_t>(data.numOutChannels);
  const size_t inStep = static_cast<size_t>(data.numInChannels);
  const bool recordRef = data.recordRef && data.numInChannels > 1;
  const size_t stimulusFrames = data.sweep.size();
  uint32_t position = data.playPos.load(std::memory_order_relaxed);
  bool passedEnd = false;
  double peak[2] = {0.0, 0.0};
  uint32_t clipped[2] = {0, 0};
  for (unsigned int frame = 0; frame < nFrames; ++frame) {
    double sample = 0.0;
    if (position < data.totalFrames) {
      if (position < stimulusFrames) sample = playable(data.sweep[position]);
      if (input != nullptr) {
        data.micSamples[position] = input[0];
        meterSample(input[0], peak[0], clipped[0]);
        if (recordRef) {
          data.refSamples[position] = input[1];
          meterSample(input[1], peak[1], clipped[1]);
        }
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
  CaptureMeter& meter = data.meter;
  for (int channel = 0; channel < 2; ++channel) {
    // The reader only ever resets the peak to 0, so a plain store of a larger
    // value loses nothing that belongs to the interval being read.
    if (peak[channel] > meter.peak[channel].load(std::memory_order_relaxed)) {
      meter.peak[channel].store(peak[channel], std::memory_order_relaxed);
    }
    if (clipped[channel] > 0) meter.clipped[channel].fetch_add(clipped[channel], std::memory_order_relaxed);
  }
  if (status != 0) meter.dropouts.fetch_add(1, std::memory_order_relaxed);
  data.playPos.store(position, std::memory_order_release);
  if (passedEnd) data.done.store(true, std::memory_order_release);
  return 0;
}

uint32_t sweepTailFrames(uint32_t latencyFrames, uint32_t room) {
  const uint64_t wanted =
      std::max<uint64_t>(kSweepTailFrames, uint64_t{latencyFrames} + kSweepTailMarginFrames);
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, room));
}

void prepareCapture(MeasurementData& data) {
  data.micSamples.assign(data.totalFrames, 0.0);
  if (data.recordRef) data.refSamples.assign(data.totalFrames, 0.0);
  data.playPos.store(0, std::memory_order_relaxed);
  data.done.store(false, std::memory_order_relaxed);
  for (auto& peak : data.meter.peak) peak.store(0.0, std::memory_order_relaxed);
}

namespace {

double levelDb(double peak) {
  return peak > 0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

// Turns the state of a measurement into progress reports: at every change of
// phase, and on the capture's ticks once kProgressInterval has passed.
class ProgressReporter {
 public:
  using Phase = MeasurementProgress::Phase;

  ProgressReporter(MeasurementData& data, const MeasurementControl& control, int32_t repetitions)
      : data_(data), control_(control) {
    progress_.repetitions = repetitions;
  }

  void enter(Phase phase, int32_t repetition) {
    progress_.phase = phase;
    progress_.repetition = repetition;
    report();
  }

  void tick() {
    if (std::chrono::steady_clock::now() - last_ >= kProgressInterval) report();
  }

 private:
  void report() {
    last_ = std::chrono::steady_clock::now();
    if (!control_.onProgress) return;
    const CaptureMeter& meter = data_.meter;
    progress_.framesTotal = data_.totalFrames;
    const uint32_t position = data_.playPos.load(std::memory_order_acquire);
    progress_.framesDone = progress_.phase == Phase::capture
                               ? std::min(position, data_.totalFrames)
                               : (progress_.phase == Phase::opening ? 0 : data_.totalFrames);
    progress_.channels = data_.recordRef && data_.numInChannels > 1 ? 2 : 1;
    for (int channel = 0; channel < 2; ++channel) {
      progress_.peakDb[channel] =
          levelDb(data_.meter.peak[channel].exchange(0.0, std::memory_order_relaxed));
      progress_.clipped[channel] = meter.clipped[channel].load(std::memory_order_relaxed);
    }
    progress_.dropouts = meter.dropouts.load(std::memory_order_relaxed);
    control_.onProgress(progress_);
  }

  MeasurementData& data_;
  const MeasurementControl& control_;
  MeasurementProgress progress_;
  std::chrono::steady_clock::time_point last_{};
};

// Sleeps for the pause in slices, so that progress goes on and a stop ends it
// at once.
void pauseBetweenCaptures(std::chrono::milliseconds pause, const MeasurementControl& control,
                          ProgressReporter& reporter) {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    const auto slice = std::min<std::chrono::milliseconds>(
        kProgressInterval, std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                               std::chrono::milliseconds(1));
    if (control.stop != nullptr) {
      if (control.stop->sleepFor(slice)) throw Stopped();
    } else {
      std::this_thread::sleep_for(slice);
    }
    reporter.tick();
  }
}

void throwForCapture(int result) {
  switch (result) {
    case kCaptureOk: return;
    case kCaptureInterrupted: throw CodedError(errc::kStreamInterrupted, kStreamInterruptedText);
    case kCaptureStalled: throw CodedError(errc::kStreamStalled, kStreamStalledText);
    case kCaptureStopped: throw Stopped();
    case kCaptureApiUnavailable: throw CodedError(errc::kApiUnavailable, kApiUnavailableText);
    default: throw CodedError(errc::kDeviceOpen, kStreamOpenText);
  }
}

}  // namespace

int32_t captureAveraged(MeasurementData& data, int32_t repetitions, uint32_t outDeviceId,
                        uint32_t inDeviceId, CaptureDevice& device, uint32_t tailRoom,
                        const MeasurementControl& control, std::chrono::milliseconds pause) {
  using Phase = MeasurementProgress::Phase;
  const int32_t count = std::max<int32_t>(repetitions, 1);
  const auto stimulusFrames = static_cast<uint32_t>(data.sweep.size());
  data.totalFrames = stimulusFrames;
  ProgressReporter reporter(data, control, count);
  const CaptureWatch watch{control.stop, [&reporter] { reporter.tick(); }};
  throwIfStopped(control.stop);
  reporter.enter(Phase::opening, 1);
  throwForCapture(device.open(data, kMeasurementSampleRate, outDeviceId, inDeviceId, watch));
  data.totalFrames = stimulusFrames + sweepTailFrames(device.latencyFrames(), tailRoom);

  std::vector<double> micSum(data.totalFrames, 0.0);
  std::vector<double> refSum(data.recordRef ? data.totalFrames : 0, 0.0);
  for (int32_t capture_index = 0; capture_index < count; ++capture_index) {
    prepareCapture(data);
    reporter.enter(Phase::capture, capture_index + 1);
    throwForCapture(device.capture(data, watch));
    for (uint32_t i = 0; i < data.totalFrames; ++i) micSum[i] += data.micSamples[i];
    // A capture on a one-channel input clears recordRef for the rest.
    if (data.recordRef) {
      for (uint32_t i = 0; i < data.totalFrames; ++i) refSum[i] += data.refSamples[i];
    }
    if (capture_index + 1 < count) {
      reporter.enter(Phase::pause, capture_index + 1);
      pauseBetweenCaptures(pause, control, reporter);
    }
  }
  for (double& sample : micSum) sample /= count;
  data.micSamples = std::move(micSum);
  if (data.recordRef) {
    for (double& sample : refSum) sample /= count;
    data.refSamples = std::move(refSum);
  } else {
    data.refSamples.clear();
  }
  reporter.enter(Phase::processing, count);
  return count;
}

void checkMeasurementSize(double durationSec, uint64_t firTaps, bool recordRef, bool sweepTail) {
  const double samples = durationSec * kMeasurementSampleRate;
  if (!(samples < 4294967296.0)) {
    if (std::isnan(samples)) return;  // yields no samples; handled as an empty stimulus
    throw CodedError(errc::kInvalidArgValue, kDurationTooLongText);
  }
  if (samples < 1) return;
  const uint64_t stimulus = static_cast<uint64_t>(samples);
  const uint64_t played = stimulus + (firTaps > 0 ? firTaps - 1 : 0);
  if (played > std::numeric_limits<uint32_t>::max()) {
    throw CodedError(errc::kInvalidArgValue, kDurationTooLongText);
  }
  // Stimulus, its reference copy, per channel a sum and a recording (with a
  // sweep's tail, which the transform bounds), and the two complex spectra
  // (16 bytes a bin) of the FIR step or the deconvolution, whose size is at
  // most four times the played length.
  const uint64_t channels = recordRef ? 2 : 1;
  const uint64_t transform = powerOf2AtLeast(2 * std::max(played, stimulus + firTaps));
  const uint64_t recorded = played + (sweepTail ? transform : 0);
  const uint64_t bytes = 8 * (played + stimulus + 2 * channels * recorded) + 2 * 16 * transform +
                         8 * channels * transform;
  requireMemory(bytes);
}

}  // namespace sorvanti
