// Work space of the spectral routines and the FIR design: 64-byte aligned
// blocks that go back to a small process-wide cache when released, so that
// calls of the same size in a row (the microphone and reference channels of a
// measurement, designs while a user edits a curve) find their spectra's
// memory already mapped instead of faulting in fresh pages every time.
//
// Bounds: blocks up to kMaxCachedBlockBytes are kept, at most
// kMaxCachedBytes in all; a block idle for kIdleRelease is freed by a job on
// the background threads (background_threads.h) that runs only while the
// cache holds something or did so within the last kIdleRelease. Blocks above
// the bounds are freed at once.
// Thread-safe; not part of the API.
#pragma once

#include <chrono>
#include <cstddef>

namespace sorvanti::detail {

inline constexpr std::size_t kMaxCachedBlockBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxCachedBytes = std::size_t{64} << 20;
inline constexpr std::chrono::milliseconds kIdleRelease{1000};

// A block of at least `bytes` bytes, 64-byte aligned, from the cache or
// newly allocated; its contents are unspecified. Throws std::bad_alloc when
// it cannot be had. The destructor hands it back.
class Workspace {
 public:
  explicit Workspace(std::size_t bytes);
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  template <typename T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  void* data_;
  std::size_t bytes_;
};

// Bytes the cache holds idle at this moment (for tests and benchmarks).
std::size_t cachedWorkspaceBytes();

}  // namespace sorvanti::detail
