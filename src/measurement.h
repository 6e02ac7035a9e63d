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
#include <optional>
#include <string>
#include <vector>

#include "devices.h"
#include "signals_random.h"
#include "stop_token.h"

namespace sorvanti {

// The rate of a measurement whose caller chose none.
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
inline constexpr const char* kSweepTooShortText =
    "Sweep zu kurz fuer die Latenz des Audio-Pfads: die Aufnahme endet, bevor der Sweep "
    "zurueckkommt. Ein laengerer Sweep behebt das.";

// What the audio callback measures while it records, for progress reports.
// The audio thread writes; the measurement thread reads and resets `peak`.
struct CaptureMeter {
  std::atomic<double> peak[2]{{0.0}, {0.0}};     // largest |input| since the last reset
  std::atomic<uint32_t> clipped[2]{{0u}, {0u}};  // recorded samples at or above kClipLevel
  std::atomic<uint32_t> dropouts{0};             // callbacks reporting an over- or underflow
};

// Input samples at or above this magnitude count as clipped.
inline constexpr double kClipLevel = 0.999;

// Pause between two captures of one measurement, so the room decays.
inline constexpr std::chrono::milliseconds kPauseBetweenCaptures{800};

// The stream's buffer when the caller chooses none, in frames.
inline constexpr uint32_t kDefaultBufferFrames = 1024;

// What a caller may choose about a measurement beyond startSweep's six
// arguments. Every member's default is the measurement as it is without the
// choice, bit for bit; the binding checks the ranges given here before it
// starts anything, so the pipeline takes them as valid.
struct MeasurementSetup {
  // The stimulus' peak as played, dB full scale, -120 ... -0.5; none: the
  // kind's own level (the sweep 0.707, the others 0.5).
  std::optional<double> levelDb;
  // 1-based output channels that play the stimulus, distinct, 1 ... 1024;
  // empty: channel 1, and 2 as well with recordRef on a device that has two.
  std::vector<uint32_t> outputChannels;
  // 1-based input channels recorded as mic and, with recordRef, as ref,
  // 1 ... 1024 and different from each other; none: 1 and 2 (ref is dropped
  // on a one-channel input). A channel given here that the device lacks
  // refuses the measurement.
  std::optional<uint32_t> inputChannel;
  std::optional<uint32_t> referenceChannel;
  // The stream's rate in Hz, 8000 ... 768000; every length, the sweep law,
  // the fades, the noise bands and the tail follow it. A rate given here that
  // a device does not report refuses the measurement at once; without one, a
  // device that does not run 48000 Hz fails to open as it always has.
  std::optional<uint32_t> sampleRate;
  // The sweep's band, 0 < startHz < endHz <= sampleRate / 2; none: 10 Hz and
  // the build's sweepEndHz(sampleRate).
  std::optional<double> startHz;
  std::optional<double> endHz;
  // Seconds the sweep kind records after the stimulus, 0 ... 600; none: the
  // rule of sweepTailFrames.
  std::optional<double> tailSec;
  // Silence between captures.
  std::chrono::microseconds pause = kPauseBetweenCaptures;
  // Seed of the noise kinds and the multitone's phases; none: the process's
  // rand() sequence.
  std::optional<uint32_t> seed;
  // The stream's audio backend, an RtAudio::Api value (devices.h);
  // kDefaultAudioApi: RtAudio's own choice.
  int api = kDefaultAudioApi;
  // Frames per buffer RtAudio is asked for, a power of two from
  // kSmallestBufferFrames to kLargestBufferFrames (JACK keeps its server's).
  uint32_t bufferFrames = kDefaultBufferFrames;

