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

namespace {

// getAudioDevices' optional first argument, used only when it is an object.
struct ListingOptions {
  bool sampleRates = false;  // `sampleRates: true` (only true counts): each entry's rates too
};

// A getter's exception stays pending.
ListingOptions readListingOptions(const Napi::CallbackInfo& info) {
  ListingOptions options;
  if (info.Length() == 0 || !info[0].IsObject()) return options;
  Napi::Env env = info.Env();
  napi_value value = nullptr;
  if (napi_get_named_property(env, info[0], "sampleRates", &value) != napi_ok) return options;
  const Napi::Value sampleRates(env, value);
  options.sampleRates = sampleRates.IsBoolean() && sampleRates.As<Napi::Boolean>().Value();
  return options;
}

Napi::Value makeRates(Napi::Env env, const std::vector<uint32_t>& rates) {
  Napi::Array array = Napi::Array::New(env, rates.size());
  for (size_t i = 0; i < rates.size() && !array.IsEmpty(); ++i) {
    if (napi_set_element(env, array, static_cast<uint32_t>(i), js::makeNumber(env, rates[i])) !=
        napi_ok) {
      js::throwLastError(env);
    }
  }
  return array;
}

}  // namespace

// getAudioDevices([options]) → AudioDevice[]
Napi::Value GetAudioDevices(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const ListingOptions options = readListingOptions(info);
  if (js::failed(env)) return env.Undefined();
  const int api = js::readAudioApi(env, info.Length() > 0 ? info[0] : env.Undefined());
  if (js::failed(env)) return env.Undefined();
  std::vector<AudioDevice> devices;
  bool probed = false;
  try {
    devices = listAudioDevices(api, &probed);
  } catch (const std::exception& error) {
    return js::throwFailure(env, error);
  }
  // RtAudio's own choice lists nothing without a server; a backend asked for
  // by name that answers with nothing cannot be used here. One that was not
  // asked (a stalled server, or a step of another call stuck in it) lists
  // nothing, as RtAudio's choice does then.
  if (devices.empty() && probed && api != kDefaultAudioApi) {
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
    if (options.sampleRates) {
      js::setProperty(env, entry, "sampleRates", makeRates(env, device.sampleRates));
      js::setProperty(env, entry, "preferredSampleRate",
                      js::makeNumber(env, device.preferredSampleRate));
    }
    if (!list.IsEmpty() &&
        napi_set_element(env, list, static_cast<uint32_t>(i), entry) != napi_ok) {
      js::throwLastError(env);
    }
  }
  return list;
}

}  // namespace sorvanti
