// Overhead of a one-second sweep measurement on the loopback server beyond
// the stream's own length (the sweep and its tail) and the pauses, per
// capture, for one and three captures: the open (once per measurement), what
// each capture adds, the stop and close, against RtAudio's own steps timed
// with the same calls on a bare stream in the same run; then the same
// measurement with a setup that spells out the defaults, against the one
// without, and the audio callback's time per frame with and without routing
// against a plain copy of the frames.
// Needs a running server: bash scripts/jack.sh run build/full/bench/audio_bench_measurement
#include "measurement.h"
#include "measurement_capture.h"
#include "backend_lock.h"
#include "signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace rt::audio;

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopbackId = 129;
constexpr int kRuns = 11;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct BareSteps {
  double construct, open, start, run, stop, close;
  double total() const { return construct + open + start + run + stop + close; }
};

struct FrameCounter {
  std::atomic<uint32_t> frames{0};
  uint32_t totalFrames = 0;
  std::atomic<bool> passedEnd{false};
};

int countingCallback(void* output, void*, unsigned int nFrames, double, unsigned int, void* user) {
  auto& counter = *static_cast<FrameCounter*>(user);
  std::fill_n(static_cast<double*>(output), nFrames, 0.0);
  const uint32_t frames = counter.frames.load() + nFrames;
  counter.frames.store(frames);
  if (frames > counter.totalFrames) counter.passedEnd.store(true);
  return 0;
}

// The RtAudio calls of one capture, each timed, with a callback that does
// nothing but count; the end is waited for by spinning, so it costs nothing.
BareSteps bareCapture(uint32_t totalFrames, int attempts = 3) {
  BareSteps steps{};
  FrameCounter counter;
  counter.totalFrames = totalFrames;
  Clock::time_point t = Clock::now();
  RtAudio audio(RtAudio::UNSPECIFIED);
  audio.getDeviceCount();
  audio.getDeviceInfo(kLoopbackId);
  audio.getDeviceInfo(kLoopbackId);
  steps.construct = msSince(t);
  RtAudio::StreamParameters output{kLoopbackId, 1, 0};
  RtAudio::StreamParameters input{kLoopbackId, 1, 0};
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_SCHEDULE_REALTIME;
  options.priority = 1;
  unsigned int bufferFrames = 1024;
  t = Clock::now();
  if (audio.openStream(&output, &input, RTAUDIO_FLOAT64, 48000, &bufferFrames, &countingCallback,
                       &counter, &options) != RTAUDIO_NO_ERROR) {
    // JACK refuses a new client now and then; the capture retries as well.
    if (attempts > 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return bareCapture(totalFrames, attempts - 1);
    }
    std::fprintf(stderr, "openStream failed: is the loopback server running?\n");
    std::exit(1);
  }
  steps.open = msSince(t);
  t = Clock::now();
  audio.startStream();
  steps.start = msSince(t);
  t = Clock::now();
  while (!counter.passedEnd.load()) std::this_thread::yield();
  steps.run = msSince(t);
  t = Clock::now();
  audio.abortStream();
  steps.stop = msSince(t);
  t = Clock::now();
  audio.closeStream();
  steps.close = msSince(t);
  return steps;
}

// A measurement's own device, with each of its steps timed.
class TimedCapture final : public sorvanti::CaptureDevice {
 public:
  double openMs = 0, captureMs = 0, closeMs = 0, streamMs = 0;

  int open(sorvanti::MeasurementData& data, const sorvanti::MeasurementSetup& setup, uint32_t out,
           uint32_t in, const sorvanti::CaptureWatch& watch) override {
    const Clock::time_point t = Clock::now();
    const int result = device_->open(data, setup, out, in, watch);
    openMs += msSince(t);
    return result;
  }
  uint32_t latencyFrames() const override { return device_->latencyFrames(); }
  int capture(sorvanti::MeasurementData& data, const sorvanti::CaptureWatch& watch) override {
    const Clock::time_point t = Clock::now();
    const int result = device_->capture(data, watch);
    captureMs += msSince(t);
    streamMs += 1000.0 * data.totalFrames / 48000.0;
    return result;
  }
  // Called by the measurement after its last capture, before the processing.
  void close() noexcept override {
    const Clock::time_point t = Clock::now();
    device_->close();
    closeMs += msSince(t);
  }

