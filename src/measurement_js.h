// What both builds' startSweep bindings share: the options' setup and stream
// members, the progress object, the result's recordings and the control a measurement
// runs under.
#pragma once

#include "Sorvanti.h"
#include "measurement.h"

#include <cmath>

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
    case MeasurementProgress::Phase::opening: return "opening";
    case MeasurementProgress::Phase::capture: return "capture";
    case MeasurementProgress::Phase::pause: return "pause";
    case MeasurementProgress::Phase::processing: return "processing";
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

}  // namespace sorvanti
