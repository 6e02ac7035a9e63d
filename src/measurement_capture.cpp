#include "measurement_capture.h"
#include "devices.h"

#include "background_threads.h"
#include "errors.h"
#include "backend_lock.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace sorvanti {

namespace {

constexpr std::chrono::milliseconds kPollInterval{10};
constexpr int kOpenAttempts = 5;
constexpr std::chrono::milliseconds kReopenDelay{100};
// A latency the backend reports beyond this many seconds is taken for a
// fault, not used.
constexpr long kLargestPlausibleLatencySec = 10;

// Stands between RtAudio and the record, so that the stream can run between
// captures (playing silence) and so that a stream whose stop hangs in the
// backend (a stalled server) can be left behind without the callback ever
// touching the record again once a capture has returned. disconnect() and
// the callback form a store-then-load handshake on two sequentially
// consistent atomics: after disconnect() returns, no callback is inside the
// record and every later one sees no target.
struct CallbackGate {
  std::atomic<MeasurementData*> target{nullptr};
  std::atomic<bool> busy{false};
  std::atomic<uint64_t> silentCalls{0};     // callbacks without a record
  std::atomic<uint64_t> lastSilentXrun{0};  // the count of the last one that reported an xrun
  size_t outputChannels = 1;

  void attach(MeasurementData& data) { target.store(&data); }
  void disconnect() {
    target.store(nullptr);
    while (busy.load()) std::this_thread::yield();
  }
};

int gatedCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames, double streamTime,
                  unsigned int status, void* userData) {
  CallbackGate& gate = *static_cast<CallbackGate*>(userData);
  gate.busy.store(true);
  int result = 0;
  if (MeasurementData* data = gate.target.load()) {
    result = duplexCallback(outputBuffer, inputBuffer, nFrames, streamTime, status, data);
  } else {
    const uint64_t calls = gate.silentCalls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (status != 0) gate.lastSilentXrun.store(calls, std::memory_order_relaxed);
    if (outputBuffer != nullptr) {
      double* output = static_cast<double*>(outputBuffer);
      for (size_t i = 0; i < nFrames * gate.outputChannels; ++i) output[i] = 0.0;
    }
  }
  gate.busy.store(false);
  return result;
}

// The open stream, owned jointly by the capture device and the threads that
// open, stop or watch it, so that whichever finishes last releases it.
struct CaptureSession {
  std::unique_ptr<RtAudio> audio;
  CallbackGate gate;
  uint32_t bufferFrames = 0;  // as the backend took it
};

// RtAudio gives unknown ids a blank record, whose id is 0; no backend hands
// out 0 as a real id.
bool listed(const RtAudio::DeviceInfo& info, uint32_t id) { return id != 0 && info.ID == id; }

// Why the devices cannot serve a setup, found once they have been probed;
// no retry mends it. Empty `code`: nothing against it.
struct Refusal {
  const char* code = nullptr;
  std::string text;
};

// A rate is refused only when the device reports rates and this is not one
// of them; a device that reports none is left to openStream.
bool runsAt(const RtAudio::DeviceInfo& info, uint32_t sampleRate) {
  return info.sampleRates.empty() || std::find(info.sampleRates.begin(), info.sampleRates.end(),
                                               sampleRate) != info.sampleRates.end();
}

Refusal refusalOf(const ChannelPlan& plan, const RtAudio::DeviceInfo& output,
                  const RtAudio::DeviceInfo& input, std::optional<uint32_t> chosenRate) {
  if (plan.missingChannel != 0) return {errc::kChannelUnsupported, missingChannelText(plan)};
  if (!chosenRate) return {};
  const uint32_t sampleRate = *chosenRate;
  if (!runsAt(output, sampleRate)) {
    return {errc::kRateUnsupported, unsupportedRateText(sampleRate, false, output.sampleRates)};
  }
  if (!runsAt(input, sampleRate)) {
    return {errc::kRateUnsupported, unsupportedRateText(sampleRate, true, input.sampleRates)};
  }
  return {};
}

// What one attempt to open the stream came to.
enum class OpenOutcome {
  opened,
  noDevices,      // the backend lists nothing: worth another attempt
  unknownDevice,  // devices are listed but not the requested ones
  refused,        // the devices lack the setup's channels or rate
  failed,         // openStream or startStream failed
};

