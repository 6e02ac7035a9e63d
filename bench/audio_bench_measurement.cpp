// Overhead of a one-second sweep measurement beyond the stream's own length
// (the sweep and its tail) and the pauses, per capture, for one and three
// captures: the open (once per measurement), what each capture adds, the stop
// and close, against RtAudio's own steps timed with the same calls on a bare
// stream in the same run. Per audio backend, side by side: JACK (the loopback
// server of scripts/jack.sh), ALSA through the sound server (ALSA's PulseAudio
// plugin, "Default ALSA Device") and RtAudio's PulseAudio backend (the null
// sink of scripts/pulse.sh and its monitor); a backend without its server is
// left out. Then, on the first backend, the same measurement with a setup
// that spells out the defaults, against the one without, and the audio
// callback's time per frame with and without routing against a plain copy of
// the frames. With both servers:
//   bash scripts/jack.sh run bash scripts/pulse.sh run build/bench/bench/audio_bench_measurement
#include "devices.h"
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
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace rt::audio;

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 11;

// A backend and the devices a measurement on it plays and records through.
struct Backend {
  const char* label;
  const char* api;
  uint32_t outId = 0;
  uint32_t inId = 0;
};

// The devices of `backend` on the running servers; false when it has none.
bool findDevices(Backend& backend) {
  const int api = sorvanti::audioApiByName(backend.api);
  const std::vector<sorvanti::AudioDevice> devices = sorvanti::listAudioDevices(api);
  for (const sorvanti::AudioDevice& device : devices) {
    const bool wanted = std::string(backend.api) == "jack"   ? device.name == "loopback"
                        : std::string(backend.api) == "alsa" ? device.name == "Default ALSA Device"
                                                             : false;
    if (wanted) backend.outId = backend.inId = device.id;
    if (std::string(backend.api) == "pulse") {
      if (device.isDefaultOutput) backend.outId = device.id;
      if (device.isDefaultInput) backend.inId = device.id;
    }
  }
  return backend.outId != 0 && backend.inId != 0;
}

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
BareSteps bareCapture(const Backend& backend, uint32_t totalFrames, int attempts = 3) {
  BareSteps steps{};
  FrameCounter counter;
  counter.totalFrames = totalFrames;
  Clock::time_point t = Clock::now();
  RtAudio audio(static_cast<RtAudio::Api>(sorvanti::audioApiByName(backend.api)));
  audio.getDeviceCount();
  audio.getDeviceInfo(backend.outId);
  audio.getDeviceInfo(backend.inId);
  steps.construct = msSince(t);
  RtAudio::StreamParameters output{backend.outId, 1, 0};
  RtAudio::StreamParameters input{backend.inId, 1, 0};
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
      return bareCapture(backend, totalFrames, attempts - 1);
    }
    std::fprintf(stderr, "openStream failed on %s: is its server running?\n", backend.label);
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
ModuleRun measureOnce(const Backend& backend, int repetitions,
                      const sorvanti::MeasurementSetup& setup = {}) {
  sorvanti::Measurement m;
  m.outDeviceId = backend.outId;
  m.inDeviceId = backend.inId;
  m.durationSec = 1.0;
  m.signalType = 0;
  m.repetitions = repetitions;
  m.setup = setup;
  m.setup.api = sorvanti::audioApiByName(backend.api);
  TimedCapture device;
  const Clock::time_point t = Clock::now();
  sorvanti::runMeasurement(m, device);
  const double total = msSince(t);
  return {total,
          device.openMs,
          device.captureMs,
          device.closeMs,
          device.streamMs,
          (repetitions - 1) * static_cast<double>(sorvanti::kPauseBetweenCaptures.count())};
}

struct Overheads {
  double total, open, capture, close, perCapture;
};

Overheads measure(const Backend& backend, int repetitions) {
  std::vector<double> total, open, capture, close, overhead;
  for (int i = 0; i < kRuns; ++i) {
    const ModuleRun run = measureOnce(backend, repetitions);
    total.push_back(run.total);
    open.push_back(run.open);
    capture.push_back(run.capture - run.stream);
    close.push_back(run.close);
    overhead.push_back((run.total - run.stream - run.pauses) / repetitions);
  }
  return {median(total), median(open), median(capture), median(close), median(overhead)};
}

