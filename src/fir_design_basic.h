// The basic build's correction FIR design. What it changes from fir_design.h:
// - the tap count is taken as passed (no minimum, no rounding to odd); time
//   zero sits on tap floor(T / 2), so even counts are not symmetric;
// - transform size max(65536, next power of two of 2 x T);
// - boosts stop at a fixed 9 dB, and the whole curve is shifted down so its
//   largest gain is 0 dB: the filter never boosts;
// - "hann" and "hamming" only ("blackman" is rectangular);
// - no hybrid mode, no bass section, no checks of the sample rate or tables;
// - the bare taps are the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanti::basic {

// Level in dB at frequency from the table (freqs[i], mags[i]): the first or
// last level outside the table's span, else linear interpolation on the first
// segment that holds the frequency, 0 when none does (a NaN in freqs). Only
// the points both arrays have are used; an empty table gives 0.
double interpolateMag(double frequency, const std::vector<double>& freqs,
                      const std::vector<double>& mags);

// Largest tap count designed; the transform would exceed the design size limit
// of the full build beyond it.
inline constexpr int32_t kMaxTapCount = int32_t{1} << 23;

// numTaps taps (none for numTaps <= 0) designed from the first
// min(freqs.size(), mags.size()) table points. A sampleRate of 0 or less puts
// every bin outside 20 ... 20000 Hz, which gives the flat design. Throws
// std::runtime_error "numTaps muss <= 8388608 sein" above kMaxTapCount.
std::vector<double> generateFirLite(const std::vector<double>& freqs,
                                    const std::vector<double>& mags, double sampleRate,
                                    int32_t numTaps, const std::string& windowName);

}  // namespace sorvanti::basic
