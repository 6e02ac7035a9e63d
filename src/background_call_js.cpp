// The asynchronous calls: a thread of their own, a thread-safe function back
// to the JavaScript thread for progress and the result, the caller's
// AbortSignal, and the environment's end, which stops every call it started.
//
// Why not the host's worker pool: Node waits for pool work when it exits or
// terminates a worker, and tells an addon nothing before that; a measurement
// of many repetitions would hold the host for minutes. A call's own thread is
// not waited for, and the environment's end (the process's 'exit' event, the
// environment's cleanup hook) reaches it through its stop token. The threads
// and the stop path in one picture: docs/concurrency.md.
#include "background_call_js.h"
#include "background_threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

namespace sorvanti {
namespace js {

namespace {

// How long the environment's end waits for its calls to stop: a capture
// stops and closes its stream in well under 100 ms, a wavelet map leaves
// within a piece of its work.
constexpr std::chrono::milliseconds kTeardownWait{700};

constexpr const char* kUnknownErrorText = "Unbekannter Fehler in der Berechnung.";

// The threads of one environment's calls that are still running.
struct RunningThreads {
  std::mutex mutex;
  std::condition_variable idle;
  int count = 0;

  void enter() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
  }
  void leave() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      --count;
    }
    idle.notify_all();
  }
  void waitIdle(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait_for(lock, bound, [this] { return count == 0; });
  }
};

struct EnvironmentCalls;

// One call in flight, shared by its thread, the thread-safe function and the
// environment's list. Fields marked JS are used on the JavaScript thread only.
struct CallInFlight {
  std::unique_ptr<BackgroundCall> call;
  napi_deferred deferred = nullptr;   // JS
  bool settled = false;               // JS
  napi_ref signal = nullptr;          // JS
  napi_ref listener = nullptr;        // JS: the abort listener
  napi_ref onProgress = nullptr;      // JS
  EnvironmentCalls* calls = nullptr;  // JS
  // JS: aborted while the work held the rejection back (a measurement's open
  // stream); the work's end rejects the promise.
  bool abortPending = false;

  // The outcome of Compute, written before the thread posts its end.
  bool failed = false;
  std::string errorText;
  const char* errorCode = errc::kInternal;

  // The thread-safe function dies with the environment at the latest; its
  // finaliser clears `tsfnAlive` under `tsfnMutex`, so the thread never uses
  // it afterwards.
  std::mutex tsfnMutex;
  napi_threadsafe_function tsfn = nullptr;
  bool tsfnAlive = false;
};

// Per environment: the calls in flight and the 'exit' listener that stops
// them. Created with the first call; deleted by the environment's cleanup hook.
struct EnvironmentCalls {
  napi_env env = nullptr;
  std::set<std::shared_ptr<CallInFlight>> active;
  std::shared_ptr<RunningThreads> threads = std::make_shared<RunningThreads>();
  napi_ref exitListener = nullptr;
  bool listening = false;
};

// ---- Messages through the thread-safe function -----------------------------

struct Message {
  bool done = false;
  BackgroundCall::ProgressBuilder build;
};

void post(CallInFlight& state, std::unique_ptr<Message> message) {
  std::lock_guard<std::mutex> lock(state.tsfnMutex);
  if (!state.tsfnAlive) return;
  if (napi_call_threadsafe_function(state.tsfn, message.get(), napi_tsfn_nonblocking) == napi_ok) {
    static_cast<void>(message.release());  // the queue owns it now
  }
}

void releaseFunction(CallInFlight& state) {
  std::lock_guard<std::mutex> lock(state.tsfnMutex);
  if (state.tsfnAlive) napi_release_threadsafe_function(state.tsfn, napi_tsfn_release);
}

void finaliseFunction(napi_env, void* context, void*) {
  auto* state = static_cast<std::shared_ptr<CallInFlight>*>(context);
  {
    std::lock_guard<std::mutex> lock((*state)->tsfnMutex);
    (*state)->tsfnAlive = false;
  }
  delete state;
}

// ---- The JavaScript side ----------------------------------------------------

