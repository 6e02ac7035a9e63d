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

// What one buffer of the callback found, for the meter and the end.
struct BufferResult {
  double peak[2] = {0.0, 0.0};
  uint32_t clipped[2] = {0, 0};
  bool passedEnd = false;
};

// The frames of one buffer. kRouted: the stimulus on some outputs only and
// mic and ref anywhere in the input frame; the default layout (every output,
// mic then ref) takes the plain loop, so that it costs what it always has.
template <bool kRouted>
uint32_t runFrames(MeasurementData& data, double* output, const double* input, unsigned int nFrames,
                   uint32_t position, BufferResult& result) {
  const size_t outStep = static_cast<size_t>(data.numOutChannels);
  const size_t inStep = static_cast<size_t>(data.numInChannels);
  const char* carries = data.outputCarries.empty() ? nullptr : data.outputCarries.data();
  const size_t micChannel = kRouted ? static_cast<size_t>(data.micChannel) : 0;
  const size_t refChannel = kRouted ? static_cast<size_t>(data.refChannel) : 1;
  const bool recordRef = data.recordRef && data.numInChannels > 1;
  const size_t stimulusFrames = data.sweep.size();
  // Kept in locals while the loop runs, not in the caller's record.
  double peak[2] = {0.0, 0.0};
  uint32_t clipped[2] = {0, 0};
  bool passedEnd = false;
  for (unsigned int frame = 0; frame < nFrames; ++frame) {
    double sample = 0.0;
    if (position < data.totalFrames) {
      if (position < stimulusFrames) sample = playable(data.sweep[position]);
      if (input != nullptr) {
        data.micSamples[position] = input[micChannel];
        meterSample(input[micChannel], peak[0], clipped[0]);
        if (recordRef) {
          data.refSamples[position] = input[refChannel];
          meterSample(input[refChannel], peak[1], clipped[1]);
        }
      }
      ++position;
    } else {
      passedEnd = true;
    }
    if (output != nullptr) {
      for (size_t channel = 0; channel < outStep; ++channel) {
        output[channel] = !kRouted || carries == nullptr || carries[channel] != 0 ? sample : 0.0;
      }
      output += outStep;
    }
    if (input != nullptr) input += inStep;
  }
  result = {{peak[0], peak[1]}, {clipped[0], clipped[1]}, passedEnd};
  return position;
}

bool routed(const MeasurementData& data) {
  return !data.outputCarries.empty() || data.micChannel != 0 ||
         (data.recordRef && data.refChannel != 1);
}

}  // namespace

int duplexCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                   double /*streamTime*/, unsigned int status, void* userData) {
  MeasurementData& data = *static_cast<MeasurementData*>(userData);
  double* output = static_cast<double*>(outputBuffer);
  const double* input = static_cast<const double*>(inputBuffer);
  BufferResult result;
  uint32_t position = data.playPos.load(std::memory_order_relaxed);
  position = routed(data) ? runFrames<true>(data, output, input, nFrames, position, result)
                          : runFrames<false>(data, output, input, nFrames, position, result);
  CaptureMeter& meter = data.meter;
  for (int channel = 0; channel < 2; ++channel) {
    // The reader only ever resets the peak to 0, so a plain store of a larger
    // value loses nothing that belongs to the interval being read.
    if (result.peak[channel] > meter.peak[channel].load(std::memory_order_relaxed)) {
      meter.peak[channel].store(result.peak[channel], std::memory_order_relaxed);
    }
    if (result.clipped[channel] > 0) {
      meter.clipped[channel].fetch_add(result.clipped[channel], std::memory_order_relaxed);
    }
  }
  if (status != 0) meter.dropouts.fetch_add(1, std::memory_order_relaxed);
  data.playPos.store(position, std::memory_order_release);
  if (result.passedEnd) data.done.store(true, std::memory_order_release);
  return 0;
}

bool isValidBufferFrames(double frames) {
  for (uint32_t size = kSmallestBufferFrames; size <= kLargestBufferFrames; size *= 2) {
    if (frames == size) return true;
  }
  return false;
}

uint32_t sweepTailFrames(uint32_t latencyFrames, uint32_t room, uint32_t sampleRate) {
  // Exact at 48000 Hz (the constants' own rate) and at the common rates.
  const auto scaled = [sampleRate](uint32_t frames) {
    return uint64_t{frames} * sampleRate / kMeasurementSampleRate;
  };
  const uint64_t wanted =
      std::max<uint64_t>(scaled(kSweepTailFrames),
                         uint64_t{latencyFrames} + scaled(kSweepTailMarginFrames));
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, room));
}

