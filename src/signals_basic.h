// The basic build's test signals: only what differs from signals.h lives here.
//
// Same as the full build (re-exported so the basic pipeline names one
// namespace): sampleCount, generateWhiteNoise, generatePinkNoise.
// Different:
//   - generateLogSweep ends at 24000 Hz at every sample rate of 48000 Hz and
//     above (K = ln 2400), at half the rate below;
//   - generateFilteredPinkNoise takes its edges as passed (no clamps), uses
//     Q 0.707 and finishes with the basic applyFadeAndNormalize;
//   - generateMultitone's tones are 20 * 1000^(i/31) Hz at every sample rate
//     above 40000 Hz (20 Hz to 20000 Hz; at 40000 Hz and below, the top is
//     the full build's 0.45 x rate) and it finishes with the basic
//     applyFadeAndNormalize;
//   - applyFadeAndNormalize(samples, sampleRate) always treats the whole
//     vector and always normalises (see below).
#pragma once

#include <cstdint>
#include <vector>

#include "signals.h"

namespace sorvanti::basic {

using sorvanti::generatePinkNoise;
using sorvanti::generateWhiteNoise;
using sorvanti::sampleCount;

// Exponential sine sweep from 10 Hz to sweepEndHz(sampleRate): 24000 Hz,
// the Nyquist frequency at 48000 Hz. Peak, fades and envelope as the full
// build.
void generateLogSweep(std::vector<double>& samples, double durationSec, uint32_t sampleRate);

// The basic sweep's upper frequency: 24000 Hz, at most half the rate (a sweep
// past the Nyquist frequency would fold back down).
double sweepEndHz(uint32_t sampleRate);

// Band-limited pink noise with the edges taken as passed and Q 0.707, finished
// by basic::applyFadeAndNormalize.
void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz);
void generateFilteredPinkNoise(std::vector<double>& samples, double durationSec,
                               uint32_t sampleRate, double lowHz, double highHz,
                               RandomSource& random);

// 32 random-phase tones at 20 * (top / 20)^(i/31) Hz, top 20000 Hz where
// that lies below half the rate (20 * 1000^(i/31) Hz at every rate above
// 40000 Hz), else 0.45 x rate. Finished by basic::applyFadeAndNormalize.
void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate);
void generateMultitone(std::vector<double>& samples, double durationSec, uint32_t sampleRate,
                       RandomSource& random);

// Whole-vector fade and normalise, in place:
//   1. NaN samples become 0; infinite samples are left as they are.
//   2. factor = 0.5 / peak when the peak |sample| exceeds 1e-12, otherwise 0
//      (a silent or nearly silent vector becomes all zeros).
//   3. L = trunc(0.05 * sampleRate), not limited by the length n. Gain
//      sin((k / L) * pi/2) for k < L, 1 for k <= n - L (unsigned arithmetic),
//      else sin(((n - k) / L) * pi/2). For n < 2L the fade-in takes priority.
void applyFadeAndNormalize(std::vector<double>& samples, uint32_t sampleRate);

}  // namespace sorvanti::basic