 private:
  std::unique_ptr<sorvanti::CaptureDevice> device_ = sorvanti::makeAudioCapture();
};

struct ModuleRun {
  double total, open, capture, close, stream, pauses;
};

// A sweep measurement of `repetitions` captures; the capture time beyond the
// stream's own length (sweep and tail) is what the module adds to each.
ModuleRun measureOnce(int repetitions, const sorvanti::MeasurementSetup& setup = {}) {
  sorvanti::Measurement m;
  m.outDeviceId = m.inDeviceId = kLoopbackId;
  m.durationSec = 1.0;
  m.signalType = 0;
  m.repetitions = repetitions;
  m.setup = setup;
  TimedCapture device;
  const Clock::time_point t = Clock::now();
  sorvanti::runMeasurement(m, device);
  const double total = msSince(t);
  return {total, device.openMs, device.captureMs, device.closeMs, device.streamMs,
          (repetitions - 1) * static_cast<double>(sorvanti::kPauseBetweenCaptures.count())};
}

}  // namespace

// The defaults, spelled out: channels, rate, band and pause as without a setup.
sorvanti::MeasurementSetup explicitDefaults() {
  sorvanti::MeasurementSetup setup;
  setup.outputChannels = {1};
  setup.inputChannel = 1;
  setup.sampleRate = 48000;
  setup.startHz = 10;
  setup.endHz = sorvanti::sweepEndHz(48000);
  setup.seed = 1;  // the sweep draws nothing
  return setup;
}

double overheadPerCapture(int repetitions, const sorvanti::MeasurementSetup& setup) {
  std::vector<double> overhead;
  for (int i = 0; i < kRuns; ++i) {
    const ModuleRun run = measureOnce(repetitions, setup);
    overhead.push_back((run.total - run.stream - run.pauses) / repetitions);
  }
  return median(overhead);
}

void reportSetup() {
  // Alternated, so that a slow spell of the machine falls on both.
  std::vector<double> without, with;
  for (int round = 0; round < 3; ++round) {
    without.push_back(overheadPerCapture(1, {}));
    with.push_back(overheadPerCapture(1, explicitDefaults()));
  }
  std::printf("one-second sweep, 1 capture: overhead per capture (ms), medians of %d runs, 3 rounds\n", kRuns);
  std::printf("  without options                  %8.1f\n", median(without));
  std::printf("  with the defaults spelled out    %8.1f  = %.2f x without\n", median(with),
              median(with) / median(without));
}

