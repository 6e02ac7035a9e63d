// What both builds' startSweep bindings share: the options' progress object
// and the control a measurement runs under.
#pragma once

#include "Sorvanti.h"
#include "devices_js.h"
#include "measurement.h"
#include "measurement_capture.h"

#include <cmath>

namespace sorvanti {

inline constexpr const char* kMeasurementAbortedText = "Messung abgebrochen.";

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

// The stream settings of startSweep's options object at `index` (used only
// when it is an object): "api" (devices_js.h) and "bufferFrames", a power of
// two from 64 to 16384 (a TypeError when it is not a number, a RangeError when
// it is another number; undefined counts as absent). A failed read leaves a
// pending exception.
inline CaptureSettings readCaptureSettings(const Napi::CallbackInfo& info, size_t index) {
  Napi::Env env = info.Env();
  CaptureSettings settings;
  if (index >= info.Length() || !info[index].IsObject()) return settings;
  Napi::Object options = info[index].As<Napi::Object>();
  settings.api = js::readAudioApi(env, options);
  if (js::failed(env)) return settings;
  Napi::Value frames = options.Get("bufferFrames");
  if (js::failed(env) || frames.IsUndefined()) return settings;
  if (!frames.IsNumber()) {
    js::throwTypeError(env, "options.bufferFrames muss eine Zahl sein");
    return settings;
  }
  const double value = frames.As<Napi::Number>().DoubleValue();
  if (!isValidBufferFrames(value)) {
    js::throwRangeError(env, "options.bufferFrames muss eine Zweierpotenz von 64 bis 16384 sein");
    return settings;
  }
  settings.bufferFrames = static_cast<uint32_t>(value);
  return settings;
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
