// Registration and the conventions every exported function follows: how
// arguments are read and copied, how results are built, how errors reach
// JavaScript. The promise worker the two asynchronous functions share is in
// background_call_js.h.
//
// node-addon-api runs without C++ exceptions here: a failed Node-API call
// leaves a pending JavaScript exception and the code carries on with a zero
// value. The module's own computations may throw standard exceptions; they are
// caught at the entry point or around a worker's computation and never cross
// into Node-API, where they would end the host process.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"

namespace sorvanti {

// The four exported functions, one per unit's binding file.
Napi::Value GetAudioDevices(const Napi::CallbackInfo& info);
Napi::Value StartSweepJS(const Napi::CallbackInfo& info);
Napi::Value ComputeWaveletJS(const Napi::CallbackInfo& info);
Napi::Value GenerateFirLiteJS(const Napi::CallbackInfo& info);

// Installs the four functions on exports, in the order above.
Napi::Object Init(Napi::Env env, Napi::Object exports);

namespace js {

// Argument readers. An index past the arguments passed reads as undefined.
// A failed read leaves a pending exception (the first one wins) and yields
// 0, false, an empty vector or an empty string.
uint32_t readUint32(const Napi::CallbackInfo& info, size_t index);
int32_t readInt32(const Napi::CallbackInfo& info, size_t index);
double readDouble(const Napi::CallbackInfo& info, size_t index);
bool readBool(const Napi::CallbackInfo& info, size_t index);
std::string readText(const Napi::CallbackInfo& info, size_t index);

// A Float64Array argument's elements, not copied: valid only until JavaScript
// runs again (which could detach or shrink the buffer).
struct SampleView {
  const double* data = nullptr;
  size_t length = 0;
};

// Reads a Float64Array argument without copying it. A typed array of another
// element type is refused with an Error naming the argument ("<name> muss ein
// Float64Array sein") rather than reinterpreted; a detached buffer reads as
// empty.
SampleView viewSamples(const Napi::CallbackInfo& info, size_t index, const char* name);

// The view's elements in a vector of their own; throws std::bad_alloc.
std::vector<double> copySamples(const SampleView& view);

// viewSamples and copySamples in one; throws std::bad_alloc like copySamples
// (the entry points turn it into the Error with kOutOfMemoryText).
std::vector<double> readSamples(const Napi::CallbackInfo& info, size_t index, const char* name);

// Tests for optional trailing arguments: present and of the given type.
bool hasTypedArray(const Napi::CallbackInfo& info, size_t index);
bool hasNumber(const Napi::CallbackInfo& info, size_t index);
bool hasBoolean(const Napi::CallbackInfo& info, size_t index);

// True when an argument read (or any Node-API call) left an exception pending.
bool failed(Napi::Env env);

// Result builders. A failed step leaves a pending exception and an empty value;
// setting an empty value is skipped by the host with a pending exception.
// The host ends the process when one of its buffers cannot be allocated, so
// every buffer of a megabyte or more is checked against the memory left first
// (memoryFits); one that does not fit throws the Error with kOutOfMemoryText.
Napi::Value makeNumber(Napi::Env env, double value);
Napi::Value makeBoolean(Napi::Env env, bool value);
// A new Float64Array over its own buffer holding a copy of samples[0, count);
// count is clamped to samples.size().
Napi::Value makeSamples(Napi::Env env, const std::vector<double>& samples, size_t count);
Napi::Value makeSamples(Napi::Env env, const std::vector<double>& samples);
// The same for a vector the caller gives up, which is left empty. When a copy
// does not fit beside it, the vector's own memory becomes the new array's
// buffer instead, where the host allows external buffers (Electron does not):
// the module keeps no pointer to it and frees it when JavaScript collects the
// buffer. Either way the array is a Float64Array over a buffer of its own.
Napi::Value handOverSamples(Napi::Env env, std::vector<double>&& samples);
Napi::Value makeBytes(Napi::Env env, const std::string& bytes);

// True when a computation that holds workingBytes at its peak, and then hands
// over result arrays of resultBytes in all (the largest of largestArrayBytes),
// fits in the memory this process can still get: with copies of the results
// made beside them, or, where the host takes external buffers that large,
// without copies (handOverSamples).
bool computationFits(Napi::Env env, uint64_t workingBytes, uint64_t resultBytes,
                     uint64_t largestArrayBytes);

void setProperty(Napi::Env env, Napi::Object object, const char* key, Napi::Value value);

// Errors of the module's own: the German text as the message and one of the
// codes of errors.h as `code`.
// An Error value, for a rejection.
Napi::Value makeError(Napi::Env env, const std::string& message, const char* code);
// Throw an Error, a TypeError (code ERR_INVALID_ARG_TYPE) or a RangeError
// (code ERR_OUT_OF_RANGE), unless an exception is already pending (the first
// one wins); each returns null for the caller to return right away.
Napi::Value throwError(Napi::Env env, const std::string& message, const char* code);
Napi::Value throwTypeError(Napi::Env env, const std::string& message);
Napi::Value throwRangeError(Napi::Env env, const std::string& message);
// The text an exception caught at the boundary reaches JavaScript with:
// kOutOfMemoryText for std::bad_alloc, else its own; its code is the one
// errorCodeOf gives.
std::string failureText(const std::exception& error);
// Throws the Error for an exception caught at the boundary: failureText and
// errorCodeOf.
Napi::Value throwFailure(Napi::Env env, const std::exception& error);
// A promise rejected at once with an Error carrying the given text and code,
// for a call refused before any work is queued.
Napi::Value rejectedPromise(Napi::Env env, const std::string& message, const char* code);
// Throws the error for the Node-API call that just failed (last error info,
// pending exception first, TypeError for the "expected" statuses). The host's
// errors of a failed argument read (those statuses, and "Invalid argument" of
// a sample array) get the code ERR_INVALID_ARG_TYPE, any other failing call
// ERR_INTERNAL; a pending exception (a getter's own) passes unchanged.
void throwLastError(Napi::Env env);

// Keeps the module mapped for the life of the process (from its load on):
// Node unloads an addon with the last environment that loaded it, while the
// module's threads (a call left to a stalled server, the pool's idle ones,
// the work space's releaser) and the audio backends' message handlers can
// outlive that environment.
void pinModule();

// Text of a rejection caused by memory exhaustion inside a computation.
inline constexpr const char* kOutOfMemoryText = "Nicht genug Speicher fuer die Berechnung.";

}  // namespace js
}  // namespace sorvanti
