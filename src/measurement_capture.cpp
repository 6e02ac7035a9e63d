#include "measurement_capture.h"
#include "devices.h"

#include "rtaudio_compat.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace sorvanti {

namespace {

constexpr unsigned int kRequestedBufferFrames = 1024;
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr int kOpenAttempts = 5;
constexpr std::chrono::milliseconds kReopenDelay{100};

// Stands between RtAudio and the record, so that a stream whose stop hangs in
// the backend (a stalled server) can be left behind without the callback ever
// touching the record again once startMeasurement has returned. disconnect()
// and the callback form a store-then-load handshake on two sequentially
// consistent atomics: after disconnect() returns, no callback is inside the
// record and every later one sees no target.
struct CallbackGate {
  std::atomic<MeasurementData*> target{nullptr};
  std::atomic<bool> busy{false};
  std::atomic<uint64_t> silentCalls{0};  // callbacks after disconnect()
  size_t outputChannels = 1;

  void disconnect() {
    target.store(nullptr);
    while (busy.load()) std::this_thread::yield();
  }
};

int gatedCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                  double streamTime, unsigned int status, void* userData) {
  CallbackGate& gate = *static_cast<CallbackGate*>(userData);
  gate.busy.store(true);
  int result = 0;
  if (MeasurementData* data = gate.target.load()) {
    result = duplexCallback(outputBuffer, inputBuffer, nFrames, streamTime, status, data);
  } else {
    gate.silentCalls.fetch_add(1, std::memory_order_relaxed);
    if (outputBuffer != nullptr) {
      double* output = static_cast<double*>(outputBuffer);
      for (size_t i = 0; i < nFrames * gate.outputChannels; ++i) output[i] = 0.0;
    }
  }
  gate.busy.store(false);
  return result;
}

// Owned jointly by startMeasurement and the thread that stops the stream, so
// that whichever finishes last releases it.
struct CaptureSession {
  RtAudio audio{RtAudio::UNSPECIFIED};
  CallbackGate gate;
};

void chooseChannels(const RtAudio::DeviceInfo& output, const RtAudio::DeviceInfo& input,
                    MeasurementData& data) {
  data.numOutChannels = 1;
  data.numInChannels = 1;
  if (!data.recordRef) return;
  if (output.outputChannels > 1) data.numOutChannels = 2;
  if (input.inputChannels >= 2) {
    data.numInChannels = 2;
  } else {
    data.recordRef = false;
  }
}