// The callback on 1024-frame buffers of one capture, ns per frame: the
// default layout (one output, one input) and a routed one (output 2 of 1 to
// 4, mic and reference on inputs 4 and 1), against copying the frames.
void reportCallback() {
  constexpr unsigned int kFrames = 1024;
  constexpr int kBuffers = 4000;
  std::vector<double> sweep;
  sorvanti::generateLogSweep(sweep, kFrames * kBuffers / 48000.0, 48000);
  const auto perFrame = [&](int outputs, int inputs, std::vector<char> carries, int mic, int ref) {
    sorvanti::MeasurementData data;
    data.sweep = sweep;
    data.totalFrames = static_cast<uint32_t>(sweep.size());
    data.recordRef = inputs > 1;
    data.numOutChannels = outputs;
    data.numInChannels = inputs;
    data.outputCarries = std::move(carries);
    data.micChannel = mic;
    data.refChannel = ref;
    std::vector<double> output(kFrames * static_cast<size_t>(outputs));
    std::vector<double> input(kFrames * static_cast<size_t>(inputs), 0.25);
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      sorvanti::prepareCapture(data);
      const Clock::time_point t = Clock::now();
      for (int b = 0; b < kBuffers; ++b) {
        sorvanti::duplexCallback(output.data(), input.data(), kFrames, 0, 0, &data);
      }
      times.push_back(msSince(t) * 1e6 / (kFrames * kBuffers));
    }
    return median(times);
  };
  const double plain = perFrame(1, 1, {}, 0, 0);
  const double routed = perFrame(4, 4, {0, 1, 0, 0}, 3, 0);
  std::vector<double> copyTimes;
  std::vector<double> out(sweep.size()), recorded(sweep.size());
  const std::vector<double> in(sweep.size(), 0.25);
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t = Clock::now();
    for (size_t i = 0; i < sweep.size(); ++i) {
      out[i] = std::clamp(sweep[i], -0.95, 0.95);
      recorded[i] = in[i];
    }
    copyTimes.push_back(msSince(t) * 1e6 / sweep.size());
  }
  volatile double sink = out[sweep.size() / 2] + recorded[1];
  (void)sink;
  const double copy = median(copyTimes);
  std::printf("audio callback, 1024-frame buffers, ns per frame (medians of %d runs)\n", kRuns);
  std::printf("  one output, one input            %8.2f  = %.2f x a plain copy (%.2f)\n", plain,
              plain / copy, copy);
  std::printf("  four outputs, two inputs routed  %8.2f  = %.2f x a plain copy\n", routed, routed / copy);
}

void report(int repetitions, const BareSteps& bare) {
  std::vector<double> total, open, capture, close, overhead;
  for (int i = 0; i < kRuns; ++i) {
    const ModuleRun run = measureOnce(repetitions);
    total.push_back(run.total);
    open.push_back(run.open);
    capture.push_back(run.capture - run.stream);
    close.push_back(run.close);
    overhead.push_back((run.total - run.stream - run.pauses) / repetitions);
  }
  std::printf("one-second sweep (and its 0.5 s tail), %d capture%s, medians of %d runs (ms)\n",
              repetitions, repetitions > 1 ? "s" : "", kRuns);
  std::printf("  whole measurement                %8.1f\n", median(total));
  std::printf("  open (probe, openStream, start)  %8.1f  once per measurement\n", median(open));
  std::printf("  captures beyond the stream       %8.1f  all captures together\n", median(capture));
  std::printf("  stop and close                   %8.1f  once per measurement\n", median(close));
  std::printf("  overhead per capture             %8.1f  = %.2f x the 120 ms budget; bare RtAudio "
              "open-to-close of one capture %.1f\n",
              median(overhead), median(overhead) / 120.0,
              bare.construct + bare.open + bare.start + bare.stop + bare.close);
}

int main() {
  std::vector<double> construct, open, start, stop, close;
  for (int i = 0; i < kRuns; ++i) {
    const BareSteps steps = bareCapture(48000);
    construct.push_back(steps.construct);
    open.push_back(steps.open);
    start.push_back(steps.start);
    stop.push_back(steps.stop);
    close.push_back(steps.close);
  }
  const BareSteps bare{median(construct), median(open), median(start), 0, median(stop),
                       median(close)};
  std::printf("RtAudio's own steps on a bare stream, medians of %d runs (ms)\n", kRuns);
  std::printf("  construct and probe twice        %8.1f\n", bare.construct);
  std::printf("  openStream                       %8.1f\n", bare.open);
  std::printf("  startStream                      %8.1f\n", bare.start);
  std::printf("  abortStream                      %8.1f\n", bare.stop);
  std::printf("  closeStream                      %8.1f\n", bare.close);
  report(1, bare);
  report(3, bare);
  reportSetup();
  reportCallback();
  return 0;
}
