#include "Sorvanti.h"

#include "memory_budget.h"

#include <algorithm>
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
  // As Napi::Error::New(env) does: the last error info is taken before any
  // other call replaces it, a pending exception is left as it is, and the four
  // "expected" statuses give a TypeError.
  const napi_extended_error_info* info = nullptr;
  if (napi_get_last_error_info(env, &info) != napi_ok || info == nullptr) return;
  const napi_status status = info->error_code;
  const std::string message = info->error_message != nullptr ? info->error_message
                                                             : "Error in native callback";
  if (failed(env)) return;
  const bool typeMismatch = status == napi_object_expected || status == napi_string_expected ||
                            status == napi_boolean_expected || status == napi_number_expected;
  if (typeMismatch) {
    throwTypeError(env, message);
  } else {
    // "Invalid argument" is what a sample array's read gives for a value that
    // is no typed array; any other failing call is the module's or the host's.
    throwError(env, message, status == napi_invalid_arg ? errc::kInvalidArgType : errc::kInternal);
  }
}

bool failed(Napi::Env env) { return env.IsExceptionPending(); }

namespace {

// One argument through the Node-API getter for its type: the value, or the
// zero value with the getter's error thrown.
template <typename T>
T readWith(const Napi::CallbackInfo& info, size_t index,
           napi_status (*get)(napi_env, napi_value, T*)) {
  T value{};
  if (get(info.Env(), argument(info, index), &value) != napi_ok) {
    throwLastError(info.Env());
    return T{};
  }
  return value;
}

}  // namespace

uint32_t readUint32(const Napi::CallbackInfo& info, size_t index) {
  return readWith<uint32_t>(info, index, napi_get_value_uint32);
}

int32_t readInt32(const Napi::CallbackInfo& info, size_t index) {
  return readWith<int32_t>(info, index, napi_get_value_int32);
}

double readDouble(const Napi::CallbackInfo& info, size_t index) {
  return readWith<double>(info, index, napi_get_value_double);
}

