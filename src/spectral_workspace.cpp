#include "spectral_workspace.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "background_threads.h"

namespace sorvanti::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::align_val_t kAlignment{64};
constexpr std::size_t kSlots = 16;

struct Block {
  void* data = nullptr;
  std::size_t bytes = 0;
  Clock::time_point idleSince;
};

// Created on first use and never destroyed: the releasing thread may still be
// waiting on it while the process exits.
struct Cache {
  std::mutex mutex;
  std::condition_variable changed;
  std::array<Block, kSlots> idle;
  std::size_t count = 0;
  std::size_t idleBytes = 0;
  bool releaserRunning = false;
};

Cache& cache() {
  static Cache* const instance = new Cache;
  return *instance;
}

void freeBlock(void* data) { ::operator delete(data, kAlignment); }

void removeSlot(Cache& c, std::size_t slot) {
  c.idleBytes -= c.idle[slot].bytes;
  c.idle[slot] = c.idle[--c.count];
}

// The releaser, a job on the background threads: frees what has been idle for
// kIdleRelease and sleeps until the next block would be. With nothing cached it stays another
// kIdleRelease for blocks handed back soon (the second channel of a
// measurement takes and returns the first one's), then ends.
void releaseIdleBlocks() {
  Cache& c = cache();
  std::unique_lock<std::mutex> lock(c.mutex);
  for (;;) {
    if (c.count == 0) {
      if (!c.changed.wait_for(lock, kIdleRelease, [&c] { return c.count > 0; })) break;
      continue;
    }
    const Clock::time_point now = Clock::now();
    std::array<void*, kSlots> expired{};
    std::size_t expiredCount = 0;
    Clock::time_point nextExpiry = Clock::time_point::max();
    for (std::size_t slot = 0; slot < c.count;) {
      if (now - c.idle[slot].idleSince >= kIdleRelease) {
        expired[expiredCount++] = c.idle[slot].data;
        removeSlot(c, slot);
      } else {
        nextExpiry = std::min(nextExpiry, c.idle[slot].idleSince + kIdleRelease);
        ++slot;
      }
    }
    lock.unlock();
    for (std::size_t i = 0; i < expiredCount; ++i) freeBlock(expired[i]);
    lock.lock();
    if (c.count > 0 && nextExpiry != Clock::time_point::max())
      c.changed.wait_until(lock, nextExpiry);
  }
  c.releaserRunning = false;
}

// Takes the smallest idle block of bytes ... 2 x bytes and sets bytes to its
// size, or returns null.
void* takeIdle(std::size_t& bytes) {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  std::size_t best = kSlots;
  for (std::size_t slot = 0; slot < c.count; ++slot) {
    const std::size_t size = c.idle[slot].bytes;
    if (size >= bytes && size / 2 <= bytes && (best == kSlots || size < c.idle[best].bytes)) {
      best = slot;
    }
  }
  if (best == kSlots) return nullptr;
  void* data = c.idle[best].data;
  bytes = c.idle[best].bytes;
  removeSlot(c, best);
  return data;
}

// Keeps a released block if the bounds allow and a releasing thread runs;
// returns false when the caller must free it.
bool keepIdle(void* data, std::size_t bytes) noexcept {
  if (bytes > kMaxCachedBlockBytes) return false;
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.count == kSlots || c.idleBytes + bytes > kMaxCachedBytes) return false;
  if (!c.releaserRunning) {
    try {
      BackgroundThreads::run(releaseIdleBlocks);
    } catch (const std::exception&) {
      return false;  // no thread to release it later: do not keep it
    }
    c.releaserRunning = true;
  }
  c.idle[c.count++] = Block{data, bytes, Clock::now()};
  c.idleBytes += bytes;
  c.changed.notify_one();
  return true;
}

}  // namespace

Workspace::Workspace(std::size_t bytes) : data_(nullptr), bytes_(bytes == 0 ? 1 : bytes) {
  data_ = takeIdle(bytes_);
  if (data_ == nullptr) data_ = ::operator new(bytes_, kAlignment);
}

Workspace::~Workspace() {
  if (!keepIdle(data_, bytes_)) freeBlock(data_);
}

std::size_t cachedWorkspaceBytes() {
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.idleBytes;
}

}  // namespace sorvanti::detail
