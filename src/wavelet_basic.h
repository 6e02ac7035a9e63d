// The basic build's wavelet analysis. It differs from the full build's in two
// things only; the sums, the levels and the normalisation are shared.
#pragma once

#include "wavelet.h"

namespace sorvanti {
namespace basic {

// Frame count floor(sampleCount / 15), with no minimum: fewer than 15 samples
// give no frame. Throws std::length_error when it does not fit a signed 32-bit
// count.
int32_t waveletFrameCount(size_t sampleCount);

// The map of samples at sampleRate (Hz) with waveletFrameCount frames (an
// empty "z" and "times" below 15 samples) on the fixed grid 40 x 500^(i / 79)
// Hz, 40 Hz to 20000 Hz whatever the rate.
WaveletMap computeWaveletMap(const std::vector<double>& samples, double sampleRate,
                             const WaveletSettings& settings = {});

// What computeWaveletMap of a signal of sampleCount samples needs, the
// signal's copy included; throws like waveletFrameCount.
WaveletMemory waveletMapMemory(size_t sampleCount, double sampleRate,
                               const WaveletSettings& settings = {});

}  // namespace basic
}  // namespace sorvanti
