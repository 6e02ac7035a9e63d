#include "measurement_capture.h"
#include "measurement_js.h"
#include "signals.h"

#include <new>

namespace sorvanti {

namespace {

class MeasurementWorker : public js::BackgroundCall {
 public:
  MeasurementWorker() : js::BackgroundCall(kMeasurementAbortedText) {}
  Measurement measurement;

  void Compute() override {
    std::unique_ptr<CaptureDevice> device = makeAudioCapture();
    runMeasurement(measurement, *device, controlFor(*this));
  }

  Napi::Value BuildResult(Napi::Env env) override {
    Napi::Object result = Napi::Object::New(env);
    setRecordings(env, result, measurement.data);
    js::setProperty(env, result, "firDelay", js::makeNumber(env, measurement.firDelay));
    js::setProperty(env, result, "preRoll", js::makeNumber(env, measurement.preRoll));
    js::setProperty(env, result, "postRoll", js::makeNumber(env, measurement.postRoll));
    js::setProperty(env, result, "sweepLen", js::makeNumber(env, measurement.sweepLen));
    js::setProperty(env, result, "sampleRate", js::makeNumber(env, measurement.sampleRate));
    js::setProperty(env, result, "warned", js::makeBoolean(env, measurement.warned));
    return result;
  }
};

}  // namespace

// startSweep(outDeviceId, inDeviceId, durationSec, signalType, repetitions,
//            recordRef, [fir: Float64Array], [options]) → Promise
Napi::Value StartSweepJS(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::unique_ptr<MeasurementWorker> worker;
  js::CallOptions options;
  try {
    const uint32_t outDeviceId = js::readUint32(info, 0);
    const uint32_t inDeviceId = js::readUint32(info, 1);
    const double durationSec = js::readDouble(info, 2);
    const int32_t signalType = js::readInt32(info, 3);
    const int32_t repetitions = js::readInt32(info, 4);
    const bool recordRef = js::readBool(info, 5);
    std::vector<double> fir;
    if (js::hasTypedArray(info, 6)) fir = js::readSamples(info, 6, "fir");
    if (!js::failed(env)) options = js::readCallOptions(info, 7);
    MeasurementSetup setup;
    if (!js::failed(env)) setup = readMeasurementSetup(info, 7, recordRef, sweepEndHz);
    if (!js::failed(env)) readStreamOptions(info, 7, setup);
    // No promise is created for a call that throws.
    if (js::failed(env)) return env.Undefined();
    worker = std::make_unique<MeasurementWorker>();
    Measurement& m = worker->measurement;
    m.outDeviceId = outDeviceId;
    m.inDeviceId = inDeviceId;
    m.durationSec = durationSec;
    m.signalType = signalType;
    m.repetitions = repetitions;
    m.data.recordRef = recordRef;
    m.fir = std::move(fir);
    m.setup = std::move(setup);
    return js::start(env, std::move(worker), options);
  } catch (const std::bad_alloc&) {
    return js::throwError(env, js::kOutOfMemoryText, errc::kOutOfMemory);
  }
}

}  // namespace sorvanti
