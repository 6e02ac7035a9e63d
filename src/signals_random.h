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
// a seed, the process's rand() sequence, which the module never seeds (so
// every unseeded stimulus of the process advances the one shared sequence).
class RandomSource {
 public:
  RandomSource() = default;
  explicit RandomSource(uint32_t seed) : own_(std::in_place, seed) {}
  // Uniform in 0 ... 2147483647.
  int32_t next();

 private:
  std::optional<GlibcRandom> own_;
};

}  // namespace sorvanti