BareSteps bareMedians(const Backend& backend) {
  std::vector<double> construct, open, start, stop, close;
  for (int i = 0; i < kRuns; ++i) {
    const BareSteps steps = bareCapture(backend, 48000);
    construct.push_back(steps.construct);
    open.push_back(steps.open);
    start.push_back(steps.start);
    stop.push_back(steps.stop);
    close.push_back(steps.close);
  }
  return {median(construct), median(open), median(start), 0, median(stop), median(close)};
}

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

double overheadPerCapture(const Backend& backend, int repetitions,
                          const sorvanti::MeasurementSetup& setup) {
  std::vector<double> overhead;
  for (int i = 0; i < kRuns; ++i) {
    const ModuleRun run = measureOnce(backend, repetitions, setup);
    overhead.push_back((run.total - run.stream - run.pauses) / repetitions);
  }
  return median(overhead);
}

void reportSetup(const Backend& backend) {
  // Alternated, so that a slow spell of the machine falls on both.
  std::vector<double> without, with;
  for (int round = 0; round < 3; ++round) {
    without.push_back(overheadPerCapture(backend, 1, {}));
    with.push_back(overheadPerCapture(backend, 1, explicitDefaults()));
  }
  std::printf(
      "one-second sweep on %s, 1 capture: overhead per capture (ms), medians of %d runs, 3 rounds\n",
      backend.label, kRuns);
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
  std::printf("  four outputs, two inputs routed  %8.2f  = %.2f x a plain copy\n", routed,
              routed / copy);
}

}  // namespace

int main() {
  std::vector<Backend> backends;
  for (Backend backend : {Backend{"JACK", "jack"}, Backend{"ALSA (sound server)", "alsa"},
                          Backend{"PulseAudio", "pulse"}}) {
    if (findDevices(backend)) {
      backends.push_back(backend);
    } else {
      std::printf("%s: no server with its devices, left out\n", backend.label);
    }
  }
  std::vector<BareSteps> bare;
  std::vector<Overheads> one, three;
  for (const Backend& backend : backends) {
    bare.push_back(bareMedians(backend));
    one.push_back(measure(backend, 1));
    three.push_back(measure(backend, 3));
  }

  auto row = [&](const char* what, auto value, int decimals = 1) {
    std::printf("  %-34s", what);
    for (size_t i = 0; i < backends.size(); ++i) std::printf(" %20.*f", decimals, value(i));
    std::printf("\n");
  };
  std::printf("one-second sweep (and its tail), medians of %d runs (ms)\n  %-34s", kRuns, "");
  for (const Backend& backend : backends) std::printf(" %20s", backend.label);
  std::printf("\n");
  std::printf(" RtAudio's own steps on a bare stream\n");
  row("construct and probe", [&](size_t i) { return bare[i].construct; });
  row("openStream", [&](size_t i) { return bare[i].open; });
  row("startStream", [&](size_t i) { return bare[i].start; });
  row("abortStream", [&](size_t i) { return bare[i].stop; });
  row("closeStream", [&](size_t i) { return bare[i].close; });
  row("open to close, without the run", [&](size_t i) {
    return bare[i].construct + bare[i].open + bare[i].start + bare[i].stop + bare[i].close;
  });
  for (const auto& [label, runs] :
       {std::pair{" one capture", &one}, std::pair{" three captures", &three}}) {
    std::printf("%s\n", label);
    row("whole measurement", [&](size_t i) { return (*runs)[i].total; });
    row("open (probe, openStream, settle)", [&](size_t i) { return (*runs)[i].open; });
    row("captures beyond the stream", [&](size_t i) { return (*runs)[i].capture; });
    row("stop and close", [&](size_t i) { return (*runs)[i].close; });
    row("overhead per capture", [&](size_t i) { return (*runs)[i].perCapture; });
    const auto ofBudget = [&](size_t i) { return (*runs)[i].perCapture / 120.0; };
    row("  x the 120 ms budget", ofBudget, 2);
  }
  if (!backends.empty()) reportSetup(backends.front());
  reportCallback();
  return 0;
}
