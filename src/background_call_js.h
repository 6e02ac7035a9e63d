// The two long calls' machinery (startSweep, computeWavelet): each runs on a
// background thread of its own and settles its promise through a thread-safe
// function; the caller's AbortSignal and the end of the environment stop it.
// The threads and the stop path: docs/concurrency.md.
#pragma once

#include "Sorvanti.h"
#include "stop_token.h"

#include <functional>
#include <memory>

namespace sorvanti::js {

// The options of the two long calls, from their optional trailing object.
struct CallOptions {
  Napi::Object signal;        // an AbortSignal, or empty
  Napi::Function onProgress;  // or empty
};

// Reads the options object at `index`, used only when it is an object:
// "signal" must be an AbortSignal and "onProgress" a function when present
// (undefined counts as absent); anything else throws a TypeError
// ("options.signal muss ein AbortSignal sein", "options.onProgress muss eine
// Funktion sein"). A failed read leaves a pending exception.
CallOptions readCallOptions(const Napi::CallbackInfo& info, size_t index);

// Base of the asynchronous calls. Compute runs on a thread of its own, not
// the host's worker pool, so that the call can be stopped: by the caller's
// AbortSignal (the promise rejects at once with an AbortError carrying
// abortedText) or by the end of the environment that started it (process
// exit, worker termination: the work is stopped, the promise is never
// settled). Compute must not touch JavaScript; it reports failure by
// throwing a standard exception, whose text rejects the promise, and polls
// stopToken() between steps (throwing Stopped). BuildResult runs on the
// JavaScript thread after a successful Compute.
class BackgroundCall {
 public:
  explicit BackgroundCall(const char* abortedText) : abortedText_(abortedText) {}
  virtual ~BackgroundCall() = default;
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  virtual void Compute() = 0;
  virtual Napi::Value BuildResult(Napi::Env env) = 0;

  const char* abortedText() const { return abortedText_; }
  const StopToken& stopToken() const { return stop_; }
  StopToken& stopToken() { return stop_; }
  bool reportsProgress() const { return progress_ != nullptr; }

  // From Compute: queues a progress report; `build` makes its object on the
  // JavaScript thread, which passes it to onProgress unless the promise has
  // settled meanwhile.
  using ProgressBuilder = std::function<Napi::Value(Napi::Env)>;
  void postProgress(ProgressBuilder build) {
    if (progress_ != nullptr) progress_(std::move(build));
  }

 private:
  friend Napi::Value start(Napi::Env, std::unique_ptr<BackgroundCall>, const CallOptions&);
  const char* abortedText_;
  StopToken stop_;
  std::function<void(ProgressBuilder)> progress_;
};

// Starts the call with its options and returns its promise: rejected at once,
// with nothing started, when the signal has already been aborted.
Napi::Value start(Napi::Env env, std::unique_ptr<BackgroundCall> call, const CallOptions& options);

// The AbortError of an aborted call: an Error with `message`, name
// "AbortError", code "ABORT_ERR" and cause the signal's reason.
Napi::Value makeAbortError(Napi::Env env, const char* message, Napi::Value reason);

}  // namespace sorvanti::js