// Opens and starts the stream on a fresh RtAudio object on the setup's
// backend; `opened` stays null unless the outcome is `opened`. No retry mends
// an unknown device or a refusal (whose code and text land in `refusal`). On
// success `plan` is the stream's layout. The caller holds the backend lock.
OpenOutcome openSession(ChannelPlan& plan, bool recordRef, const MeasurementSetup& setup,
                        uint32_t outDeviceId, uint32_t inDeviceId, Refusal& refusal,
                        std::shared_ptr<CaptureSession>& opened) {
  quietAudioBackends();
  refreshAlsaConfiguration();
  opened = nullptr;
  auto session = std::make_shared<CaptureSession>();
  // The constructor probes the devices; the records below come from that list.
  session->audio = std::make_unique<RtAudio>(static_cast<RtAudio::Api>(setup.api));
  RtAudio& audio = *session->audio;
  const RtAudio::DeviceInfo outputInfo = audio.getDeviceInfo(outDeviceId);
  const RtAudio::DeviceInfo inputInfo = audio.getDeviceInfo(inDeviceId);
  if (!listed(outputInfo, outDeviceId) || !listed(inputInfo, inDeviceId)) {
    if (outDeviceId == 0 || inDeviceId == 0) return OpenOutcome::unknownDevice;
    // Probed again only on this path: an empty list is worth another attempt.
    return audio.getDeviceCount() > 0 ? OpenOutcome::unknownDevice : OpenOutcome::noDevices;
  }
  plan = planChannels(setup, recordRef, outputInfo.outputChannels, inputInfo.inputChannels);
  refusal = refusalOf(plan, outputInfo, inputInfo, setup.sampleRate);
  if (refusal.code != nullptr) return OpenOutcome::refused;
  // RtAudio's PulseAudio backend refuses any first channel but 0.
  if (audio.getCurrentApi() == RtAudio::LINUX_PULSE) openFromChannelOne(plan);

  RtAudio::StreamParameters output;
  output.deviceId = outDeviceId;
  output.nChannels = static_cast<unsigned int>(plan.outputs);
  output.firstChannel = plan.firstOutput;
  RtAudio::StreamParameters input;
  input.deviceId = inDeviceId;
  input.nChannels = static_cast<unsigned int>(plan.inputs);
  input.firstChannel = plan.firstInput;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_SCHEDULE_REALTIME;
  options.numberOfBuffers = 0;
  options.priority = 1;
  unsigned int bufferFrames = setup.bufferFrames;
  session->gate.outputChannels = output.nChannels;

  if (audio.openStream(&output, &input, RTAUDIO_FLOAT64, setup.rate(), &bufferFrames,
                       &gatedCallback, &session->gate, &options) != RTAUDIO_NO_ERROR) {
    return OpenOutcome::failed;
  }
  session->bufferFrames = bufferFrames;
  if (audio.startStream() != RTAUDIO_NO_ERROR) return OpenOutcome::failed;
  opened = std::move(session);
  return OpenOutcome::opened;
}

// When the server goes away, RtAudio closes the stream on a thread of its own
// that goes on writing to the RtAudio object for a moment after the stream
// reads as closed; the object is kept that much longer.
constexpr std::chrono::milliseconds kBackendCloseGrace{1000};

// The caller holds the backend lock. Stopping here rather than by the
// callback's return value keeps RtAudio's JACK backend from deadlocking
// between its own stop thread and closeStream.
void stopAndCloseLocked(CaptureSession& session) {
  if (session.audio == nullptr) return;
  if (session.audio->isStreamRunning()) session.audio->abortStream();
  if (session.audio->isStreamOpen()) session.audio->closeStream();
}

// Only ever called on a thread that may wait, so it waits for the lock.
void stopAndClose(CaptureSession& session) {
  backendLock().acquireForClose();
  stopAndCloseLocked(session);
  backendLock().release();
}

// Runs the stop on its own thread and waits for it at most `bound`, so that a
// server which stalls just then cannot hang the measurement; the session is
// released by whichever side finishes last.
void stopAndCloseWithin(const std::shared_ptr<CaptureSession>& session,
                        std::chrono::milliseconds bound) {
  std::future<void> stopped;
  try {
    auto finished = std::make_shared<std::promise<void>>();
    stopped = finished->get_future();
    BackgroundThreads::run([session, finished] {
      const bool closedByBackend = !session->audio->isStreamOpen();
      stopAndClose(*session);
      finished->set_value();
      if (closedByBackend) std::this_thread::sleep_for(kBackendCloseGrace);
    });
  } catch (const std::exception&) {  // no thread, or no memory for the job
    stopAndClose(*session);
    return;
  }
  if (stopped.wait_for(bound) != std::future_status::ready) backendLock().markStuck();
}

