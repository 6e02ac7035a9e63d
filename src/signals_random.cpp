#include "signals_random.h"

namespace sorvanti {

namespace {

// Never destroyed, so a stimulus made while the process exits still finds it.
struct SharedSequence {
  std::recursive_mutex mutex;
  GlibcRandom random{1};
};

SharedSequence& sharedSequence() {
  static SharedSequence* sequence = new SharedSequence;
  return *sequence;
}

}  // namespace

GlibcRandom::GlibcRandom(uint32_t seed) {
  // glibc fills the state with the Park–Miller sequence (16807 x mod 2^31 - 1)
  // from the seed taken as a signed word, computed by Schrage's method so that
  // nothing overflows 32 bits; then it discards ten rounds of the state.
  int32_t word = static_cast<int32_t>(seed == 0 ? 1 : seed);
  state_[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < kDegree; ++i) {
    const int32_t hi = word / 127773;
    const int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state_[i] = static_cast<uint32_t>(word);
  }
  for (int i = 0; i < 10 * kDegree; ++i) next();
}

int32_t GlibcRandom::next() {
  state_[front_] += state_[rear_];  // modulo 2^32
  const uint32_t value = state_[front_];
  front_ = front_ + 1 == kDegree ? 0 : front_ + 1;
  rear_ = rear_ + 1 == kDegree ? 0 : rear_ + 1;
  // glibc drops the least random bit.
  return static_cast<int32_t>(value >> 1);
}

int32_t RandomSource::next() {
  if (own_) return own_->next();
  if (!shared_.owns_lock())
    shared_ = std::unique_lock<std::recursive_mutex>(sharedSequence().mutex);
  return sharedSequence().random.next();
}

void seedSharedRandom(uint32_t seed) {
  SharedSequence& sequence = sharedSequence();
  std::lock_guard<std::recursive_mutex> lock(sequence.mutex);
  sequence.random = GlibcRandom(seed);
}

int32_t nextSharedRandom() { return RandomSource().next(); }

}  // namespace sorvanti
