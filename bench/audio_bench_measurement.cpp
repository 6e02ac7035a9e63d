// Overhead of a one-second, one-capture sweep measurement on the loopback
// server beyond the stimulus itself, split into RtAudio's own steps
// (construction and probe, openStream, startStream, stop, closeStream, timed
// here with the same calls on a bare stream in the same run) and the module's
// share: the processing before and after the capture, and what the capture
// adds around RtAudio (polling for the end, the stop on its own thread).
// Needs a running server: bash scripts/jack.sh run build/full/bench/audio_bench_measurement
#include "measurement.h"
#include "measurement_capture.h"
#include "rtaudio_compat.h"
#include "signals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

struct ModuleRun {
  double total, capture, afterEnd;  // afterEnd: from the callback passing the end to the return
};

ModuleRun measureOnce() {
  double captureMs = 0;
  double afterEndMs = 0;
  sorvanti::CaptureFunction timed = [&](sorvanti::MeasurementData& data, uint32_t rate,
                                        uint32_t out, uint32_t in) {
    // A watcher notes when the callback flags the end, to time what follows it.
    std::atomic<bool> stop{false};
    Clock::time_point endSeen{};
    std::thread watcher([&] {
      while (!stop.load() && !data.done.load()) std::this_thread::yield();
      endSeen = Clock::now();
    });
    const Clock::time_point t = Clock::now();
    const int result = sorvanti::startMeasurement(data, rate, out, in);
    captureMs += msSince(t);
    stop.store(true);
    watcher.join();
    afterEndMs = std::chrono::duration<double, std::milli>(Clock::now() - endSeen).count();
    return result;
  };
  sorvanti::Measurement m;
  m.outDeviceId = m.inDeviceId = kLoopbackId;
  m.durationSec = 1.0;
  m.signalType = 0;
  m.repetitions = 1;
  const Clock::time_point t = Clock::now();
  sorvanti::runMeasurement(m, timed);
  return {msSince(t), captureMs, afterEndMs};
}

}  // namespace

int main() {
  std::vector<double> construct, open, start, run, stop, close, bare, total, capture, afterEnd;
  for (int i = 0; i < kRuns; ++i) {
    const BareSteps steps = bareCapture(48000);
    construct.push_back(steps.construct);
    open.push_back(steps.open);
    start.push_back(steps.start);
    run.push_back(steps.run);
    stop.push_back(steps.stop);
    close.push_back(steps.close);
    bare.push_back(steps.total());
    const ModuleRun module = measureOnce();
    total.push_back(module.total);
    capture.push_back(module.capture);
    afterEnd.push_back(module.afterEnd - steps.stop - steps.close);
  }
  std::vector<double> processing, share;
  for (int i = 0; i < kRuns; ++i) {
    processing.push_back(total[i] - capture[i]);
    share.push_back(processing.back() + afterEnd[i]);
  }
  std::printf("one-second sweep, one capture, medians of %d runs (ms)\n", kRuns);
  std::printf("  whole measurement             %8.1f\n", median(total));
  std::printf("  RtAudio: construct and probe  %8.1f\n", median(construct));
  std::printf("  RtAudio: openStream           %8.1f\n", median(open));
  std::printf("  RtAudio: startStream          %8.1f\n", median(start));
  std::printf("  stream running to the end     %8.1f  (stimulus 1000.0 and the last buffer)\n",
              median(run));
  std::printf("  RtAudio: abortStream          %8.1f\n", median(stop));
  std::printf("  RtAudio: closeStream          %8.1f\n", median(close));
  std::printf("  module: processing            %8.1f  (generation, deconvolution, copies)\n",
              median(processing));
  std::printf("  module: noticing the end      %8.1f  (polling and the stop thread, beyond abort and close)\n",
              median(afterEnd));
  std::printf("  capture against bare stream   %8.1f  (all of the capture beyond the bare RtAudio calls; noisy)\n",
              median(capture) - median(bare));
  std::printf("  module's share                %8.1f  = %.2f x the 30 ms budget\n", median(share),
              median(share) / 30.0);
  return 0;
}
