// The full build's startSweep: the shared binding (measurement_js.h) over the
// full pipeline, with the FIR argument and the result's metadata.
#include "measurement_js.h"
#include "signals.h"

namespace sorvanti {

namespace {

struct FullBuild {
  using Measurement = sorvanti::Measurement;
  static constexpr bool kTakesFir = true;
  static double sweepEndHz(uint32_t sampleRate) { return sorvanti::sweepEndHz(sampleRate); }

  static void run(Measurement& measurement, CaptureDevice& device,
                  const MeasurementControl& control) {
    runMeasurement(measurement, device, control);
  }

  static void setMetadata(Napi::Env env, Napi::Object result, const Measurement& measurement) {
    js::setProperty(env, result, "firDelay", js::makeNumber(env, measurement.firDelay));
    js::setProperty(env, result, "preRoll", js::makeNumber(env, measurement.preRoll));
    js::setProperty(env, result, "postRoll", js::makeNumber(env, measurement.postRoll));
    js::setProperty(env, result, "sweepLen", js::makeNumber(env, measurement.sweepLen));
    js::setProperty(env, result, "sampleRate", js::makeNumber(env, measurement.sampleRate));
    js::setProperty(env, result, "warned", js::makeBoolean(env, measurement.warned));
  }
};

}  // namespace

Napi::Value StartSweepJS(const Napi::CallbackInfo& info) { return startSweep<FullBuild>(info); }

}  // namespace sorvanti