bool readBool(const Napi::CallbackInfo& info, size_t index) {
  return readWith<bool>(info, index, napi_get_value_bool);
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

SampleView viewSamples(const Napi::CallbackInfo& info, size_t index, const char* name) {
  Napi::Env env = info.Env();
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  if (napi_get_typedarray_info(env, argument(info, index), &type, &length, &data, nullptr,
                               nullptr) != napi_ok) {
    throwLastError(env);
    return {};
  }
  if (type != napi_float64_array) {
    throwTypeError(env, std::string(name) + " muss ein Float64Array sein");
    return {};
  }
  // A detached buffer reports no data; it reads as empty.
  if (data == nullptr || length == 0) return {};
  return {static_cast<const double*>(data), length};
}

std::vector<double> copySamples(const SampleView& view) {
  if (view.length == 0) return {};
  return std::vector<double>(view.data, view.data + view.length);
}

std::vector<double> readSamples(const Napi::CallbackInfo& info, size_t index, const char* name) {
  return copySamples(viewSamples(info, index, name));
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

namespace {

// Below this a result buffer is not checked: when so little cannot be had, the
// host is out of memory for its own objects as well.
constexpr size_t kUncheckedBytes = size_t{1} << 20;
// An external array buffer goes through a Node Buffer, which holds at most
// 2^32 bytes on 64-bit hosts from Node 16 on; a longer one would be refused
// after the host had already passed the memory to the finaliser.
constexpr uint64_t kMaxExternalBytes = uint64_t{1} << 32;

bool copyFits(size_t bytes) { return bytes < kUncheckedBytes || memoryFits(bytes); }

Napi::Value outOfMemory(Napi::Env env) {
  throwError(env, kOutOfMemoryText, errc::kOutOfMemory);
  return Napi::Value();
}

// Not checked against the memory left: the callers check.
Napi::Value newFloat64Array(Napi::Env env, const double* samples, size_t count) {
  Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, count * sizeof(double));
  if (buffer.IsEmpty()) return Napi::Value();
  if (count > 0) std::memcpy(buffer.Data(), samples, count * sizeof(double));
  return Napi::Float64Array::New(env, count, buffer, 0);
}

void deleteSamples(napi_env /*env*/, void* /*data*/, void* hint) {
  delete static_cast<std::vector<double>*>(hint);
}

// A new Float64Array whose buffer is the vector's own memory, the vector left
// empty; or, when the host refuses external buffers or the call fails, the
// Error with kOutOfMemoryText.
Napi::Value externalFloat64Array(Napi::Env env, std::vector<double>& samples) {
  const size_t count = samples.size();
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(double);
  if (bytes > kMaxExternalBytes || failed(env)) return outOfMemory(env);
  auto* owned = new (std::nothrow) std::vector<double>();
  if (owned == nullptr) return outOfMemory(env);
  owned->swap(samples);
  napi_value buffer = nullptr;
  const napi_status status = napi_create_external_arraybuffer(env, owned->data(),
                                                              static_cast<size_t>(bytes),
                                                              deleteSamples, owned, &buffer);
  if (status == napi_ok)
    return Napi::Float64Array::New(env, count, Napi::ArrayBuffer(env, buffer), 0);
  // Refused before the host took it, the memory is still ours. Any other
  // failure may come after the host has passed it to the finaliser, so it is
  // not touched again.
  if (status == napi_no_external_buffers_allowed) delete owned;
  return outOfMemory(env);
}

// Whether the host takes external array buffers, asked with one over a value
// that nothing reads or writes.
bool externalBuffersAllowed(Napi::Env env) {
  if (failed(env)) return false;
  static double probe = 0;
  napi_value buffer = nullptr;
  if (napi_create_external_arraybuffer(env, &probe, sizeof probe, nullptr, nullptr, &buffer) ==
      napi_ok) {
    return true;
  }
  if (failed(env)) env.GetAndClearPendingException();
  return false;
}

}  // namespace

Napi::Value makeSamples(Napi::Env env, const std::vector<double>& samples, size_t count) {
  if (count > samples.size()) count = samples.size();
  if (!copyFits(count * sizeof(double))) return outOfMemory(env);
  return newFloat64Array(env, samples.data(), count);
}

Napi::Value makeSamples(Napi::Env env, const std::vector<double>& samples) {
  return makeSamples(env, samples, samples.size());
}

Napi::Value handOverSamples(Napi::Env env, std::vector<double>&& samples) {
  std::vector<double> owned = std::move(samples);
  // A copy keeps the buffer an ordinary one (Node marks external buffers as
  // untransferable); without room for it, the vector itself goes.
  if (copyFits(owned.size() * sizeof(double))) {
    return newFloat64Array(env, owned.data(), owned.size());
  }
  return externalFloat64Array(env, owned);
}

Napi::Value makeBytes(Napi::Env env, const std::string& bytes) {
  if (!copyFits(bytes.size())) return outOfMemory(env);
  return Napi::Buffer<char>::Copy(env, bytes.data(), bytes.size());
}

bool computationFits(Napi::Env env, uint64_t workingBytes, uint64_t resultBytes,
                     uint64_t largestArrayBytes) {
  // Copies are made after the working space is gone, beside what they copy.
  if (memoryFits(std::max(workingBytes, 2 * resultBytes))) return true;
  return largestArrayBytes <= kMaxExternalBytes && memoryFits(workingBytes) &&
         externalBuffersAllowed(env);
}

void setProperty(Napi::Env env, Napi::Object object, const char* key, Napi::Value value) {
  if (object.IsEmpty()) return;
  if (napi_set_named_property(env, object, key, value) != napi_ok) throwLastError(env);
}

namespace {

// Sets `code` on a new error object; nothing when the error could not be made.
Napi::Value withCode(Napi::Env env, const Napi::Error& error, const char* code) {
  if (error.IsEmpty()) return Napi::Value();
  Napi::Object object = error.Value();
  napi_set_named_property(env, object, "code", Napi::String::New(env, code));
  return object;
}

Napi::Value throwValue(Napi::Env env, Napi::Value error) {
  if (!error.IsEmpty() && !failed(env)) napi_throw(env, error);
  return env.Null();
}

}  // namespace

Napi::Value makeError(Napi::Env env, const std::string& message, const char* code) {
  return withCode(env, Napi::Error::New(env, message), code);
}

Napi::Value throwError(Napi::Env env, const std::string& message, const char* code) {
  if (failed(env)) return env.Null();
  return throwValue(env, makeError(env, message, code));
}

Napi::Value throwTypeError(Napi::Env env, const std::string& message) {
  if (failed(env)) return env.Null();
  return throwValue(env, withCode(env, Napi::TypeError::New(env, message), errc::kInvalidArgType));
}

Napi::Value throwRangeError(Napi::Env env, const std::string& message) {
  if (failed(env)) return env.Null();
  return throwValue(env, withCode(env, Napi::RangeError::New(env, message), errc::kOutOfRange));
}

std::string failureText(const std::exception& error) {
  return errorCodeOf(error) == errc::kOutOfMemory ? kOutOfMemoryText : error.what();
}

Napi::Value throwFailure(Napi::Env env, const std::exception& error) {
  return throwError(env, failureText(error), errorCodeOf(error));
}

Napi::Value rejectedPromise(Napi::Env env, const std::string& message, const char* code) {
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(makeError(env, message, code));
  return deferred.Promise();
}

}  // namespace js

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  js::pinModule();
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