  uint32_t rate() const { return sampleRate.value_or(kMeasurementSampleRate); }
};

// Limits of the members of MeasurementSetup.
inline constexpr uint32_t kSmallestBufferFrames = 64;
inline constexpr uint32_t kLargestBufferFrames = 16384;
// True for a power of two from kSmallestBufferFrames to kLargestBufferFrames.
bool isValidBufferFrames(double frames);
inline constexpr double kLowestLevelDb = -120.0;
inline constexpr double kHighestLevelDb = -0.5;
inline constexpr uint32_t kHighestChannel = 1024;
inline constexpr uint32_t kLowestSampleRate = 8000;
inline constexpr uint32_t kHighestSampleRate = 768000;
inline constexpr double kLongestTailSec = 600.0;
inline constexpr double kLongestPauseSec = 600.0;

// How the channels of a measurement's stream lie on its devices: the ranges
// the stream opens (0-based first channel and count on each device), which
// of its outputs play the stimulus, and where mic and ref sit in an input
// frame. The smallest ranges that cover the request.
struct ChannelPlan {
  uint32_t firstOutput = 0;
  int32_t outputs = 1;
  std::vector<char> carriesStimulus;  // per stream output; the others play silence
  uint32_t firstInput = 0;
  int32_t inputs = 1;
  int32_t micOffset = 0;
  int32_t refOffset = 1;
  bool recordRef = false;
  // When the devices lack a channel the setup names: the channel (1-based),
  // whether it is an input, and how many the device has; channel 0 otherwise.
  uint32_t missingChannel = 0;
  bool missingIsInput = false;
  uint32_t available = 0;
};

// The plan for setup's channels on devices with these channel counts, with
// the reference channel when recordRef. Without channels in the setup it is
// the default (output 1, and 2 with recordRef on a two-channel output, both
// playing the stimulus; inputs 1 and 2, ref dropped on a one-channel input).
// A channel the setup names explicitly that the device lacks fills the
// missing fields (see missingChannelText).
ChannelPlan planChannels(const MeasurementSetup& setup, bool recordRef, uint32_t deviceOutputs,
                         uint32_t deviceInputs);

// The same layout opened from channel 1 on both devices, for a backend that
// cannot open a range that starts elsewhere (RtAudio's PulseAudio backend):
// the channels below the range are opened as well, play silence and are not
// recorded.
void openFromChannelOne(ChannelPlan& plan);

// The German texts of a refusal by the devices: a channel they lack
// (ERR_AUDIO_CHANNEL_UNSUPPORTED), a rate they do not run
// (ERR_AUDIO_RATE_UNSUPPORTED), naming the rates the device reports.
std::string missingChannelText(const ChannelPlan& plan);
std::string unsupportedRateText(uint32_t sampleRate, bool input,
                                const std::vector<unsigned int>& rates);

// Shared by the measurement thread and the audio thread. The measurement
// thread writes everything before the capture starts; while it runs the audio
// thread alone writes playPos, done, the two recordings and the meter, and
// publishes them through the release store of playPos and done. The
// measurement thread reads the recordings only after it has seen done and
// taken the record back from the stream.
struct MeasurementData {
  std::vector<double> sweep;         // stimulus, one sample per frame
  std::vector<double> micSamples;    // input channel 1, totalFrames long
  std::vector<double> refSamples;    // input channel 2, totalFrames long when recordRef
  std::atomic<uint32_t> playPos{0};  // next frame to play and record
  // Frames each capture records: the stimulus, then silence for its tail.
  // At least sweep.size().
  uint32_t totalFrames = 0;
  std::atomic<bool> done{false};  // a frame past totalFrames was met
  int32_t numOutChannels = 1;     // the frame step of the output buffer
  int32_t numInChannels = 1;      // the frame step of the input buffer
  // Per output of the stream, whether it plays the stimulus (else silence);
  // empty: every output plays it.
  std::vector<char> outputCarries;
  int32_t micChannel = 0;  // offsets of mic and ref in an input frame
  int32_t refChannel = 1;
  bool recordRef = false;  // also record the reference; a capture may clear it
  CaptureMeter meter;
};

// Takes the plan's stream layout into the record: channel counts, outputs,
// input offsets and recordRef.
void useChannels(const ChannelPlan& plan, MeasurementData& data);

// RtAudio's callback form; interleaved 64-bit float buffers, userData is the
// MeasurementData. Plays sweep[playPos] limited to ±0.95 (non-finite samples
// as 0) on every output channel that carries the stimulus (silence on the
// others), silence once the stimulus is over, and records the input at
// micChannel (and refChannel when recordRef and numInChannels > 1) at
// playPos while playPos < totalFrames. A frame past totalFrames sets done.
// A non-zero status (an over- or underflow) counts a dropout. Always returns
// 0: the measurement thread takes the record back once it sees done, because
// letting RtAudio stop a JACK stream from its own helper thread can deadlock
// against closeStream. Touches only preallocated memory and atomics;
// requires the invariants of prepareCapture. Null buffers are treated as
// silence.
int duplexCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames, double streamTime,
                   unsigned int status, void* userData);