Napi::Value property(Napi::Env env, Napi::Value object, const char* key) {
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, key, &value) != napi_ok) return Napi::Value();
  return Napi::Value(env, value);
}

// Calls object[method](args...), leaving no exception behind: a host whose
// process object cannot take the listener still gets its call.
void callMethod(Napi::Env env, Napi::Value object, const char* method,
                const std::initializer_list<napi_value>& args) {
  Napi::Value function = property(env, object, method);
  if (!function.IsEmpty() && function.IsFunction())
    function.As<Napi::Function>().Call(object, args);
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
}

void deleteReference(napi_env env, napi_ref& ref) {
  if (ref != nullptr) napi_delete_reference(env, ref);
  ref = nullptr;
}

Napi::Value referenced(Napi::Env env, napi_ref ref) {
  napi_value value = nullptr;
  if (ref == nullptr || napi_get_reference_value(env, ref, &value) != napi_ok) return Napi::Value();
  return Napi::Value(env, value);
}

// A value that failed to come leaves no exception: these reads are the
// module's own, not the caller's.
Napi::Value cleared(Napi::Env env, Napi::Value value) {
  if (!env.IsExceptionPending()) return value;
  env.GetAndClearPendingException();
  return Napi::Value();
}

bool usable(Napi::Env env, const Napi::Value& value) {
  return !env.IsExceptionPending() && !value.IsEmpty();
}

// The getter of AbortSignal.prototype's own property `key`, or empty. Called
// on a value it throws unless the value is a real AbortSignal: the brand check
// that instanceof is not (an object made from the prototype passes that).
Napi::Function signalGetter(Napi::Env env, const char* key) {
  Napi::Value getter;
  Napi::Value type = property(env, env.Global(), "AbortSignal");
  Napi::Value object = property(env, env.Global(), "Object");
  if (usable(env, type) && usable(env, object) && type.IsFunction() && object.IsObject()) {
    Napi::Value prototype = property(env, type, "prototype");
    Napi::Value describe = property(env, object, "getOwnPropertyDescriptor");
    if (usable(env, prototype) && usable(env, describe) && describe.IsFunction()) {
      Napi::Value descriptor =
          describe.As<Napi::Function>().Call(object, {prototype, Napi::String::New(env, key)});
      if (usable(env, descriptor) && descriptor.IsObject())
        getter = property(env, descriptor, "get");
    }
  }
  getter = cleared(env, getter);
  return !getter.IsEmpty() && getter.IsFunction() ? getter.As<Napi::Function>() : Napi::Function();
}

// signal.aborted or signal.reason as AbortSignal.prototype's getter reads it
// (an own property of the object cannot stand in for it); empty, with no
// exception left, when signal is not a real AbortSignal.
Napi::Value readSignal(Napi::Env env, Napi::Value signal, const char* key) {
  if (signal.IsEmpty()) return {};
  Napi::Function getter = signalGetter(env, key);
  if (getter.IsEmpty()) return {};
  return cleared(env, getter.Call(signal, {}));
}

// events.addAbortListener, through which Node's own APIs listen: a listener it
// adds runs even when an earlier one calls stopImmediatePropagation(). An
// addon reaches it through process.getBuiltinModule (Node 20.16 and 22.3 on);
// empty on older hosts, which get an ordinary listener instead.
Napi::Function nodeAddAbortListener(Napi::Env env) {
  Napi::Value add;
  Napi::Value process = property(env, env.Global(), "process");
  if (usable(env, process) && process.IsObject()) {
    Napi::Value getBuiltin = property(env, process, "getBuiltinModule");
    if (usable(env, getBuiltin) && getBuiltin.IsFunction()) {
      Napi::Value events =
          getBuiltin.As<Napi::Function>().Call(process, {Napi::String::New(env, "node:events")});
      if (usable(env, events) && events.IsObject()) add = property(env, events, "addAbortListener");
    }
  }
  add = cleared(env, add);
  return !add.IsEmpty() && add.IsFunction() ? add.As<Napi::Function>() : Napi::Function();
}

Napi::Value onProcessExit(const Napi::CallbackInfo& info);

