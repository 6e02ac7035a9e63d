// One measurement: the record the audio callback shares with the measurement
// thread, the callback itself, and the pipeline that turns a request into
// averaged recordings or impulse responses. Nothing here knows RtAudio or
// Node-API: the capture is passed in as a function, so the pipeline runs in
// tests without an audio server (the RtAudio capture is in
// measurement_capture.h).
//
// Failures are reported by throwing std::runtime_error with the German text
// that becomes the promise's rejection, or std::bad_alloc when the buffers a
// request needs cannot fit in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace sorvanti {

inline constexpr uint32_t kMeasurementSampleRate = 48000;

inline constexpr const char* kDurationText = "durationSec muss > 0 sein";
inline constexpr const char* kEmptySweepText = "Sweep ist leer";
inline constexpr const char* kStreamOpenText =
    "Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.";
inline constexpr const char* kStreamInterruptedText =
    "Hardware-Fehler: Audio-Stream wurde unterbrochen.";
inline constexpr const char* kStreamStalledText =
    "Hardware-Fehler: Audio-Stream reagiert nicht mehr.";
inline constexpr const char* kDurationTooLongText = "durationSec ist zu gross";

// Shared by the measurement thread and the audio thread. The measurement
// thread writes everything before the stream starts; while it runs the audio
// thread alone writes playPos, done and the two recordings, and publishes them
// through the release store of playPos and done. The measurement thread reads
// the recordings only after it has seen done and stopped the stream.
struct MeasurementData {
  std::vector<double> sweep;       // stimulus, one sample per frame
  std::vector<double> micSamples;  // input channel 1, totalFrames long
  std::vector<double> refSamples;  // input channel 2, totalFrames long when recordRef
  std::atomic<uint32_t> playPos{0};  // next stimulus frame to play and record
  uint32_t totalFrames = 0;          // equals sweep.size()
  std::atomic<bool> done{false};     // a frame past the end of the stimulus was met
  int32_t numOutChannels = 1;        // 1 or 2, every output channel gets the same sample
  int32_t numInChannels = 1;         // 1 or 2, the frame step of the input buffer
  bool recordRef = false;            // also record input channel 2; a capture may clear it
};

// RtAudio's callback form; interleaved 64-bit float buffers, userData is the
// MeasurementData. Plays sweep[playPos] limited to ±0.95 (non-finite samples
// as 0) on every output channel and records input channel 1 (and 2 when
// recordRef and numInChannels > 1) at playPos. Frames past the end play
// silence, are not recorded and set done. Always returns 0: the measurement
// thread stops the stream once it sees done, because letting RtAudio stop a
// JACK stream from its own helper thread can deadlock against closeStream.
// Touches only preallocated memory; requires the invariants of
// prepareCapture. Null buffers are treated as silence.
int duplexCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                   double streamTime, unsigned int status, void* userData);

// What a capture function returns.
enum CaptureResult : int {
  kCaptureOk = 0,            // the whole stimulus was played and recorded
  kCaptureNotOpened = -1,    // no device, or the stream could not be opened or started
  kCaptureInterrupted = -2,  // the stream stopped before the end of the stimulus
  kCaptureStalled = -3,      // the stream made no end within its time bound
};

// Plays data.sweep once on outDeviceId while recording inDeviceId at
// sampleRate; blocks for the capture. startMeasurement is the real one.
using CaptureFunction =
    std::function<int(MeasurementData& data, uint32_t sampleRate, uint32_t outDeviceId,
                      uint32_t inDeviceId)>;

// Pause between two captures of one measurement, so the room decays.
inline constexpr std::chrono::milliseconds kPauseBetweenCaptures{800};

// Sizes the recordings to totalFrames zeros and resets playPos and done.
void prepareCapture(MeasurementData& data);

// Runs max(repetitions, 1) captures of data.sweep with pause between them and
// leaves their sample-wise mean in micSamples (and refSamples while recordRef
// survives the captures). Throws the hardware texts on a failed capture;
// data.sweep must not be empty. Returns the number of captures averaged.
int32_t captureAveraged(MeasurementData& data, int32_t repetitions, uint32_t outDeviceId,
                        uint32_t inDeviceId, const CaptureFunction& capture,
                        std::chrono::milliseconds pause);

// Throws std::runtime_error(kDurationTooLongText) when durationSec at 48000 Hz
// gives more samples than 32 bits count, or std::bad_alloc when the buffers of a
// measurement of that many stimulus samples (plus firTaps − 1 of FIR tail)
// do not fit in the memory this process can still get (availableMemoryBytes).
// Called before anything is allocated.
void checkMeasurementSize(double durationSec, uint64_t firTaps, bool recordRef);

// The generators one build plays, each (samples, durationSec, sampleRate) or,
// for the band-limited pink noise, with the band edges in Hz after them.
struct StimulusGenerators {
  void (*sweep)(std::vector<double>&, double, uint32_t);
  void (*pink)(std::vector<double>&, double, uint32_t);
  void (*white)(std::vector<double>&, double, uint32_t);
  void (*bandLimitedPink)(std::vector<double>&, double, uint32_t, double, double);
  void (*multitone)(std::vector<double>&, double, uint32_t);
};

// Fills sweep with the stimulus of kind signalType at 48000 Hz: 0 sweep,
// 1 pink, 2 white, 3 pink 30–80 Hz, 4 pink 500–2000 Hz, 5 multitone, any
// other value the sweep.
void generateStimulus(std::vector<double>& sweep, int32_t signalType, double durationSec,
                      const StimulusGenerators& generators);

// A startSweep request and its result (the fields of the full build's worker).
struct Measurement {
  uint32_t outDeviceId = 0;
  uint32_t inDeviceId = 0;
  double durationSec = 0;
  int32_t signalType = 0;   // 0 sweep, 1 pink, 2 white, 3 pink 30–80 Hz,
                            // 4 pink 500–2000 Hz, 5 multitone, other: sweep
  int32_t repetitions = 1;  // raised to 1 when below; the count averaged afterwards
  MeasurementData data;     // holds the results micSamples, refSamples, totalFrames
  std::vector<double> fir;  // taps applied to the stimulus, may be empty
  uint32_t firDelay = 0;
  uint32_t preRoll = 0;
  uint32_t postRoll = 0;
  uint32_t sweepLen = 0;  // stimulus length before the FIR
  uint32_t sampleRate = kMeasurementSampleRate;
  bool warned = false;  // FIR delay longer than half the stimulus
};

// The full build's measurement: generate, pre-filter or level, capture and
// average, remove the FIR delay, deconvolve the sweep kind (λ = 1e-6).
void runMeasurement(Measurement& measurement, const CaptureFunction& capture,
                    std::chrono::milliseconds pause = kPauseBetweenCaptures);

}  // namespace sorvanti
