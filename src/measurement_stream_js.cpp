#include "devices_js.h"
#include "measurement_js.h"

namespace sorvanti {

void readStreamOptions(const Napi::CallbackInfo& info, size_t index, MeasurementSetup& setup) {
  Napi::Env env = info.Env();
  if (index >= info.Length() || !info[index].IsObject()) return;
  Napi::Object options = info[index].As<Napi::Object>();
  setup.api = js::readAudioApi(env, options);
  if (js::failed(env)) return;
  Napi::Value frames = options.Get("bufferFrames");
  if (js::failed(env) || frames.IsUndefined()) return;
  if (!frames.IsNumber()) {
    js::throwTypeError(env, "options.bufferFrames muss eine Zahl sein");
    return;
  }
  const double value = frames.As<Napi::Number>().DoubleValue();
  if (!isValidBufferFrames(value)) {
    js::throwRangeError(env, "options.bufferFrames muss eine Zweierpotenz von 64 bis 16384 sein");
    return;
  }
  setup.bufferFrames = static_cast<uint32_t>(value);
}

}  // namespace sorvanti
