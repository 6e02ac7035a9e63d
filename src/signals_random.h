// The random values the noise stimuli and the multitone's phases draw from.
//
// GlibcRandom is the additive-feedback generator behind glibc's random() and
// rand() (TYPE_3: 31 words of state, lags 3 and 31), written out here so
// that a seeded stimulus is the same sample for sample on every platform and
// in every process: GlibcRandom(s) yields exactly the values of glibc's
// srand(s) followed by rand() calls. It keeps its state to itself and never
// touches the C library's generator.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace sorvanti {

class GlibcRandom {
 public:
  // Seed 0 is taken as 1, as glibc does.
  explicit GlibcRandom(uint32_t seed);
  // The next value, uniform in 0 ... 2147483647.
  int32_t next();

 private:
  static constexpr int kDegree = 31;     // words of state
  static constexpr int kSeparation = 3;  // the shorter lag
  uint32_t state_[kDegree];
  int front_ = kSeparation;  // state_[front_] += state_[rear_] gives the next value
  int rear_ = 0;
};

// Where one stimulus draws from: a seeded GlibcRandom of its own, or, without
// a seed, the module's process-wide sequence: GlibcRandom(1), glibc's
// unseeded rand() sequence, on every platform (Windows' rand() stops at
// 32767), never reseeded by the module. Every unseeded stimulus of the
// process advances that one sequence. An unseeded source holds it from its
// first draw until it is destroyed, so a stimulus made while another thread
// makes one takes an unbroken run of values; the lock is recursive, so one
// thread may have several unseeded sources at once.
class RandomSource {
 public:
  RandomSource() = default;
  explicit RandomSource(uint32_t seed) : own_(std::in_place, seed) {}
  // Uniform in 0 ... 2147483647.
  int32_t next();

 private:
  std::optional<GlibcRandom> own_;
  std::unique_lock<std::recursive_mutex> shared_;
};

// The process-wide sequence of the unseeded sources: restart it as
// GlibcRandom(seed) (what the tests use for repeatable stimuli), and take its
// next value. Both wait while another thread's unseeded source holds it.
void seedSharedRandom(uint32_t seed);
int32_t nextSharedRandom();

}  // namespace sorvanti
