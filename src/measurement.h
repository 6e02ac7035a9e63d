// One measurement: the record the audio callback shares with the measurement
// thread, the callback itself, and the pipeline that turns a request into
// averaged recordings or impulse responses. Nothing here knows RtAudio or
// Node-API: the capture is passed in as a function, so the pipeline runs in
// tests without an audio server (the RtAudio capture is in
// measurement_capture.h).
//
// Failures are reported by throwing CodedError (errors.h) with the German text
// and the code that become the promise's rejection, or std::bad_alloc when the
// buffers a request needs cannot fit in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "stop_token.h"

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

// What the audio callback measures while it records, for progress reports.
// The audio thread writes; the measurement thread reads and resets `peak`.
struct CaptureMeter {
  std::atomic<double> peak[2]{{0.0}, {0.0}};       // largest |input| since the last reset
  std::atomic<uint32_t> clipped[2]{{0u}, {0u}};    // recorded samples at or above kClipLevel
  std::atomic<uint32_t> dropouts{0};               // callbacks reporting an over- or underflow
};

// Input samples at or above this magnitude count as clipped.
inline constexpr double kClipLevel = 0.999;

// Shared by the measurement thread and the audio thread. The measurement
// thread writes everything before the capture starts; while it runs the audio
// thread alone writes playPos, done, the two recordings and the meter, and
// publishes them through the release store of playPos and done. The
// measurement thread reads the recordings only after it has seen done and
// taken the record back from the stream.
struct MeasurementData {
  std::vector<double> sweep;       // stimulus, one sample per frame
  std::vector<double> micSamples;  // input channel 1, totalFrames long
  std::vector<double> refSamples;  // input channel 2, totalFrames long when recordRef
  std::atomic<uint32_t> playPos{0};  // next frame to play and record
  // Frames each capture records: the stimulus, then silence for its tail.
  // At least sweep.size().
  uint32_t totalFrames = 0;
  std::atomic<bool> done{false};     // a frame past totalFrames was met
  int32_t numOutChannels = 1;        // 1 or 2, every output channel gets the same sample
  int32_t numInChannels = 1;         // 1 or 2, the frame step of the input buffer
  bool recordRef = false;            // also record input channel 2; a capture may clear it
  CaptureMeter meter;
};

// RtAudio's callback form; interleaved 64-bit float buffers, userData is the
// MeasurementData. Plays sweep[playPos] limited to ±0.95 (non-finite samples
// as 0) on every output channel, silence once the stimulus is over, and
// records input channel 1 (and 2 when recordRef and numInChannels > 1) at
// playPos while playPos < totalFrames. A frame past totalFrames sets done.
// A non-zero status (an over- or underflow) counts a dropout. Always returns
// 0: the measurement thread takes the record back once it sees done, because
// letting RtAudio stop a JACK stream from its own helper thread can deadlock
// against closeStream. Touches only preallocated memory and atomics;
// requires the invariants of prepareCapture. Null buffers are treated as
// silence.
int duplexCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                   double streamTime, unsigned int status, void* userData);

// What a capture returns.
enum CaptureResult : int {
  kCaptureOk = 0,            // the whole stimulus was played and recorded
  kCaptureNotOpened = -1,    // no device, or the stream could not be opened or started
  kCaptureInterrupted = -2,  // the stream stopped before the end of the capture
  kCaptureStalled = -3,      // the stream made no end within its time bound
  kCaptureStopped = -4,      // a stop was asked for; nothing more was recorded
  kCaptureApiUnavailable = -5,  // the backend asked for by name lists no device here
};

// What a capture looks at while it waits: a stop request, and a tick on the
// measurement thread about every 10 ms, which the pipeline turns into
// progress reports.
struct CaptureWatch {
  const StopToken* stop = nullptr;  // may be null
  std::function<void()> tick;       // may be empty
};

