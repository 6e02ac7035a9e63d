#include "Sorvanti.h"
#include "devices.h"

#include <exception>

namespace sorvanti {

Napi::Value GetAudioDevices(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::vector<AudioDevice> devices;
  try {
    devices = listAudioDevices();
  } catch (const std::exception& error) {
    return js::throwFailure(env, error);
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