namespace {

// The first channel of `wanted` (1-based) beyond `available`, 0 when none.
uint32_t firstMissing(const std::vector<uint32_t>& wanted, uint32_t available) {
  for (uint32_t channel : wanted) {
    if (channel > available) return channel;
  }
  return 0;
}

void markMissing(ChannelPlan& plan, uint32_t channel, bool input, uint32_t available) {
  if (plan.missingChannel != 0 || channel == 0) return;
  plan.missingChannel = channel;
  plan.missingIsInput = input;
  plan.available = available;
}

void planOutputs(const std::vector<uint32_t>& channels, bool recordRef, uint32_t deviceOutputs,
                 ChannelPlan& plan) {
  if (channels.empty()) {
    plan.outputs = recordRef && deviceOutputs > 1 ? 2 : 1;
    plan.carriesStimulus.assign(static_cast<size_t>(plan.outputs), 1);
    return;
  }
  markMissing(plan, firstMissing(channels, deviceOutputs), false, deviceOutputs);
  const auto [lowest, highest] = std::minmax_element(channels.begin(), channels.end());
  plan.firstOutput = *lowest - 1;
  plan.outputs = static_cast<int32_t>(*highest - *lowest + 1);
  plan.carriesStimulus.assign(static_cast<size_t>(plan.outputs), 0);
  for (uint32_t channel : channels) plan.carriesStimulus[channel - *lowest] = 1;
}

void planInputs(const MeasurementSetup& setup, uint32_t deviceInputs, ChannelPlan& plan) {
  const uint32_t mic = setup.inputChannel.value_or(1);
  if (setup.inputChannel) markMissing(plan, firstMissing({mic}, deviceInputs), true, deviceInputs);
  uint32_t ref = 0;
  if (plan.recordRef) {
    if (setup.referenceChannel) {
      ref = *setup.referenceChannel;
      markMissing(plan, firstMissing({ref}, deviceInputs), true, deviceInputs);
    } else if (deviceInputs >= 2) {
      ref = 2;
    } else {
      plan.recordRef = false;  // the default reference on a one-channel input
    }
  }
  if (!plan.recordRef) {
    plan.firstInput = mic - 1;
    plan.inputs = 1;
    plan.micOffset = plan.refOffset = 0;
    return;
  }
  const uint32_t lowest = std::min(mic, ref);
  plan.firstInput = lowest - 1;
  plan.inputs = static_cast<int32_t>(std::max(mic, ref) - lowest + 1);
  plan.micOffset = static_cast<int32_t>(mic - lowest);
  plan.refOffset = static_cast<int32_t>(ref - lowest);
}

}  // namespace

ChannelPlan planChannels(const MeasurementSetup& setup, bool recordRef, uint32_t deviceOutputs,
                         uint32_t deviceInputs) {
  ChannelPlan plan;
  plan.recordRef = recordRef;
  planOutputs(setup.outputChannels, recordRef, deviceOutputs, plan);
  planInputs(setup, deviceInputs, plan);
  return plan;
}

void openFromChannelOne(ChannelPlan& plan) {
  plan.carriesStimulus.insert(plan.carriesStimulus.begin(), plan.firstOutput, 0);
  plan.outputs += static_cast<int32_t>(plan.firstOutput);
  plan.firstOutput = 0;
  plan.inputs += static_cast<int32_t>(plan.firstInput);
  plan.micOffset += static_cast<int32_t>(plan.firstInput);
  plan.refOffset += static_cast<int32_t>(plan.firstInput);
  plan.firstInput = 0;
}

void useChannels(const ChannelPlan& plan, MeasurementData& data) {
  data.numOutChannels = plan.outputs;
  data.numInChannels = plan.inputs;
  // Every output playing the stimulus is the callback's default layout.
  const bool allCarry = std::all_of(plan.carriesStimulus.begin(), plan.carriesStimulus.end(),
                                    [](char carries) { return carries != 0; });
  data.outputCarries = allCarry ? std::vector<char>() : plan.carriesStimulus;
  data.micChannel = plan.micOffset;
  data.refChannel = plan.refOffset;
  data.recordRef = plan.recordRef;
}

std::string missingChannelText(const ChannelPlan& plan) {
  const std::string kind = plan.missingIsInput ? "Eingangskan" : "Ausgangskan";
  return kind + "al " + std::to_string(plan.missingChannel) + " nicht vorhanden (" + kind +
         "aele des Geraets: " + std::to_string(plan.available) + ")";
}

