#include "measurement_basic.h"
#include "measurement_capture.h"
#include "measurement_js.h"
#include "signals_basic.h"

#include <new>

namespace sorvanti {

namespace {

class MeasurementWorker : public js::BackgroundCall {
 public:
  MeasurementWorker() : js::BackgroundCall(kMeasurementAbortedText) {}
  basic::Measurement measurement;

  void Compute() override {
    std::unique_ptr<CaptureDevice> device = makeAudioCapture();
    basic::runMeasurement(measurement, *device, controlFor(*this));
  }

  Napi::Value BuildResult(Napi::Env env) override {
    Napi::Object result = Napi::Object::New(env);
    setRecordings(env, result, measurement.data);
    return result;
  }
};

}  // namespace

// startSweep(outDeviceId, inDeviceId, durationSec, signalType, repetitions,
//            recordRef, [ignored], [options]) → Promise; the seventh argument
// is ignored whatever it is.
Napi::Value StartSweepJS(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const uint32_t outDeviceId = js::readUint32(info, 0);
  const uint32_t inDeviceId = js::readUint32(info, 1);
  const double durationSec = js::readDouble(info, 2);
  const int32_t signalType = js::readInt32(info, 3);
  const int32_t repetitions = js::readInt32(info, 4);
  const bool recordRef = js::readBool(info, 5);
  js::CallOptions options;
  MeasurementSetup setup;
  try {
    if (!js::failed(env)) options = js::readCallOptions(info, 7);
    if (!js::failed(env)) setup = readMeasurementSetup(info, 7, recordRef, basic::sweepEndHz);
    if (!js::failed(env)) readStreamOptions(info, 7, setup);
  } catch (const std::bad_alloc&) {
    return js::throwError(env, js::kOutOfMemoryText, errc::kOutOfMemory);
  }
  // No promise is created for a call that throws.
  if (js::failed(env)) return env.Undefined();
  std::unique_ptr<MeasurementWorker> worker(new (std::nothrow) MeasurementWorker());
  if (worker == nullptr) return js::throwError(env, js::kOutOfMemoryText, errc::kOutOfMemory);
  basic::Measurement& m = worker->measurement;
  m.outDeviceId = outDeviceId;
  m.inDeviceId = inDeviceId;
  m.durationSec = durationSec;
  m.signalType = signalType;
  m.repetitions = repetitions;
  m.data.recordRef = recordRef;
  m.setup = std::move(setup);
  try {
    return js::start(env, std::move(worker), options);
  } catch (const std::bad_alloc&) {
    return js::throwError(env, js::kOutOfMemoryText, errc::kOutOfMemory);
  }
}

}  // namespace sorvanti
