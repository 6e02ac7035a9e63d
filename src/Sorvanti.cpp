#include "Sorvanti.h"

#include <cstring>
#include <exception>
#include <new>

namespace sorvanti {
namespace js {

namespace {

Napi::Value argument(const Napi::CallbackInfo& info, size_t index) {
  return index < info.Length() ? info[index] : info.Env().Undefined();
}

}  // namespace

void throwLastError(Napi::Env env) {
  // Error::New(env) takes the last error info before any other call, rethrows
  // a pending exception, and picks TypeError for the four "expected" statuses.
  Napi::Error::New(env).ThrowAsJavaScriptException();
}

bool failed(Napi::Env env) { return env.IsExceptionPending(); }

uint32_t readUint32(const Napi::CallbackInfo& info, size_t index) {
  uint32_t value = 0;
  if (napi_get_value_uint32(info.Env(), argument(info, index), &value) != napi_ok) {
    throwLastError(info.Env());
    return 0;
  }
  return value;
}

int32_t readInt32(const Napi::CallbackInfo& info, size_t index) {
  int32_t value = 0;
  if (napi_get_value_int32(info.Env(), argument(info, index), &value) != napi_ok) {
    throwLastError(info.Env());
    return 0;
  }
  return value;
}

double readDouble(const Napi::CallbackInfo& info, size_t index) {
  double value = 0;
  if (napi_get_value_double(info.Env(), argument(info, index), &value) != napi_ok) {
    throwLastError(info.Env());
    return 0;
  }
  return value;
}

bool readBool(const Napi::CallbackInfo& info, size_t index) {
  bool value = false;
  if (napi_get_value_bool(info.Env(), argument(info, index), &value) != napi_ok) {
    throwLastError(info.Env());
    return false;
  }
  return value;
}

std::string readText(const Napi::CallbackInfo& info, size_t index) {
  Napi::Value value = argument(info, index);
  if (!value.IsString()) {
    // Let the host report the failure in its own words.
    size_t length = 0;
    napi_get_value_string_utf8(info.Env(), value, nullptr, 0, &length);
    throwLastError(info.Env());
    return {};
  }
  return value.As<Napi::String>().Utf8Value();
}

std::vector<double> readSamples(const Napi::CallbackInfo& info, size_t index,
                                const char* name) {
  Napi::Env env = info.Env();
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, argument(info, index), &type, &length, &data,
                               nullptr, nullptr) != napi_ok) {
    throwLastError(env);
    return {};
  }
  if (type != napi_float64_array) {
    if (!failed(env)) {
      Napi::TypeError::New(env, std::string(name) + " muss ein Float64Array sein")
          .ThrowAsJavaScriptException();
    }
    return {};
  }
  // A detached buffer reports no data; it reads as empty.
  if (data == nullptr || length == 0) return {};
  std::vector<double> samples(length);
  std::memcpy(samples.data(), data, length * sizeof(double));
  return samples;
}

bool hasTypedArray(const Napi::CallbackInfo& info, size_t index) {
  return index < info.Length() && info[index].IsTypedArray();
}

bool hasNumber(const Napi::CallbackInfo& info, size_t index) {
  return index < info.Length() && info[index].Type() == napi_number;
}

bool hasBoolean(const Napi::CallbackInfo& info, size_t index) {
  return index < info.Length() && info[index].Type() == napi_boolean;
}

Napi::Value makeNumber(Napi::Env env, double value) { return Napi::Number::New(env, value); }

Napi::Value makeBoolean(Napi::Env env, bool value) { return Napi::Boolean::New(env, value); }

Napi::Value makeSamples(Napi::Env env, const std::vector<double>& samples, size_t count) {
  if (count > samples.size()) count = samples.size();
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, count * sizeof(double));
  if (buffer.IsEmpty()) return Napi::Value();
  if (count > 0) std::memcpy(buffer.Data(), samples.data(), count * sizeof(double));
  return Napi::Float64Array::New(env, count, buffer, 0);
}

Napi::Value makeSamples(Napi::Env env, const std::vector<double>& samples) {
  return makeSamples(env, samples, samples.size());
}

Napi::Value makeBytes(Napi::Env env, const std::string& bytes) {
  return Napi::Buffer<char>::Copy(env, bytes.data(), bytes.size());
}

void setProperty(Napi::Env env, Napi::Object object, const char* key, Napi::Value value) {
  if (object.IsEmpty()) return;
  if (napi_set_named_property(env, object, key, value) != napi_ok) throwLastError(env);
}

Napi::Value throwError(Napi::Env env, const std::string& message) {
  Napi::Error::New(env, message).ThrowAsJavaScriptException();
  return env.Null();
}

}  // namespace js

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  struct Entry {
    const char* name;
    Napi::Function::Callback function;
  };
  static constexpr Entry entries[] = {
      {"getAudioDevices", GetAudioDevices},
      {"startSweep", StartSweepJS},
      {"computeWavelet", ComputeWaveletJS},
      {"generateFirLite", GenerateFirLiteJS},
  };
  for (const Entry& entry : entries) {
    // No name of its own: the function is reachable only through exports.
    Napi::Function function = Napi::Function::New(env, entry.function);
    if (function.IsEmpty()) continue;
    js::setProperty(env, exports, entry.name, function);
  }
  return exports;
}

}  // namespace sorvanti

// Exports napi_register_module_v1, which calls Init, and
// node_api_module_get_api_version_v1, which reports NAPI_VERSION (8).
using sorvanti::Init;
NODE_API_MODULE(Sorvanti, Init)