// Waits for the callback to pass the end of the stimulus. A stream that stops
// first was stopped by the backend (server gone, device unplugged); one that
// runs past the bound is stuck in the backend or the device.
CaptureResult waitForEnd(const RtAudio& audio, const MeasurementData& data,
                         uint32_t sampleRate) {
  const auto stimulus = std::chrono::milliseconds(
      static_cast<int64_t>(data.totalFrames) * 1000 / (sampleRate > 0 ? sampleRate : 1));
  const auto deadline = std::chrono::steady_clock::now() + stimulus + kCaptureMargin;
  for (;;) {
    if (data.done.load(std::memory_order_acquire)) return kCaptureOk;
    if (!audio.isStreamRunning()) {
      return data.done.load(std::memory_order_acquire) ? kCaptureOk : kCaptureInterrupted;
    }
    if (std::chrono::steady_clock::now() > deadline) return kCaptureStalled;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// When the server goes away, RtAudio closes the stream on a thread of its own
// that goes on writing to the RtAudio object for a moment after the stream
// reads as closed; the object is kept that much longer.
constexpr std::chrono::milliseconds kBackendCloseGrace{1000};

void stopAndClose(CaptureSession& session) {
  // Stopping here rather than by the callback's return value keeps RtAudio's
  // JACK backend from deadlocking between its own stop thread and closeStream.
  // Only ever called on a thread that may wait, so it waits for the lock.
  std::lock_guard<std::timed_mutex> lock(backendLock());
  if (session.audio.isStreamRunning()) session.audio.abortStream();
  if (session.audio.isStreamOpen()) session.audio.closeStream();
}

// Runs the stop on its own thread and waits for it at most kCloseBound, so
// that a server which stalls just then cannot hang the measurement; the
// session is released by whichever side finishes last.
void stopAndCloseWithin(const std::shared_ptr<CaptureSession>& session) {
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> stopped = finished->get_future();
  try {
    std::thread([session, finished] {
      const bool closedByBackend = !session->audio.isStreamOpen();
      stopAndClose(*session);
      finished->set_value();
      if (closedByBackend) std::this_thread::sleep_for(kBackendCloseGrace);
    }).detach();
  } catch (const std::system_error&) {
    stopAndClose(*session);
    return;
  }
  stopped.wait_for(kCloseBound);
}

// A stalled server would block a stop until it runs again, and if it is shut
// down meanwhile RtAudio's shutdown handler closes the stream on a thread of
// its own, racing any stop of ours. So the stalled stream is watched, not
// stopped: once the server calls back again it is stopped and closed; once
// RtAudio has closed it, only the object is left to release.
void releaseStalled(const std::shared_ptr<CaptureSession>& session) {
  auto watch = [session] {
    while (session->audio.isStreamOpen()) {
      if (session->gate.silentCalls.load(std::memory_order_relaxed) > 0) {
        stopAndClose(*session);
        return;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    std::this_thread::sleep_for(kBackendCloseGrace);
  };
  try {
    std::thread(watch).detach();
  } catch (const std::system_error&) {
    // Without a thread to watch it the session is left open for good:
    // leaking it is better than blocking on the stalled server here.
    new std::shared_ptr<CaptureSession>(session);
  }
}

// Opens and starts the stream on a fresh RtAudio object; null when there is
// no device or the stream cannot be opened or started. `unknownDevice` tells
// that devices were listed but not the requested ones, which no retry mends.
std::shared_ptr<CaptureSession> openSession(MeasurementData& data, uint32_t sampleRate,
                                            uint32_t outDeviceId, uint32_t inDeviceId,
                                            bool& unknownDevice) {
  auto session = std::make_shared<CaptureSession>();
  RtAudio& audio = session->audio;
  unknownDevice = false;
  if (audio.getDeviceCount() == 0) return nullptr;
  // Looked up in the list the count just probed; an unknown id gives a blank record.
  const RtAudio::DeviceInfo outputInfo = audio.getDeviceInfo(outDeviceId);
  const RtAudio::DeviceInfo inputInfo = audio.getDeviceInfo(inDeviceId);
  if (outputInfo.ID != outDeviceId || inputInfo.ID != inDeviceId) {
    unknownDevice = true;
    return nullptr;
  }
  chooseChannels(outputInfo, inputInfo, data);

  RtAudio::StreamParameters output;
  output.deviceId = outDeviceId;
  output.nChannels = static_cast<unsigned int>(data.numOutChannels);
  output.firstChannel = 0;
  RtAudio::StreamParameters input;
  input.deviceId = inDeviceId;
  input.nChannels = static_cast<unsigned int>(data.numInChannels);
  input.firstChannel = 0;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_SCHEDULE_REALTIME;
  options.numberOfBuffers = 0;
  options.priority = 1;
  unsigned int bufferFrames = kRequestedBufferFrames;
  session->gate.outputChannels = output.nChannels;
  session->gate.target.store(&data);

  if (audio.openStream(&output, &input, RTAUDIO_FLOAT64, sampleRate, &bufferFrames,
                       &gatedCallback, &session->gate, &options) != RTAUDIO_NO_ERROR) {
    return nullptr;
  }
  if (audio.startStream() != RTAUDIO_NO_ERROR) return nullptr;
  return session;
}

}  // namespace

int startMeasurement(MeasurementData& data, uint32_t sampleRate, uint32_t outDeviceId,
                     uint32_t inDeviceId) {
  std::unique_lock<std::timed_mutex> lock(backendLock(), std::defer_lock);
  if (!lock.try_lock_for(kBackendLockWait)) return kCaptureNotOpened;
  quietAudioBackends();
  bool unknownDevice = false;
  std::shared_ptr<CaptureSession> session =
      openSession(data, sampleRate, outDeviceId, inDeviceId, unknownDevice);
  // JACK now and then refuses a process's new client after a quiet spell (its
  // notification of the new client fails), sometimes three times in a row; a
  // later attempt gets through. A device id that is not listed fails at once.
  for (int attempt = 1; session == nullptr && !unknownDevice && attempt < kOpenAttempts;
       ++attempt) {
    std::this_thread::sleep_for(kReopenDelay * attempt);
    session = openSession(data, sampleRate, outDeviceId, inDeviceId, unknownDevice);
  }
  lock.unlock();
  if (session == nullptr) return kCaptureNotOpened;
  const CaptureResult result = waitForEnd(session->audio, data, sampleRate);
  session->gate.disconnect();
  if (result == kCaptureStalled) {
    releaseStalled(session);
  } else {
    stopAndCloseWithin(session);
  }
  return result;
}

}  // namespace sorvanti
