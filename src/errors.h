// Stable error codes. Every error the module raises carries one of these as
// its JavaScript `code`, beside the German text people read: an application
// branches on the code, never on the text. Argument errors use Node's own
// codes for the same causes.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace sorvanti {
namespace errc {

// A wrong type (TypeError, or the host's own "A number was expected").
inline constexpr const char* kInvalidArgType = "ERR_INVALID_ARG_TYPE";
// A value out of range (RangeError).
inline constexpr const char* kOutOfRange = "ERR_OUT_OF_RANGE";
// An invalid value where the error's class is a plain Error.
inline constexpr const char* kInvalidArgValue = "ERR_INVALID_ARG_VALUE";
inline constexpr const char* kOutOfMemory = "ERR_OUT_OF_MEMORY";
// Node's code for an AbortError.
inline constexpr const char* kAborted = "ABORT_ERR";
inline constexpr const char* kDeviceUnknown = "ERR_AUDIO_DEVICE_UNKNOWN";
inline constexpr const char* kDeviceOpen = "ERR_AUDIO_DEVICE_OPEN";
inline constexpr const char* kStreamInterrupted = "ERR_AUDIO_STREAM_INTERRUPTED";
inline constexpr const char* kStreamStalled = "ERR_AUDIO_STREAM_STALLED";
inline constexpr const char* kRateUnsupported = "ERR_AUDIO_RATE_UNSUPPORTED";
inline constexpr const char* kChannelUnsupported = "ERR_AUDIO_CHANNEL_UNSUPPORTED";
inline constexpr const char* kApiUnknown = "ERR_AUDIO_API_UNKNOWN";
inline constexpr const char* kApiUnavailable = "ERR_AUDIO_API_UNAVAILABLE";
inline constexpr const char* kSweepTooShort = "ERR_SWEEP_TOO_SHORT";
// A failure nothing else names: a fault of the module, not of the caller.
inline constexpr const char* kInternal = "ERR_INTERNAL";

}  // namespace errc

// A failure the caller must be able to tell apart: `what()` is the German
// text, `code()` one of the constants above (static storage, never owned).
class CodedError : public std::runtime_error {
 public:
  CodedError(const char* code, const std::string& text) : std::runtime_error(text), code_(code) {}
  const char* code() const noexcept { return code_; }

 private:
  const char* code_;
};

// The code that an exception caught at the boundary carries: its own for a
// CodedError, ERR_OUT_OF_MEMORY for std::bad_alloc, ERR_INTERNAL otherwise.
inline const char* errorCodeOf(const std::exception& error) noexcept {
  if (const auto* coded = dynamic_cast<const CodedError*>(&error)) return coded->code();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return errc::kOutOfMemory;
  return errc::kInternal;
}

}  // namespace sorvanti
