// startSweep's binding, one for both builds: the arguments and options (their
// setup and stream members) read, the measurement queued, the progress
// objects and the result built. What a build changes is a policy its binding
// file passes in (measurement_js.cpp, measurement_basic_js.cpp; see
// startSweep below).
#pragma once

#include "Sorvanti.h"
#include "background_call_js.h"
#include "measurement.h"
#include "measurement_capture.h"

#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace sorvanti {

inline constexpr const char* kMeasurementAbortedText = "Messung abgebrochen.";

// The setup members of startSweep's options object at `index`, used only when
// it is an object: level, outputChannels, inputChannel, referenceChannel
// (different from the input when recordRef), sampleRate, startHz, endHz
// (sweepEndHz is the build's default top, against which startHz is judged),
// tailSec, pauseSec, seed, each within the ranges of MeasurementSetup. A
// member of the wrong type throws a TypeError, one out of range a RangeError
// ("options.<member> muss …"); undefined counts as absent. A failed read
// leaves a pending exception.
MeasurementSetup readMeasurementSetup(const Napi::CallbackInfo& info, size_t index, bool recordRef,
                                      double (*sweepEndHz)(uint32_t));

// The stream members of the same options object into `setup`: "api" (the
// backend, read as getAudioDevices reads it, devices_js.h) and
// "bufferFrames", a power of two from 64 to 16384 (a TypeError "options.
// bufferFrames muss eine Zahl sein" when it is not a number, a RangeError
// "options.bufferFrames muss eine Zweierpotenz von 64 bis 16384 sein" for
// another number); undefined counts as absent. A failed read leaves a
// pending exception.
void readStreamOptions(const Napi::CallbackInfo& info, size_t index, MeasurementSetup& setup);

inline const char* phaseName(MeasurementProgress::Phase phase) {
  switch (phase) {
    case MeasurementProgress::Phase::opening:
      return "opening";
    case MeasurementProgress::Phase::capture:
      return "capture";
    case MeasurementProgress::Phase::pause:
      return "pause";
    case MeasurementProgress::Phase::processing:
      return "processing";
  }
  return "";
}

// { phase, repetition, repetitions, framesDone, framesTotal, peakDb, clipped,
// dropouts }, the two arrays one entry per recorded channel.
inline Napi::Value makeProgressObject(Napi::Env env, const MeasurementProgress& progress) {
  Napi::Object report = Napi::Object::New(env);
  const auto channels = static_cast<uint32_t>(progress.channels);
  Napi::Array peakDb = Napi::Array::New(env, channels);
  Napi::Array clipped = Napi::Array::New(env, channels);
  for (uint32_t channel = 0; channel < channels; ++channel) {
    peakDb.Set(channel, Napi::Number::New(env, progress.peakDb[channel]));
    clipped.Set(channel, Napi::Number::New(env, progress.clipped[channel]));
  }
  js::setProperty(env, report, "phase", Napi::String::New(env, phaseName(progress.phase)));
  js::setProperty(env, report, "repetition", js::makeNumber(env, progress.repetition));
  js::setProperty(env, report, "repetitions", js::makeNumber(env, progress.repetitions));
  js::setProperty(env, report, "framesDone", js::makeNumber(env, progress.framesDone));
  js::setProperty(env, report, "framesTotal", js::makeNumber(env, progress.framesTotal));
  js::setProperty(env, report, "peakDb", peakDb);
  js::setProperty(env, report, "clipped", clipped);
  js::setProperty(env, report, "dropouts", js::makeNumber(env, progress.dropouts));
  return report;
}

// The result's recordings, the keys both builds begin with: "mic" and, when
// the reference channel was recorded, "ref", each of totalFrames samples.
inline void setRecordings(Napi::Env env, Napi::Object result, const MeasurementData& data) {
  js::setProperty(env, result, "mic", js::makeSamples(env, data.micSamples, data.totalFrames));
  if (data.recordRef) {
    js::setProperty(env, result, "ref", js::makeSamples(env, data.refSamples, data.totalFrames));
  }
}

// The call's stop token, and progress reports when the caller asked for them.
inline MeasurementControl controlFor(js::BackgroundCall& call) {
  MeasurementControl control;
  control.stop = &call.stopToken();
  if (call.reportsProgress()) {
    control.onProgress = [&call](const MeasurementProgress& progress) {
      call.postProgress([progress](Napi::Env env) { return makeProgressObject(env, progress); });
    };
  }
  return control;
}

// The measurement on a thread of its own; Build is startSweep's policy.
template <typename Build>
class MeasurementWorker : public js::BackgroundCall {
 public:
  MeasurementWorker() : js::BackgroundCall(kMeasurementAbortedText) {}
  typename Build::Measurement measurement;

  void Compute() override {
    std::unique_ptr<CaptureDevice> device = makeAudioCapture();
    Build::run(measurement, *device, controlFor(*this));
  }

  Napi::Value BuildResult(Napi::Env env) override {
    Napi::Object result = Napi::Object::New(env);
    setRecordings(env, result, measurement.data);
    Build::setMetadata(env, result, measurement);
    return result;
  }
};

// startSweep(outDeviceId, inDeviceId, durationSec, signalType, repetitions,
//            recordRef, [fir: Float64Array], [options]) → Promise, for the build
// whose differences Build holds as static members:
//   Measurement   the request and result record of its pipeline;
//   kTakesFir     whether a typed array as seventh argument is read as the FIR
//                 (otherwise the argument is ignored whatever it is);
//   sweepEndHz    its sweep's default top, against which options.startHz is judged;
//   run           its pipeline (Measurement&, CaptureDevice&, const MeasurementControl&);
//   setMetadata   the result's keys after the recordings (env, result, measurement).
// A call that throws creates no promise; an exception of the reads or of the
// start (memory) is thrown as the Error of js::throwFailure.
template <typename Build>
Napi::Value startSweep(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  try {
    const uint32_t outDeviceId = js::readUint32(info, 0);
    const uint32_t inDeviceId = js::readUint32(info, 1);
    const double durationSec = js::readDouble(info, 2);
    const int32_t signalType = js::readInt32(info, 3);
    const int32_t repetitions = js::readInt32(info, 4);
    const bool recordRef = js::readBool(info, 5);
    std::vector<double> fir;
    if (Build::kTakesFir && js::hasTypedArray(info, 6)) fir = js::readSamples(info, 6, "fir");
    js::CallOptions options;
    if (!js::failed(env)) options = js::readCallOptions(info, 7);
    MeasurementSetup setup;
    if (!js::failed(env)) setup = readMeasurementSetup(info, 7, recordRef, Build::sweepEndHz);
    if (!js::failed(env)) readStreamOptions(info, 7, setup);
    if (js::failed(env)) return env.Undefined();
    auto worker = std::make_unique<MeasurementWorker<Build>>();
    typename Build::Measurement& m = worker->measurement;
    m.outDeviceId = outDeviceId;
    m.inDeviceId = inDeviceId;
    m.durationSec = durationSec;
    m.signalType = signalType;
    m.repetitions = repetitions;
    m.data.recordRef = recordRef;
    if constexpr (Build::kTakesFir) m.fir = std::move(fir);
    m.setup = std::move(setup);
    return js::start(env, std::move(worker), options);
  } catch (const std::exception& error) {  // std::bad_alloc included
    return js::throwFailure(env, error);
  }
}

}  // namespace sorvanti
