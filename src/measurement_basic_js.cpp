// The basic build's startSweep: the shared binding (measurement_js.h) over the
// basic pipeline. The seventh argument is ignored whatever it is, and the
// result holds only the recordings.
#include "measurement_basic.h"
#include "measurement_js.h"
#include "signals_basic.h"

namespace sorvanti {

namespace {

struct BasicBuild {
  using Measurement = basic::Measurement;
  static constexpr bool kTakesFir = false;
  static double sweepEndHz(uint32_t sampleRate) { return basic::sweepEndHz(sampleRate); }

  static void run(Measurement& measurement, CaptureDevice& device,
                  const MeasurementControl& control) {
    basic::runMeasurement(measurement, device, control);
  }

  static void setMetadata(Napi::Env /*env*/, Napi::Object /*result*/,
                          const Measurement& /*measurement*/) {}
};

}  // namespace

Napi::Value StartSweepJS(const Napi::CallbackInfo& info) { return startSweep<BasicBuild>(info); }

}  // namespace sorvanti
