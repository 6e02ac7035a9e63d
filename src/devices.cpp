#include "devices.h"

#include "background_threads.h"
#include "backend_lock.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

// The backends whose client libraries this RtAudio was compiled against.
#if defined(__LINUX_ALSA__)
#include <alsa/asoundlib.h>
#endif
#if defined(__UNIX_JACK__)
#include <jack/jack.h>
#endif

namespace sorvanti {

namespace {

// RtAudio's JACK probe opens and closes a client of one fixed name twice per
// listing. When the server is busy, JACK2 can still be tearing down the last
// client of that name as the next one registers, and refuses it (measured: 6
// to 10 empty listings in 100 on a loaded machine, server status
// JackServerError). A listing that comes back empty is therefore probed again
// with a fresh RtAudio object after a short pause; with no server at all this
// costs a few tenths of a second.
constexpr int kProbeAttempts = 4;
constexpr auto kProbePause = std::chrono::milliseconds(50);

std::vector<AudioDevice> probeOnce(int api) {
  refreshAlsaConfiguration();
  RtAudio audio(static_cast<RtAudio::Api>(api));
  const std::vector<unsigned int> ids = audio.getDeviceIds();
  std::vector<AudioDevice> devices;
  devices.reserve(ids.size());
  for (unsigned int id : ids) {
    const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
    AudioDevice device;
    // The id comes from the id list; the record's own id carries the same value.
    device.id = id;
    device.name = info.name;
    device.inputChannels = info.inputChannels;
    device.outputChannels = info.outputChannels;
    device.isDefaultOutput = info.isDefaultOutput;
    device.isDefaultInput = info.isDefaultInput;
    device.sampleRates.assign(info.sampleRates.begin(), info.sampleRates.end());
    device.preferredSampleRate = info.preferredSampleRate;
    devices.push_back(std::move(device));
  }
  return devices;
}

#if defined(__LINUX_ALSA__)
void discardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
#endif
#if defined(__UNIX_JACK__)
void discardJackMessage(const char*) {}
#endif

}  // namespace

int audioApiByName(const std::string& name) {
  const RtAudio::Api api = RtAudio::getCompiledApiByName(name);
  return api == RtAudio::UNSPECIFIED || api == RtAudio::RTAUDIO_DUMMY ? -1 : static_cast<int>(api);
}

std::string compiledAudioApiNames() {
  std::vector<RtAudio::Api> apis;
  RtAudio::getCompiledApi(apis);
  std::string names;
  for (RtAudio::Api api : apis) {
    if (api == RtAudio::RTAUDIO_DUMMY) continue;
    if (!names.empty()) names += ", ";
    names += RtAudio::getApiName(api);
  }
  return names;
}

void refreshAlsaConfiguration() {
#if defined(__LINUX_ALSA__)
  snd_config_update_free_global();
#endif
}

void quietAudioBackends() {
  static const bool installed = [] {
#if defined(__LINUX_ALSA__)
    snd_lib_error_set_handler(&discardAlsaMessage);
#endif
#if defined(__UNIX_JACK__)
    jack_set_error_function(&discardJackMessage);
    jack_set_info_function(&discardJackMessage);
#endif
    return true;
  }();
  (void)installed;
}

namespace {

// A listing in progress on a thread of its own, so that a stalled server
// cannot hold the caller (the JavaScript thread) past kBackendLockWait.
struct PendingListing {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool holdsLock = false;
  bool probed = false;  // the backend was asked, rather than given up on
  std::vector<AudioDevice> devices;
};

void runListing(const std::shared_ptr<PendingListing>& pending, int api) {
  quietAudioBackends();
  std::vector<AudioDevice> devices;
  bool probed = false;
  // A backend hung in another thread's close: report no devices rather than hang.
  if (backendLock().acquire(kBackendLockWait)) {
    probed = true;
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->holdsLock = true;
    }
    devices = probeOnce(api);
    for (int attempt = 1; devices.empty() && attempt < kProbeAttempts; ++attempt) {
      std::this_thread::sleep_for(kProbePause * attempt);
      devices = probeOnce(api);
    }
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      pending->holdsLock = false;
    }
    backendLock().release();
  }
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->devices = std::move(devices);
    pending->probed = probed;
    pending->done = true;
  }
  pending->finished.notify_all();
}

}  // namespace

std::vector<AudioDevice> listAudioDevices(int api, bool* probed) {
  if (probed != nullptr) *probed = false;
  auto pending = std::make_shared<PendingListing>();
  try {
    BackgroundThreads::run([pending, api] { runListing(pending, api); });
  } catch (const std::exception&) {  // no thread, or no memory for the job
    runListing(pending, api);
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  if (!pending->finished.wait_for(lock, kBackendLockWait, [&pending] { return pending->done; })) {
    // The probe is stuck in the backend: later calls give up at once until it returns.
    if (pending->holdsLock) backendLock().markStuck();
    return {};
  }
  if (probed != nullptr) *probed = pending->probed;
  return std::move(pending->devices);
}

}  // namespace sorvanti
