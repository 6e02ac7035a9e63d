#include "signals_random.h"

namespace sorvanti {

GlibcRandom::GlibcRandom(uint32_t seed) {
  if (seed == 0) seed = 1;
  // Park and Miller's minimal standard generator (16807 mod 2^31 - 1) by
  // Schrage's method, on the seed taken as a signed 32-bit word, as glibc does.
  int32_t word = static_cast<int32_t>(seed);
  state_[0] = seed;
  for (int i = 1; i < kDegree; ++i) {
    const int64_t hi = word / 127773;
    const int64_t lo = word % 127773;
    int64_t next = 16807 * lo - 2836 * hi;
    if (next < 0) next += 2147483647;
    word = static_cast<int32_t>(next);
    state_[i] = static_cast<uint32_t>(word);
  }
  // glibc discards the first ten rounds of the table.
  for (int i = 0; i < 10 * kDegree; ++i) next();
}

int32_t GlibcRandom::next() {
  // Unsigned addition: the wrap-around glibc relies on, without overflow.
  const uint32_t value = state_[front_] += state_[rear_];
  if (++front_ == kDegree) front_ = 0;
  if (++rear_ == kDegree) rear_ = 0;
  return static_cast<int32_t>(value >> 1);
}

}  // namespace sorvanti