// A stalled server would block a stop until it runs again, and if it is shut
// down meanwhile RtAudio's shutdown handler closes the stream on a thread of
// its own, racing any stop of ours. So the stalled stream is watched, not
// stopped: once the server calls back again it is stopped and closed; once
// RtAudio has closed it, only the object is left to release.
void releaseStalled(const std::shared_ptr<CaptureSession>& session) {
  const uint64_t callsBefore = session->gate.silentCalls.load(std::memory_order_relaxed);
  auto watch = [session, callsBefore] {
    while (session->audio->isStreamOpen()) {
      if (session->gate.silentCalls.load(std::memory_order_relaxed) > callsBefore) {
        stopAndClose(*session);
        return;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    std::this_thread::sleep_for(kBackendCloseGrace);
  };
  try {
    BackgroundThreads::run(watch);
  } catch (const std::exception&) {  // no thread, or no memory for the job
    // Without a thread to watch it the session is left open for good:
    // leaking it is better than blocking on the stalled server here.
    new std::shared_ptr<CaptureSession>(session);
  }
}

// An open in progress on a thread of its own, shared with the measurement
// that waits for it at most kOpenBound. A measurement that stops waiting
// marks it abandoned; the opener then closes whatever it opened. The opener
// never touches the measurement's record: the channel choice comes back here.
struct PendingOpen {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool abandoned = false;
  bool holdsLock = false;                     // the opener holds the backend lock
  OpenOutcome outcome = OpenOutcome::failed;  // of the last attempt
  std::shared_ptr<CaptureSession> session;
  ChannelPlan plan;  // the open stream's layout
  Refusal refusal;   // why the devices cannot serve the setup, if they cannot
};

// Waits between attempts; true when the measurement gave up meanwhile.
bool abandonedDuring(PendingOpen& pending, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(pending.mutex);
  return pending.changed.wait_for(lock, delay, [&pending] { return pending.abandoned; });
}

void runOpen(const std::shared_ptr<PendingOpen>& pending, bool recordRef,
             const MeasurementSetup& setup, uint32_t outDeviceId, uint32_t inDeviceId) {
  std::shared_ptr<CaptureSession> session;
  ChannelPlan plan;
  Refusal refusal;
  OpenOutcome outcome = OpenOutcome::failed;
  if (backendLock().acquire(kBackendLockWait)) {
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->holdsLock = true;
    }
    outcome = openSession(plan, recordRef, setup, outDeviceId, inDeviceId, refusal, session);
    // JACK now and then refuses a process's new client after a quiet spell
    // (its notification of the new client fails), sometimes three times in a
    // row; a later attempt gets through. A device id that is not listed, and
    // a channel or rate the devices lack, fail at once.
    for (int attempt = 1; (outcome == OpenOutcome::noDevices || outcome == OpenOutcome::failed) &&
                          attempt < kOpenAttempts;
         ++attempt) {
      if (abandonedDuring(*pending, kReopenDelay * attempt)) break;
      outcome = openSession(plan, recordRef, setup, outDeviceId, inDeviceId, refusal, session);
    }
  }
  // One section from the last look at `abandoned` to the open's end: a
  // measurement that gives up in between would otherwise leave the running
  // stream to a destructor, outside the backend lock.
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    if (pending->holdsLock) {
      if (pending->abandoned && session != nullptr) {
        stopAndCloseLocked(*session);
        session = nullptr;
      }
      pending->holdsLock = false;
      backendLock().release();
    }
    pending->session = std::move(session);
    pending->plan = std::move(plan);
    pending->refusal = std::move(refusal);
    pending->outcome = outcome;
    pending->finished = true;
  }
  pending->changed.notify_all();
}