// What a capture returns.
enum CaptureResult : int {
  kCaptureOk = 0,               // the whole stimulus was played and recorded
  kCaptureNotOpened = -1,       // no device, or the stream could not be opened or started
  kCaptureInterrupted = -2,     // the stream stopped before the end of the capture
  kCaptureStalled = -3,         // the stream made no end within its time bound
  kCaptureStopped = -4,         // a stop was asked for; nothing more was recorded
  kCaptureUnknownDevice = -5,   // the backend lists devices, but not the ones asked for
  kCaptureApiUnavailable = -6,  // the backend asked for by name lists no device here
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
  // Opens (and starts) a duplex stream at setup.rate() for setup's
  // channels (and the reference when data.recordRef) and takes its layout
  // into data (useChannels; may clear data.recordRef). Returns kCaptureOk,
  // kCaptureNotOpened, kCaptureUnknownDevice, kCaptureStopped,
  // kCaptureApiUnavailable, or for a stream that started but never settled
  // kCaptureStalled (or kCaptureInterrupted when it stopped meanwhile); throws
  // CodedError when the devices lack a channel the setup names or do not run
  // its rate.
  virtual int open(MeasurementData& data, const MeasurementSetup& setup, uint32_t outDeviceId,
                   uint32_t inDeviceId, const CaptureWatch& watch) = 0;
  // Frames from output to input that the open stream reports; 0 when unknown.
  virtual uint32_t latencyFrames() const = 0;
  // Plays data.sweep once and records data.totalFrames frames; blocks until
  // the end. Requires a successful open and the invariants of prepareCapture.
  // Returns a CaptureResult.
  virtual int capture(MeasurementData& data, const CaptureWatch& watch) = 0;
  // Stops and closes the stream; later captures fail. Does nothing when no
  // stream is open. Never throws.
  virtual void close() noexcept = 0;
};

// After a sweep each capture goes on recording silence, so that the whole
// sweep comes back whatever the devices' latency, and the start of the
// system's decay with it: at least this long, and at least the latency the
// stream reports plus kSweepTailMarginFrames, as far as the transform leaves
// room. 0.5 s covers the round trip of ordinary interfaces at large buffers
// (4096 frames in and out, about 0.26 s at 48 kHz) and of Bluetooth paths.
// Both are frames at 48000 Hz; other rates scale them (0.5 s and 0.25 s).
inline constexpr uint32_t kSweepTailFrames = 24000;
inline constexpr uint32_t kSweepTailMarginFrames = 12000;

// The tail a sweep's captures record when the caller chose none:
// min(room, max(kSweepTailFrames, latencyFrames + kSweepTailMarginFrames)),
// both scaled to sampleRate; room is what the transform leaves after the
// recording without tail (0 for the other kinds: no tail).
uint32_t sweepTailFrames(uint32_t latencyFrames, uint32_t room,
                         uint32_t sampleRate = kMeasurementSampleRate);

// The tail of a sweep's captures: `frames` when the caller chose them
// (tailSec), else sweepTailFrames(latency, room, rate) once the stream's
// latency is known.
struct SweepTail {
  uint32_t room = 0;
  std::optional<uint32_t> frames;
};

// Sizes the recordings to totalFrames zeros and resets playPos, done and the
// meter's peaks (its counts run over the whole measurement).
void prepareCapture(MeasurementData& data);

// Progress of a measurement, reported on the measurement thread.
struct MeasurementProgress {
  enum class Phase { opening, capture, pause, processing };
  Phase phase = Phase::opening;
  int32_t repetition = 1;  // 1-based, of the capture under way or just done
  int32_t repetitions = 1;
  uint32_t framesDone = 0;       // of the current capture
  uint32_t framesTotal = 0;      // frames the current capture records
  int32_t channels = 1;          // recorded input channels: 1, or 2 with the reference
  double peakDb[2] = {0, 0};     // dB full scale since the last report, -Infinity for silence
  uint32_t clipped[2] = {0, 0};  // clipped input samples so far
  uint32_t dropouts = 0;         // over- and underflows so far
};

// What a measurement is watched by: a stop request and a progress sink, both
// optional. onProgress is called on the measurement thread at every change
// of phase and about every kProgressInterval in between.
struct MeasurementControl {
  StopToken* stop = nullptr;  // holds an abort's rejection while the stream is open
  std::function<void(const MeasurementProgress&)> onProgress;
};
inline constexpr std::chrono::milliseconds kProgressInterval{50};

// Opens the device once with `setup` and runs max(repetitions, 1) captures of
// data.sweep with setup.pause between them, each recording data.sweep.size()
// + the tail frames, closes the device after the last (and on every way out),
// and leaves their sample-wise mean in micSamples (and refSamples while
// recordRef survives the captures), totalFrames long. The first progress
// report comes once the stream is open, when the capture's length and the
// recorded channels are known. Throws the hardware texts on a failed capture
// (and the device's refusal of the setup), Stopped when a stop was asked
// for; data.sweep must not be empty. A sweep (to be deconvolved, which needs
// some of it back) whose whole recording the stream's reported latency
// covers throws kSweepTooShortText (ERR_SWEEP_TOO_SHORT) once the stream is
// open, before anything is played. Returns the number of captures averaged.
int32_t captureAveraged(MeasurementData& data, int32_t repetitions, uint32_t outDeviceId,
                        uint32_t inDeviceId, CaptureDevice& device, bool sweep,
                        const SweepTail& tail, const MeasurementSetup& setup,
                        const MeasurementControl& control);

