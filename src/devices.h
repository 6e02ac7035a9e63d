// Device listing through RtAudio's compiled backends, as plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanti {

struct AudioDevice {
  uint32_t id = 0;   // RtAudio's device id, what startSweep takes
  std::string name;  // raw bytes as RtAudio reports them, not always UTF-8
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
  bool isDefaultOutput = false;
  bool isDefaultInput = false;
  std::vector<uint32_t> sampleRates;  // Hz, as RtAudio reports them
  uint32_t preferredSampleRate = 0;   // Hz; 0 when the backend names none
};

// The audio backend of a listing or a measurement: RtAudio's own choice
// (kDefaultAudioApi: the first compiled backend that has devices, in RtAudio's
// order, on Linux ALSA, then JACK, then PulseAudio) or one backend by its
// RtAudio::Api value. Device ids belong to the backend that listed them.
inline constexpr int kDefaultAudioApi = 0;  // RtAudio::UNSPECIFIED

// The RtAudio::Api value of the compiled backend that RtAudio calls `name`
// ("alsa", "jack", "pulse" on Linux; "wasapi", "ds" on Windows; "core" on
// macOS), or -1 for any other text, RtAudio's "dummy" included.
int audioApiByName(const std::string& name);

// The compiled backends' names in RtAudio's order of choice: "alsa, jack, pulse".
std::string compiledAudioApiNames();

// Texts of the two backend errors; the first ends with compiledAudioApiNames().
inline constexpr const char* kApiUnknownTextStart =
    "options.api muss eine der eingebauten Audio-Schnittstellen sein: ";
inline constexpr const char* kApiUnavailableText =
    "Audio-Schnittstelle nicht verfuegbar: kein Server erreichbar oder keine Geraete";

// Probes the devices afresh with a new RtAudio object on `api` (no error
// callback, so RtAudio writes its own diagnostics to stderr) and returns
// them in RtAudio's id order. Never throws for audio problems: a device that
// cannot be probed is absent, and no server at all gives an empty list. An
// empty listing is probed up to three times more, since a busy JACK server can refuse
// the probing client for a moment. Returns within kBackendLockWait (10 s) even
// when the server stalls: the probe goes on on a thread of its own and the
// list is empty.
// `probed`, when given, tells whether the backend answered (false: given up
// on, stalled or stuck in another call's step).
std::vector<AudioDevice> listAudioDevices(int api = kDefaultAudioApi, bool* probed = nullptr);

// Makes the next ALSA probe read ALSA's configuration afresh. RtAudio's probe
// keeps the configuration alsa-lib loaded while its "default" device fails to
// open, so a configuration chosen by a hook (the PulseAudio plugin's "default"
// exists only while a server runs) would stay as it was at the first probe.
// Call it under the backend lock, before constructing an RtAudio object.
void refreshAlsaConfiguration();

// Keeps the audio backends' own chatter off the host's standard error: alsa-lib
// prints about nine "ALSA lib ..." lines for every probe that finds no sound
// card, and libjack prints its errors and notices. None of it tells the caller
// anything that an empty listing or a rejection does not. RtAudio's own
// messages are left alone. Installs process-wide handlers once (later calls do
// nothing), so another user of libasound or libjack in the host is quiet too.
// Call it before constructing an RtAudio object.
void quietAudioBackends();

}  // namespace sorvanti