// Polls for the end of a capture. A stream that stops first was stopped by
// the backend (server gone, device unplugged); one that runs past the bound
// is stuck in the backend or the device.
CaptureResult waitForEnd(const RtAudio& audio, const MeasurementData& data, uint32_t sampleRate,
                         const CaptureWatch& watch) {
  const auto length = std::chrono::milliseconds(static_cast<int64_t>(data.totalFrames) * 1000 /
                                                (sampleRate > 0 ? sampleRate : 1));
  const auto deadline = std::chrono::steady_clock::now() + length + kCaptureMargin;
  for (;;) {
    if (data.done.load(std::memory_order_acquire)) return kCaptureOk;
    if (!audio.isStreamRunning()) {
      return data.done.load(std::memory_order_acquire) ? kCaptureOk : kCaptureInterrupted;
    }
    if (watch.stop != nullptr && watch.stop->requested()) return kCaptureStopped;
    if (std::chrono::steady_clock::now() > deadline) return kCaptureStalled;
    if (watch.tick) watch.tick();
    // A stop wakes the poll at once.
    if (watch.stop != nullptr) {
      watch.stop->sleepFor(kPollInterval);
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

// A stream counts as settled after this many callbacks in a row without an
// over- or underflow, with a latency report its buffers can account for.
// Through ALSA's PulseAudio plugin the first reads of a stream can wait for
// the server's first block (up to 2 s on a null sink) while the playback side
// runs dry, the next few periods underrun while it refills, and for about a
// second after it both backends report a latency far beyond what the stream
// holds (seen: 31000 frames for 1.2 s, then the real 2030); none of that may
// land in the first capture, nor in its tail or the check of a sweep too
// short for its path. After kSettleBound a stream that still calls back is
// measured all the same (one that goes on underrunning, with a buffer the
// backend cannot keep: its dropouts are counted; one whose path is that long:
// its report is used); one whose callbacks have stopped for kSettleProgress
// is stalled.
constexpr uint64_t kSettledCallbacks = 4;
constexpr std::chrono::milliseconds kSettleBound{4000};
constexpr std::chrono::milliseconds kSettleProgress{1000};

bool clean(const CallbackGate& gate) {
  const uint64_t calls = gate.silentCalls.load(std::memory_order_relaxed);
  return calls >= kSettledCallbacks &&
         calls - gate.lastSilentXrun.load(std::memory_order_relaxed) >= kSettledCallbacks;
}

// What a stream's buffers can account for: four buffers each way, as ALSA
// and PulseAudio hold them, and 0.1 s for the devices and the server.
bool accountedFor(long latencyFrames, uint32_t bufferFrames, uint32_t sampleRate) {
  return latencyFrames <= 8 * static_cast<long>(bufferFrames) + static_cast<long>(sampleRate / 10);
}

// JACK runs both directions in one cycle of its server and knows its latency
// at the open: its stream has nothing to settle.
bool needsSettling(RtAudio& audio) { return audio.getCurrentApi() != RtAudio::UNIX_JACK; }

// Waits until the stream has settled (so the first callbacks' reads and
// writes are done as well). Returns kCaptureOk, kCaptureStopped,
// kCaptureInterrupted or kCaptureStalled.
int awaitSettledStream(const CaptureSession& session, uint32_t sampleRate,
                       const CaptureWatch& watch) {
  if (!needsSettling(*session.audio)) return kCaptureOk;
  const auto start = std::chrono::steady_clock::now();
  uint64_t calls = 0;
  auto lastCallAt = start;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t count = session.gate.silentCalls.load(std::memory_order_relaxed);
    if (count != calls) {
      calls = count;
      lastCallAt = now;
    }
    if (clean(session.gate) &&
        accountedFor(session.audio->getStreamLatency(), session.bufferFrames, sampleRate)) {
      return kCaptureOk;
    }
    if (watch.stop != nullptr && watch.stop->requested()) return kCaptureStopped;
    if (!session.audio->isStreamRunning()) return kCaptureInterrupted;
    if (now - start > kSettleBound) {
      return calls >= 2 && now - lastCallAt < kSettleProgress ? kCaptureOk : kCaptureStalled;
    }
    if (watch.tick) watch.tick();
    if (watch.stop != nullptr) {
      watch.stop->sleepFor(kPollInterval);
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
}

// The latency the settled stream reports, in frames; 0 when it reports none
// or one beyond kLargestPlausibleLatencySec, which is taken for a fault.
uint32_t plausibleLatency(long latency, uint32_t sampleRate) {
  const long plausible = kLargestPlausibleLatencySec * static_cast<long>(sampleRate);
  return latency > 0 && latency <= plausible ? static_cast<uint32_t>(latency) : 0;
}

class AudioCapture final : public CaptureDevice {
 public:
  ~AudioCapture() override { close(); }

  void close() noexcept override {
    if (session_ == nullptr) return;
    const std::shared_ptr<CaptureSession> session = std::move(session_);
    session_ = nullptr;
    if (stalled_) {
      releaseStalled(session);
    } else {
      const bool stopped = stop_ != nullptr && stop_->requested();
      stopAndCloseWithin(session, stopped ? kStoppedCloseBound : kCloseBound);
    }
  }

  int open(MeasurementData& data, const MeasurementSetup& setup, uint32_t outDeviceId,
           uint32_t inDeviceId, const CaptureWatch& watch) override {
    sampleRate_ = setup.rate();
    stop_ = watch.stop;
    auto pending = std::make_shared<PendingOpen>();
    const bool recordRef = data.recordRef;
    try {
      BackgroundThreads::run([pending, recordRef, setup, outDeviceId, inDeviceId] {
        runOpen(pending, recordRef, setup, outDeviceId, inDeviceId);
      });
    } catch (const std::exception&) {  // no thread, or no memory for the job
      runOpen(pending, recordRef, setup, outDeviceId, inDeviceId);
    }
    const auto deadline = std::chrono::steady_clock::now() + kOpenBound;
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->finished) {
      const bool stop = watch.stop != nullptr && watch.stop->requested();
      if (stop || std::chrono::steady_clock::now() > deadline) {
        pending->abandoned = true;
        // Stuck in the backend: later calls give up at once until it returns.
        if (!stop && pending->holdsLock) backendLock().markStuck();
        lock.unlock();
        pending->changed.notify_all();
        return stop ? kCaptureStopped : kCaptureNotOpened;
      }
      pending->changed.wait_for(lock, kPollInterval);
      if (watch.tick) {
        lock.unlock();
        watch.tick();
        lock.lock();
      }
    }
    session_ = std::move(pending->session);
    if (pending->refusal.code != nullptr)
      throw CodedError(pending->refusal.code, pending->refusal.text);
    if (session_ == nullptr) return failedOpen(pending->outcome, setup);
    const ChannelPlan& plan = pending->plan;
    lock.unlock();
    const int running = awaitSettledStream(*session_, sampleRate_, watch);
    if (running == kCaptureStalled) stalled_ = true;
    if (running != kCaptureOk) return running;
    latencyFrames_ = plausibleLatency(session_->audio->getStreamLatency(), sampleRate_);
    // Taken into the record only now, so that the progress reports of the
    // opening phase keep one channel until the stream is ready.
    useChannels(plan, data);
    return kCaptureOk;
  }

  uint32_t latencyFrames() const override { return session_ != nullptr ? latencyFrames_ : 0; }

  int capture(MeasurementData& data, const CaptureWatch& watch) override {
    if (session_ == nullptr || stalled_) return kCaptureNotOpened;
    session_->gate.attach(data);
    const CaptureResult result = waitForEnd(*session_->audio, data, sampleRate_, watch);
    session_->gate.disconnect();
    if (result == kCaptureStalled) stalled_ = true;
    return result;
  }

 private:
  std::shared_ptr<CaptureSession> session_;
  // What an open without a session comes to: a backend asked for by name
  // that listed no device in any attempt cannot be used here.
  static int failedOpen(OpenOutcome outcome, const MeasurementSetup& setup) {
    if (outcome == OpenOutcome::unknownDevice) return kCaptureUnknownDevice;
    if (outcome == OpenOutcome::noDevices && setup.api != kDefaultAudioApi) {
      return kCaptureApiUnavailable;
    }
    return kCaptureNotOpened;
  }

  uint32_t sampleRate_ = kMeasurementSampleRate;
  uint32_t latencyFrames_ = 0;
  const StopToken* stop_ = nullptr;  // the measurement's, which outlives the device
  bool stalled_ = false;
};

}  // namespace

std::unique_ptr<CaptureDevice> makeAudioCapture() { return std::make_unique<AudioCapture>(); }

int startMeasurement(MeasurementData& data, uint32_t sampleRate, uint32_t outDeviceId,
                     uint32_t inDeviceId) {
  AudioCapture device;
  MeasurementSetup setup;
  setup.sampleRate = sampleRate;
  const int opened = device.open(data, setup, outDeviceId, inDeviceId, {});
  if (opened != kCaptureOk) return opened;
  return device.capture(data, {});
}

}  // namespace sorvanti
