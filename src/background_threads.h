// Threads for work that outlives the call that starts it (a long call, a
// stream's open or close). They are kept for reuse while work keeps coming:
// a fresh thread per job would make the C library's allocator take a new
// arena whenever the last one is still winding down, and keep their freed
// memory; reused threads keep the process's resident size flat. Every job
// they run, and how each is stopped: docs/concurrency.md.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sorvanti {

class BackgroundThreads {
 public:
  // Runs job on an idle thread, or on a new one. Throws std::system_error
  // when no thread can be started and std::bad_alloc when the job cannot be
  // queued; job must not throw.
  static void run(std::function<void()> job) {
    State& state = instance();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.jobs.push_back(std::move(job));
    if (state.waiting >= static_cast<int>(state.jobs.size())) {
      lock.unlock();
      state.wake.notify_one();
      return;
    }
    try {
      std::thread(work).detach();
    } catch (...) {
      state.jobs.pop_back();
      throw;
    }
  }

 private:
  // A thread without work for this long ends.
  static constexpr std::chrono::seconds kIdleLifetime{10};

  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    int waiting = 0;  // threads waiting for work
  };

  // Never destroyed: idle threads wait on it while the process exits.
  static State& instance() {
    static State* state = new State;
    return *state;
  }

  static void work() {
    State& state = instance();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      while (!state.jobs.empty()) {
        std::function<void()> job = std::move(state.jobs.front());
        state.jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
      }
      ++state.waiting;
      const bool woken =
          state.wake.wait_for(lock, kIdleLifetime, [&state] { return !state.jobs.empty(); });
      --state.waiting;
      if (!woken) return;
    }
  }
};

}  // namespace sorvanti
