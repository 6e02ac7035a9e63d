// RtAudio 6.0.1 declares its classes globally; later releases put them in
// rt::audio. Declaring the namespace and pulling it in lets the same code
// compile against both.
#pragma once

#include <RtAudio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rt {
namespace audio {}
}  // namespace rt

namespace sorvanti {
using namespace rt::audio;

// libjack can deadlock when one thread of a process opens a client while
// another closes one (seen: a measurement's close outlasting its bound while
// the next measurement's open started; both hung for good). Every RtAudio step
// that opens or closes a backend client (construction, which probes;
// openStream; closeStream; destruction of an object with a stream) runs under
// this one process-wide lock. Callers wait for it at most a bound, so a step
// that hangs in the backend cannot hang the next call; and once a caller has
// given up on the step in progress (a stalled server), every later caller
// gives up at once until that step returns, instead of waiting out its bound.
// Who takes it, on which thread: docs/concurrency.md.
class BackendLock {
 public:
  // Takes the lock, waiting at most `wait`; false when it cannot be had in
  // time or its holder has been given up on.
  bool acquire(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!released_.wait_for(lock, wait, [this] { return !held_ || stuck_; }) || stuck_) {
      return false;
    }
    held_ = true;
    return true;
  }

  // For the threads that close what was opened: they wait as long as it takes.
  void acquireForClose() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    held_ = true;
  }

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
      stuck_ = false;
    }
    released_.notify_all();
  }

  // Called by a caller that stopped waiting for the step under way.
  void markStuck() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (held_) stuck_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool stuck_ = false;
};

// Never destroyed: threads left to a stalled backend may still use it while
// the process exits.
inline BackendLock& backendLock() {
  static BackendLock* lock = new BackendLock;
  return *lock;
}
inline constexpr std::chrono::milliseconds kBackendLockWait{10000};

}  // namespace sorvanti
