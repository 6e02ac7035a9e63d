// RtAudio 6.0.1 declares its classes globally; later releases put them in
// rt::audio. Declaring the namespace and pulling it in lets the same code
// compile against both.
#pragma once

#include <RtAudio.h>

#include <chrono>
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
// this one process-wide lock. Callers wait for it at most kBackendLockWait, so
// a close that hangs in the backend cannot hang the next call.
inline std::timed_mutex& backendLock() {
  static std::timed_mutex lock;
  return lock;
}
inline constexpr std::chrono::seconds kBackendLockWait{10};

}  // namespace sorvanti
