// How a long call is told to stop before its end: the caller's AbortSignal,
// or the JavaScript environment that started it going away. The work polls
// the token between steps; a sleep on it ends as soon as a stop is asked for.
// The whole stop path: docs/concurrency.md.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace sorvanti {

enum class StopReason : int {
  none = 0,
  aborted = 1,   // the caller's AbortSignal fired: the promise rejects with an AbortError
  teardown = 2,  // the environment is going away: the promise is never settled
};

class StopToken {
 public:
  // The first reason asked for stays; later requests change nothing.
  void request(StopReason reason) {
    int expected = static_cast<int>(StopReason::none);
    if (reason == StopReason::none) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reason_.compare_exchange_strong(expected, static_cast<int>(reason));
    }
    wake_.notify_all();
  }

  bool requested() const { return reason_.load(std::memory_order_acquire) != 0; }
  StopReason reason() const {
    return static_cast<StopReason>(reason_.load(std::memory_order_acquire));
  }

  // Held by the work while it has what must be released before the caller
  // hears of an abort (a measurement's open stream): the rejection then waits
  // for the work to end instead of coming at once. holdRejection returns
  // false, holding nothing, when a stop was asked for already. Sequentially
  // consistent with request(): either the work sees the stop or the binding
  // sees the hold.
  bool holdRejection() {
    held_.store(true);
    if (reason_.load() == 0) return true;
    held_.store(false);
    return false;
  }
  void releaseRejection() { held_.store(false); }
  bool rejectionHeld() const { return held_.load(); }

  // Sleeps for `duration` or until a stop is asked for; true when stopped.
  bool sleepFor(std::chrono::microseconds duration) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, duration, [this] { return requested(); });
  }

 private:
  std::atomic<int> reason_{0};
  std::atomic<bool> held_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
};

// Thrown by work that noticed a stop request; the binding turns it into an
// AbortError or drops the result.
struct Stopped : std::exception {
  const char* what() const noexcept override { return "stopped"; }
};

// Throws Stopped when token is set and a stop was asked for.
inline void throwIfStopped(const StopToken* token) {
  if (token != nullptr && token->requested()) throw Stopped();
}

}  // namespace sorvanti