// The audio side of one measurement as the pipeline drives it: one open, a
// capture per repetition, the close when the object goes. The RtAudio one is
// in measurement_capture.h; tests drive the pipeline with their own.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Opens (and starts) a duplex stream at sampleRate for data's channel
  // request; may clear data.recordRef and sets numOutChannels and
  // numInChannels. Returns kCaptureOk, kCaptureNotOpened, kCaptureStopped,
  // kCaptureApiUnavailable, or for a stream that started but never called
  // back kCaptureStalled (or kCaptureInterrupted when it stopped meanwhile).
  virtual int open(MeasurementData& data, uint32_t sampleRate, uint32_t outDeviceId,
                   uint32_t inDeviceId, const CaptureWatch& watch) = 0;
  // Frames from output to input that the open stream reports; 0 when unknown.
  virtual uint32_t latencyFrames() const = 0;
  // Plays data.sweep once and records data.totalFrames frames; blocks until
  // the end. Requires a successful open and the invariants of prepareCapture.
  // Returns a CaptureResult.
  virtual int capture(MeasurementData& data, const CaptureWatch& watch) = 0;
};

// Pause between two captures of one measurement, so the room decays.
inline constexpr std::chrono::milliseconds kPauseBetweenCaptures{800};

// After a sweep each capture goes on recording silence, so that the whole
// sweep comes back whatever the devices' latency, and the start of the
// system's decay with it: at least this long, and at least the latency the
// stream reports plus kSweepTailMarginFrames, as far as the transform leaves
// room. 0.5 s covers the round trip of ordinary interfaces at large buffers
// (4096 frames in and out, about 0.26 s at 48 kHz) and of Bluetooth paths.
inline constexpr uint32_t kSweepTailFrames = 24000;
inline constexpr uint32_t kSweepTailMarginFrames = 12000;

// The tail a sweep's captures record: min(room, max(kSweepTailFrames,
// latencyFrames + kSweepTailMarginFrames)); room is what the transform leaves
// after the recording without tail (0 for the other kinds: no tail).
uint32_t sweepTailFrames(uint32_t latencyFrames, uint32_t room);

// Sizes the recordings to totalFrames zeros and resets playPos, done and the
// meter's peaks (its counts run over the whole measurement).
void prepareCapture(MeasurementData& data);

// Progress of a measurement, reported on the measurement thread.
struct MeasurementProgress {
  enum class Phase { opening, capture, pause, processing };
  Phase phase = Phase::opening;
  int32_t repetition = 1;  // 1-based, of the capture under way or just done
  int32_t repetitions = 1;
  uint32_t framesDone = 0;   // of the current capture
  uint32_t framesTotal = 0;  // frames the current capture records
  int32_t channels = 1;      // recorded input channels: 1, or 2 with the reference
  double peakDb[2] = {0, 0};      // dB full scale since the last report, -Infinity for silence
  uint32_t clipped[2] = {0, 0};   // clipped input samples so far
  uint32_t dropouts = 0;          // over- and underflows so far
};

// What a measurement is watched by: a stop request and a progress sink, both
// optional. onProgress is called on the measurement thread at every change
// of phase and about every kProgressInterval in between.
struct MeasurementControl {
  const StopToken* stop = nullptr;
  std::function<void(const MeasurementProgress&)> onProgress;
};
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// Opens the device once and runs max(repetitions, 1) captures of data.sweep
// with `pause` between them, each recording data.sweep.size() + the tail of
// sweepTailFrames(device latency, tailRoom) frames, and leaves their
// sample-wise mean in micSamples (and refSamples while recordRef survives the
// captures), totalFrames long. Throws the hardware texts on a failed capture,
// Stopped when a stop was asked for; data.sweep must not be empty. Returns
// the number of captures averaged.
int32_t captureAveraged(MeasurementData& data, int32_t repetitions, uint32_t outDeviceId,
                        uint32_t inDeviceId, CaptureDevice& device, uint32_t tailRoom,
                        const MeasurementControl& control, std::chrono::milliseconds pause);

// Throws std::runtime_error(kDurationTooLongText) when durationSec at 48000 Hz
// gives more samples than 32 bits count, or std::bad_alloc when the buffers of a
// measurement of that many stimulus samples (plus firTaps − 1 of FIR tail, and
// for a sweep its recording tail) do not fit in the memory this process can
// still get (availableMemoryBytes). Called before anything is allocated.
void checkMeasurementSize(double durationSec, uint64_t firTaps, bool recordRef, bool sweepTail);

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
// average, remove the FIR delay, deconvolve the sweep kind (λ = 1e-6) over
// the transform size of the recording without its tail.
void runMeasurement(Measurement& measurement, CaptureDevice& device,
                    const MeasurementControl& control = {},
                    std::chrono::milliseconds pause = kPauseBetweenCaptures);

}  // namespace sorvanti
