// glibc's random() generator (TYPE_3: an additive lagged Fibonacci generator
// of degree 31, separation 3), written out so that every platform draws the
// sequence glibc's rand() gives: the stimuli's noise and phases are then the
// same samples on Windows (whose rand() stops at 32767) as on Linux.
#pragma once

#include <cstdint>

namespace sorvanti {

// Not thread-safe: one owner at a time (the process-wide sequence of the
// generators is locked around it, see signals.h).
class GlibcRandom {
 public:
  // The sequence of glibc's srand(seed); seed 0 gives seed 1's, as in glibc.
  explicit GlibcRandom(uint32_t seed);

  // The next value, 0 ... 2147483647.
  int32_t next();

 private:
  static constexpr int kDegree = 31;
  static constexpr int kSeparation = 3;
  uint32_t state_[kDegree];
  int front_ = kSeparation;  // glibc's fptr
  int rear_ = 0;             // glibc's rptr
};

}  // namespace sorvanti