void listenForExit(EnvironmentCalls& calls, bool on) {
  Napi::Env env(calls.env);
  if (calls.listening == on) return;
  Napi::HandleScope scope(env);
  Napi::Value process = property(env, env.Global(), "process");
  if (env.IsExceptionPending()) env.GetAndClearPendingException();
  if (process.IsEmpty() || !process.IsObject()) return;
  if (calls.exitListener == nullptr) {
    Napi::Function listener = Napi::Function::New(env, onProcessExit, "", &calls);
    if (listener.IsEmpty() ||
        napi_create_reference(env, listener, 1, &calls.exitListener) != napi_ok) {
      if (env.IsExceptionPending()) env.GetAndClearPendingException();
      return;
    }
  }
  callMethod(env, process, on ? "on" : "removeListener",
             {Napi::String::New(env, "exit"), referenced(env, calls.exitListener)});
  calls.listening = on;
}

// Takes a settled call off the environment's list and drops what it holds of
// JavaScript.
void forget(Napi::Env env, const std::shared_ptr<CallInFlight>& state) {
  Napi::HandleScope scope(env);
  if (state->listener != nullptr) {
    callMethod(env, referenced(env, state->signal), "removeEventListener",
               {Napi::String::New(env, "abort"), referenced(env, state->listener)});
  }
  deleteReference(env, state->listener);
  deleteReference(env, state->signal);
  deleteReference(env, state->onProgress);
  if (EnvironmentCalls* calls = state->calls) {
    calls->active.erase(state);
    if (calls->active.empty()) listenForExit(*calls, false);
  }
}

void settle(Napi::Env env, CallInFlight& state, bool resolve, Napi::Value value) {
  state.settled = true;
  if (resolve) {
    napi_resolve_deferred(env, state.deferred, value);
  } else {
    napi_reject_deferred(env, state.deferred, value);
  }
}


void finish(Napi::Env env, const std::shared_ptr<CallInFlight>& state) {
  Napi::HandleScope scope(env);
  if (!state->settled) {
    if (state->abortPending) {
      settle(env, *state, false,
             makeAbortError(env, state->call->abortedText(),
                            readSignal(env, referenced(env, state->signal), "reason")));
    } else if (state->failed) {
      settle(env, *state, false, makeError(env, state->errorText, state->errorCode));
    } else {
      Napi::Value result;
      try {
        result = state->call->BuildResult(env);
      } catch (const std::exception& error) {  // std::bad_alloc included
        throwFailure(env, error);
      }
      if (env.IsExceptionPending()) {
        // A result that could not be built rejects the promise instead of
        // leaving an exception on a callback that has no JavaScript caller.
        settle(env, *state, false, env.GetAndClearPendingException().Value());
      } else {
        settle(env, *state, true, result);
      }
    }
  }
  state->call.reset();
  forget(env, state);
}

void deliverProgress(Napi::Env env, CallInFlight& state,
                     const BackgroundCall::ProgressBuilder& build) {
  // After an abort nothing more is reported, though the rejection may wait.
  if (state.settled || state.abortPending || state.onProgress == nullptr) return;
  Napi::HandleScope scope(env);
  Napi::Value report = build(env);
  Napi::Value callback = referenced(env, state.onProgress);
  if (!env.IsExceptionPending() && !report.IsEmpty() && !callback.IsEmpty()) {
    callback.As<Napi::Function>().Call(env.Undefined(), {report});
  }
  if (env.IsExceptionPending()) {
    // The callback's own exception goes to the host as an uncaught one would;
    // the call goes on.
    napi_fatal_exception(env, env.GetAndClearPendingException().Value());
  }
}

void dispatch(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Message> message(static_cast<Message*>(data));
  if (env == nullptr) return;  // the environment is going away
  const std::shared_ptr<CallInFlight>& state =
      *static_cast<std::shared_ptr<CallInFlight>*>(context);
  if (message->done) {
    finish(Napi::Env(env), state);
  } else {
    deliverProgress(Napi::Env(env), *state, message->build);
  }
}

