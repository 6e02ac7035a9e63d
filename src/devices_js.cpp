#include "devices_js.h"

#include "devices.h"

#include <exception>

namespace sorvanti {

namespace js {

int readAudioApi(Napi::Env env, Napi::Value options) {
  if (options.IsEmpty() || !options.IsObject()) return kDefaultAudioApi;
  Napi::Value name = options.As<Napi::Object>().Get("api");
  if (failed(env) || name.IsUndefined()) return kDefaultAudioApi;
  if (!name.IsString()) {
    throwTypeError(env, "options.api muss ein String sein");
    return kDefaultAudioApi;
  }
  const int api = audioApiByName(name.As<Napi::String>().Utf8Value());
  if (api < 0) {
    throwError(env, kApiUnknownTextStart + compiledAudioApiNames(), errc::kApiUnknown);
    return kDefaultAudioApi;
  }
  return api;
}

}  // namespace js

// getAudioDevices([options]) → AudioDevice[]
Napi::Value GetAudioDevices(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const int api = js::readAudioApi(env, info.Length() > 0 ? info[0] : env.Undefined());
  if (js::failed(env)) return env.Undefined();
  std::vector<AudioDevice> devices;
  try {
    devices = listAudioDevices(api);
  } catch (const std::exception& error) {
    return js::throwFailure(env, error);
  }
  // RtAudio's own choice lists nothing without a server; a backend asked for
  // by name that lists nothing cannot be used here.
  if (devices.empty() && api != kDefaultAudioApi) {
    return js::throwError(env, kApiUnavailableText, errc::kApiUnavailable);
  }
  Napi::Array list = Napi::Array::New(env, devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    const AudioDevice& device = devices[i];
    Napi::Object entry = Napi::Object::New(env);
    js::setProperty(env, entry, "id", js::makeNumber(env, device.id));
    js::setProperty(env, entry, "nameRaw", js::makeBytes(env, device.name));
    js::setProperty(env, entry, "inputChannels", js::makeNumber(env, device.inputChannels));
    js::setProperty(env, entry, "outputChannels", js::makeNumber(env, device.outputChannels));
    js::setProperty(env, entry, "isDefaultOutput", js::makeBoolean(env, device.isDefaultOutput));
    js::setProperty(env, entry, "isDefaultInput", js::makeBoolean(env, device.isDefaultInput));
    if (!list.IsEmpty() && napi_set_element(env, list, static_cast<uint32_t>(i), entry) != napi_ok) {
      js::throwLastError(env);
    }
  }
  return list;
}

}  // namespace sorvanti