std::string unsupportedRateText(uint32_t sampleRate, bool input,
                                const std::vector<unsigned int>& rates) {
  std::string list;
  for (unsigned int rate : rates) list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return "Abtastrate " + std::to_string(sampleRate) + " Hz nicht unterstuetzt (Abtastraten des " +
         (input ? "Aufnahmegeraets" : "Ausgabegeraets") + ": " + list + " Hz)";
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
    started_ = true;
    report();
  }

  // Nothing is reported before the first phase is entered.
  void tick() {
    if (started_ && std::chrono::steady_clock::now() - last_ >= kProgressInterval) report();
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
  bool started_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// The open stream of a measurement, closed after the last capture and on
// every way out; while it is open an abort's rejection waits for its close.
class OpenStream {
 public:
  OpenStream(CaptureDevice& device, StopToken* stop) : device_(device), stop_(stop) {
    // When the stop came first this holds nothing; the caller's next check
    // sees the stop.
    if (stop_ != nullptr) stop_->holdRejection();
  }
  ~OpenStream() { close(); }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;

  void close() noexcept {
    if (closed_) return;
    closed_ = true;
    device_.close();
    if (stop_ != nullptr) stop_->releaseRejection();
  }

 private:
  CaptureDevice& device_;
  StopToken* stop_;
  bool closed_ = false;
};

// Sleeps for the pause in slices, so that progress goes on and a stop ends it
// at once.
void pauseBetweenCaptures(std::chrono::microseconds pause, const MeasurementControl& control,
                          ProgressReporter& reporter) {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto slice = std::min<std::chrono::microseconds>(
        kProgressInterval, std::chrono::duration_cast<std::chrono::microseconds>(end - now) +
                               std::chrono::microseconds(1));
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
    case kCaptureOk:
      return;
    case kCaptureInterrupted:
      throw CodedError(errc::kStreamInterrupted, kStreamInterruptedText);
    case kCaptureStalled:
      throw CodedError(errc::kStreamStalled, kStreamStalledText);
    case kCaptureStopped:
      throw Stopped();
    // The text stays the open's; the code tells the two apart.
    case kCaptureUnknownDevice:
      throw CodedError(errc::kDeviceUnknown, kStreamOpenText);
    case kCaptureApiUnavailable:
      throw CodedError(errc::kApiUnavailable, kApiUnavailableText);
    default:
      throw CodedError(errc::kDeviceOpen, kStreamOpenText);
  }
}

}  // namespace

int32_t captureAveraged(MeasurementData& data, int32_t repetitions, uint32_t outDeviceId,
                        uint32_t inDeviceId, CaptureDevice& device, bool sweep,
                        const SweepTail& tail, const MeasurementSetup& setup,
                        const MeasurementControl& control) {
  using Phase = MeasurementProgress::Phase;
  const int32_t count = std::max<int32_t>(repetitions, 1);
  const auto stimulusFrames = static_cast<uint32_t>(data.sweep.size());
  data.totalFrames = stimulusFrames;
  ProgressReporter reporter(data, control, count);
  const CaptureWatch watch{control.stop, [&reporter] { reporter.tick(); }};
  throwIfStopped(control.stop);
  throwForCapture(device.open(data, setup, outDeviceId, inDeviceId, watch));
  OpenStream stream(device, control.stop);
  throwIfStopped(control.stop);
  data.totalFrames =
      stimulusFrames +
      tail.frames.value_or(sweepTailFrames(device.latencyFrames(), tail.room, setup.rate()));
  // Nothing of the sweep would come back: its response would be all zeros.
  if (sweep && device.latencyFrames() >= data.totalFrames) {
    throw CodedError(errc::kSweepTooShort, kSweepTooShortText);
  }
  reporter.enter(Phase::opening, 1);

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
      pauseBetweenCaptures(setup.pause, control, reporter);
    }
  }
  // Nothing needs the stream while the recordings are processed.
  stream.close();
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

void checkMeasurementSize(double durationSec, uint64_t firTaps, bool recordRef, bool sweepTail,
                          uint32_t sampleRate, std::optional<uint32_t> tailFrames) {
  const double samples = durationSec * sampleRate;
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
  // sweep's tail, which the transform bounds unless it was chosen), and the
  // two complex spectra (16 bytes a bin) of the FIR step or the
  // deconvolution, whose size is at most four times the played length, or
  // the next power of two over a chosen tail's recording and the stimulus.
  const uint64_t channels = recordRef ? 2 : 1;
  uint64_t transform = powerOf2AtLeast(2 * std::max(played, stimulus + firTaps));
  uint64_t tail = sweepTail ? transform : 0;
  if (sweepTail && tailFrames) {
    tail = *tailFrames;
    transform = std::max(transform, powerOf2AtLeast(played + tail + stimulus));
  }
  const uint64_t recorded = played + tail;
  const uint64_t bytes = 8 * (played + stimulus + 2 * channels * recorded) + 2 * (16 * transform) +
                         8 * channels * transform;
  requireMemory(bytes);
  // A chosen tail must leave the capture's frames countable in 32 bits.
  if (tailFrames && recorded > std::numeric_limits<uint32_t>::max()) {
    throw CodedError(errc::kInvalidArgValue, kDurationTooLongText);
  }
}

}  // namespace sorvanti