Napi::Value onAbort(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto* weak = static_cast<std::weak_ptr<CallInFlight>*>(info.Data());
  std::shared_ptr<CallInFlight> state = weak->lock();
  if (state == nullptr || state->settled || state->abortPending) return env.Undefined();
  StopToken& token = state->call->stopToken();
  token.request(StopReason::aborted);
  if (token.rejectionHeld()) {
    // The work releases what it holds (a capture stops within a poll, its
    // stream is then stopped and closed) and its end rejects the promise.
    state->abortPending = true;
    return env.Undefined();
  }
  // Rejected at once: the work leaves at its next check.
  settle(env, *state, false,
         makeAbortError(env, state->call->abortedText(),
                        readSignal(env, referenced(env, state->signal), "reason")));
  forget(env, state);
  return env.Undefined();
}

// Stops every call of the environment; the promises are never settled.
void stopAll(EnvironmentCalls& calls) {
  for (const std::shared_ptr<CallInFlight>& state : calls.active) {
    state->settled = true;
    state->calls = nullptr;
    if (state->call != nullptr) state->call->stopToken().request(StopReason::teardown);
  }
  calls.active.clear();
  calls.threads->waitIdle(kTeardownWait);
}

Napi::Value onProcessExit(const Napi::CallbackInfo& info) {
  stopAll(*static_cast<EnvironmentCalls*>(info.Data()));
  return info.Env().Undefined();
}

void onEnvironmentCleanup(void* data) {
  auto* calls = static_cast<EnvironmentCalls*>(data);
  stopAll(*calls);
  delete calls;
}

EnvironmentCalls* environmentCalls(Napi::Env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) == napi_ok && data != nullptr) {
    return static_cast<EnvironmentCalls*>(data);
  }
  auto calls = std::make_unique<EnvironmentCalls>();
  calls->env = env;
  if (napi_add_env_cleanup_hook(env, onEnvironmentCleanup, calls.get()) != napi_ok) return nullptr;
  napi_set_instance_data(env, calls.get(), nullptr, nullptr);
  return calls.release();
}

// ---- The call's thread ------------------------------------------------------

void run(const std::shared_ptr<CallInFlight>& state) {
  try {
    state->call->Compute();
  } catch (const Stopped&) {
    // Settled already (aborted) or never to be settled (the environment's end).
  } catch (const std::exception& error) {  // std::bad_alloc included
    state->failed = true;
    state->errorText = failureText(error);
    state->errorCode = errorCodeOf(error);
  } catch (...) {
    state->failed = true;
    state->errorText = kUnknownErrorText;
  }
  auto done = std::make_unique<Message>();
  done->done = true;
  post(*state, std::move(done));
  releaseFunction(*state);
}

bool createFunction(Napi::Env env, const std::shared_ptr<CallInFlight>& state) {
  auto* context = new std::shared_ptr<CallInFlight>(state);
  napi_value name = Napi::String::New(env, "sorvanti");
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, context, finaliseFunction,
                                      context, dispatch, &state->tsfn) != napi_ok) {
    delete context;
    return false;
  }
  // The finaliser owns the context from here on.
  std::lock_guard<std::mutex> lock(state->tsfnMutex);
  state->tsfnAlive = true;
  return true;
}

bool listenForAbort(Napi::Env env, const std::shared_ptr<CallInFlight>& state,
                    Napi::Object signal) {
  auto* weak = new std::weak_ptr<CallInFlight>(state);
  Napi::Function listener = Napi::Function::New(env, onAbort, "", weak);
  if (listener.IsEmpty() || napi_add_finalizer(
                                env, listener, weak,
                                [](napi_env, void* data, void*) {
                                  delete static_cast<std::weak_ptr<CallInFlight>*>(data);
                                },
                                nullptr, nullptr) != napi_ok) {
    delete weak;
    return false;
  }
  if (napi_create_reference(env, signal, 1, &state->signal) != napi_ok ||
      napi_create_reference(env, listener, 1, &state->listener) != napi_ok) {
    return false;
  }
  Napi::Function resistant = nodeAddAbortListener(env);
  if (!resistant.IsEmpty()) {
    // Its result only removes the listener, which forget() does as for any.
    resistant.Call({signal, listener});
    return !env.IsExceptionPending();
  }
  Napi::Object once = Napi::Object::New(env);
  once.Set("once", true);
  Napi::Value add = property(env, signal, "addEventListener");
  if (add.IsEmpty() || !add.IsFunction()) return false;
  add.As<Napi::Function>().Call(signal, {Napi::String::New(env, "abort"), listener, once});
  return !env.IsExceptionPending();
}

}  // namespace

