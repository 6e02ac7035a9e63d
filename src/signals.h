// Test-signal generators and the fade/normalise step applied to stimuli.
//
// Every generator replaces the contents of `samples` with exactly
// sampleCount(durationSec, sampleRate) freshly generated samples (double, mono)
// and returns nothing. They validate nothing and report no errors; a product
// below one sample gives an empty vector. Allocation failure propagates as
// std::bad_alloc.
//
// Randomness: the noise generators and the multitone phases draw from a
// RandomSource (signals_random.h): the forms without one draw from the
// module's process-wide sequence, glibc's unseeded rand() sequence on every
// platform, which the module never reseeds. A uniform
// value in [-1, 1] is (r / 2147483647.0) * 2 - 1 for one draw r. The order and
// number of draws is part of the contract (one per noise sample; 32 per
// multitone call, even for an empty signal), so a seeded source gives
// repeatable signals. Apart from the source the functions are reentrant.
//
// The measurement pipeline calls these same functions at the measurement's
// rate (48000 Hz unless the caller chose another).
#pragma once

#include <cstdint>
#include <vector>

#include "signals_random.h"

namespace sorvanti {

// durationSec * sampleRate (in double) truncated toward zero. Products below 1,
// negative and NaN durations give 0. Throws std::runtime_error
// ("sampleCount: overflow") when the product reaches 2^32, which an unsigned
// 32-bit count cannot hold (about 24.8 hours at 48000 Hz).
uint32_t sampleCount(double durationSec, uint32_t sampleRate);

// Exponential sine sweep from 10 Hz to sweepEndHz(sampleRate) over
// durationSec seconds (21600 Hz at 48000 Hz). Peak 0.707, with its own
// quarter-sine fades of trunc(0.05 * sampleRate) samples: sample 0 is 0 and the
// last sample is 0.707 * sin((pi/2) / fade) times the carrier. Not normalised.
void generateLogSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate);

// The same sweep from startHz to endHz (0 < startHz, both finite; the
// instantaneous frequency is startHz * (endHz / startHz)^(t / durationSec)).
// With startHz 10 and endHz sweepEndHz(sampleRate) it is the sweep above, bit
// for bit.
void generateLogSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                      double startHz, double endHz);

// The sweep's upper frequency when none is chosen: min(0.45 * sampleRate, 24000) Hz.
double sweepEndHz(uint32_t sampleRate);

// Uniform white noise in [-0.5, 0.5], one draw per sample, no fade.
void generateWhiteNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate);
void generateWhiteNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                        RandomSource& random);

// Pink noise by Paul Kellet's refined filter (fresh zero states per call), one
// draw per sample, output gain 0.1, no normalisation and no fade.
void generatePinkNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate);
void generatePinkNoise(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                       RandomSource& random);

// Pink noise (as generatePinkNoise) band-limited by 4th-order Linkwitz-Riley
// edges: two identical Butterworth high-pass sections at lowHz, then two
// low-pass sections at highHz (Q 0.7071, bilinear transform, transposed direct
// form II). Each edge is clamped to [1, 0.49 * sampleRate] Hz; the edges are not
// checked against each other. Finished by
// applyFadeAndNormalize(samples, sampleRate, true, -1, -1): peak 0.5, faded.
void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz);
void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz,
                               RandomSource& random);

// 32 simultaneous sines, log-spaced from 20 Hz to min(0.45 * sampleRate, 20000)
// Hz, each with a random phase (one draw per tone, in tone order, always all 32
// draws). Finished by applyFadeAndNormalize(samples, sampleRate, true, -1, -1).
void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate);
void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                       RandomSource& random);

// Prepares a stimulus for playback, in place; the length never changes.
//   1. NaN and infinite samples become 0.
//   2. normalize: scale so the largest |sample| over the whole vector is 0.5,
//      skipped when that peak is not above 1e-12.
//   3. Active region [start, end): start = max(startIndex, 0); end = endIndex
//      if 0 < endIndex < size, else size. Note the order: end before start.
//      Samples outside the region become 0; the region gets quarter-sine fades
//      of L = min(trunc(0.05 * sampleRate), span / 2) samples at both ends.
//      When the span is empty or L is 0 nothing is faded or silenced.
// The module always calls it as (samples, rate, true, -1, -1): the whole vector.
void applyFadeAndNormalize(std::vector<double>& samples, uint32_t sampleRate, bool normalize,
                           int32_t endIndex, int32_t startIndex);

namespace detail {

// Building blocks shared with the basic variant (signals_basic.h).

// Sweep from lowerHz to upperHz with the envelope of generateLogSweep.
void logSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate, double lowerHz,
              double upperHz);

// Pink noise through the four-section cascade at the given edges (taken as
// passed) and section Q; no fade, no normalisation.
void bandLimitedPink(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                     double lowHz, double highHz, double q, RandomSource& random);

// The four sections alone, in place on any vector: high-pass, high-pass at
// lowHz, low-pass, low-pass at highHz, each with its own zero states.
void bandPassCascade(std::vector<double>& samples, uint32_t sampleRate, double lowHz, double highHz,
                     double q);

// The 32 random-phase tones from 20 Hz to topHz; no fade, no normalisation.
void multitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate, double topHz,
               RandomSource& random);

}  // namespace detail
}  // namespace sorvanti