// Throws CodedError(kDurationTooLongText) when durationSec at sampleRate gives
// more samples than 32 bits count, or std::bad_alloc when the buffers of a
// measurement of that many stimulus samples (plus firTaps − 1 of FIR tail, and
// for a sweep its recording tail: tailFrames when chosen, else at most the
// transform) do not fit in the memory this process can still get
// (availableMemoryBytes). Called before anything is allocated.
void checkMeasurementSize(double durationSec, uint64_t firTaps, bool recordRef, bool sweepTail,
                          uint32_t sampleRate = kMeasurementSampleRate,
                          std::optional<uint32_t> tailFrames = std::nullopt);

// The generators one build plays, each (samples, durationSec, sampleRate,
// random) or, for the band-limited pink noise, with the band edges in Hz
// before the source; the sweep is the shared generateLogSweep over the
// setup's band, whose default top is the build's sweepEndHz.
struct StimulusGenerators {
  double (*sweepEndHz)(uint32_t);
  void (*pink)(std::vector<double>&, double, uint32_t, RandomSource&);
  void (*white)(std::vector<double>&, double, uint32_t, RandomSource&);
  void (*bandLimitedPink)(std::vector<double>&, double, uint32_t, double, double, RandomSource&);
  void (*multitone)(std::vector<double>&, double, uint32_t, RandomSource&);
};

// Fills sweep with the stimulus of kind signalType at setup.rate(): 0
// sweep (setup's band), 1 pink, 2 white, 3 pink 30–80 Hz, 4 pink 500–2000 Hz,
// 5 multitone, any other value the sweep. The random kinds draw from a
// GlibcRandom of setup.seed when there is one, never touching rand().
void generateStimulus(std::vector<double>& sweep, int32_t signalType, double durationSec,
                      const MeasurementSetup& setup, const StimulusGenerators& generators);

// The stimulus' peak scaled to setup.levelDb (over its finite samples; a
// silent stimulus is left alone): returns the factor applied, 1 without a
// level.
double applyLevel(std::vector<double>& stimulus, const MeasurementSetup& setup);

// The tail of a sweep whose recording without tail is `untailed` samples and
// whose stimulus is `stimulus` samples, and the transform of its impulse
// response: `transform` (the build's size for the recording without tail)
// with the tail in the room it leaves, unless a chosen tail is longer: then
// the next power of two that holds the recording with its tail plus the
// stimulus, so that the response does not wrap.
struct SweepFrames {
  SweepTail tail;
  uint32_t transform = 0;
};
SweepFrames sweepFrames(uint64_t untailed, uint64_t stimulus, uint32_t transform,
                        const MeasurementSetup& setup);

// The frames tailSec asks for at setup.rate() (trunc), none without it.
std::optional<uint32_t> chosenTailFrames(const MeasurementSetup& setup);

// A startSweep request and its result (the fields of the full build's worker).
struct Measurement {
  uint32_t outDeviceId = 0;
  uint32_t inDeviceId = 0;
  double durationSec = 0;
  int32_t signalType = 0;   // 0 sweep, 1 pink, 2 white, 3 pink 30–80 Hz,
                            // 4 pink 500–2000 Hz, 5 multitone, other: sweep
  int32_t repetitions = 1;  // raised to 1 when below; the count averaged afterwards
  MeasurementSetup setup;   // the options' choices
  MeasurementData data;     // holds the results micSamples, refSamples, totalFrames
  std::vector<double> fir;  // taps applied to the stimulus, may be empty
  uint32_t firDelay = 0;
  uint32_t preRoll = 0;
  uint32_t postRoll = 0;
  uint32_t sweepLen = 0;                         // stimulus length before the FIR
  uint32_t sampleRate = kMeasurementSampleRate;  // the setup's, once measured
  bool warned = false;                           // FIR delay longer than half the stimulus
};

// The full build's measurement: generate, pre-filter or level (to the
// setup's level when it has one), capture and average, remove the FIR
// delay, deconvolve the sweep kind (λ = 1e-6) over the transform of
// sweepFrames and undo the level's factor, so that a linear system gives
// the response it gives without a level.
void runMeasurement(Measurement& measurement, CaptureDevice& device,
                    const MeasurementControl& control = {});

// Either build's measurement (Request: Measurement here, basic::Measurement)
// with the setup's pause replaced, for tests; the record's namespace picks
// its build's runMeasurement.
template <typename Request>
void runMeasurement(Request& measurement, CaptureDevice& device, const MeasurementControl& control,
                    std::chrono::microseconds pause) {
  measurement.setup.pause = pause;
  runMeasurement(measurement, device, control);
}

}  // namespace sorvanti