CallOptions readCallOptions(const Napi::CallbackInfo& info, size_t index) {
  Napi::Env env = info.Env();
  CallOptions options;
  if (index >= info.Length() || !info[index].IsObject()) return options;
  Napi::Value object = info[index];
  Napi::Value signal = property(env, object, "signal");
  if (env.IsExceptionPending()) return options;
  if (!signal.IsUndefined()) {
    const bool isSignal = signal.IsObject() && !readSignal(env, signal, "aborted").IsEmpty();
    if (!isSignal) {
      throwTypeError(env, "options.signal muss ein AbortSignal sein");
      return options;
    }
    options.signal = signal.As<Napi::Object>();
  }
  Napi::Value onProgress = property(env, object, "onProgress");
  if (env.IsExceptionPending()) return options;
  if (!onProgress.IsUndefined()) {
    if (!onProgress.IsFunction()) {
      throwTypeError(env, "options.onProgress muss eine Funktion sein");
      return options;
    }
    options.onProgress = onProgress.As<Napi::Function>();
  }
  return options;
}

Napi::Value makeAbortError(Napi::Env env, const char* message, Napi::Value reason) {
  Napi::Error error = Napi::Error::New(env, message);
  Napi::Object object = error.Value();
  object.Set("name", "AbortError");
  object.Set("code", errc::kAborted);
  object.Set("cause", reason.IsEmpty() ? env.Undefined() : reason);
  return object;
}

Napi::Value start(Napi::Env env, std::unique_ptr<BackgroundCall> call, const CallOptions& options) {
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    throwLastError(env);
    return env.Undefined();
  }
  auto reject = [&](Napi::Value error) {
    napi_reject_deferred(env, deferred, error);
    return Napi::Value(env, promise);
  };
  if (!options.signal.IsEmpty()) {
    Napi::Value aborted = readSignal(env, options.signal, "aborted");
    if (!aborted.IsEmpty() && aborted.ToBoolean().Value()) {
      return reject(
          makeAbortError(env, call->abortedText(), readSignal(env, options.signal, "reason")));
    }
  }

  EnvironmentCalls* calls = environmentCalls(env);
  auto state = std::make_shared<CallInFlight>();
  state->call = std::move(call);
  state->deferred = deferred;
  if (calls == nullptr || !createFunction(env, state))
    return reject(makeError(env, kOutOfMemoryText, errc::kOutOfMemory));
  if (!options.onProgress.IsEmpty()) {
    napi_create_reference(env, options.onProgress, 1, &state->onProgress);
    CallInFlight* raw = state.get();  // the state owns the call, so it outlives it
    state->call->progress_ = [raw](BackgroundCall::ProgressBuilder build) {
      auto message = std::make_unique<Message>();
      message->build = std::move(build);
      post(*raw, std::move(message));
    };
  }
  state->calls = calls;
  calls->active.insert(state);
  listenForExit(*calls, true);
  if (!options.signal.IsEmpty() && !listenForAbort(env, state, options.signal)) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
  }

  std::shared_ptr<RunningThreads> threads = calls->threads;
  threads->enter();
  try {
    BackgroundThreads::run([state, threads] {
      run(state);
      threads->leave();
    });
  } catch (const std::exception&) {  // no thread (system_error) or no memory for the job
    threads->leave();
    releaseFunction(*state);
    settle(env, *state, false, makeError(env, kOutOfMemoryText, errc::kOutOfMemory));
    forget(env, state);
  }
  return Napi::Value(env, promise);
}

}  // namespace js
}  // namespace sorvanti
