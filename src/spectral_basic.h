// The basic build's spectral routines. What differs from the full build:
//  - the inverse fft_core divides every element by N (instead of multiplying
//    by a precomputed 1/N); the sign convention is the same;
//  - nextPowerOf2 never fails;
//  - doDeconvolution takes no regularisation factor: a plain spectral division
//    with bins of negligible stimulus energy set to 0, sized by the recording
//    alone, and non-finite output samples are kept;
//  - there is no applyFirToSweep.
#pragma once

#include <cstdint>
#include <vector>

#include "spectral.h"

namespace sorvanti::basic {

// As sorvanti::fft_core, except that the inverse divides by N.
void fft_core(ComplexSpectrum& data, bool inverse);

// 0 -> 1, a power of two -> itself, otherwise the next power of two above n,
// from the position of its highest set bit. Never fails; requests above 2^31
// are outside its range and give 2^31.
std::uint32_t nextPowerOf2(std::uint32_t n);

// Replaces recording (Lr samples) by IFFT(R / S) over N = nextPowerOf2(2 * Lr)
// bins, S taken from the first Lr samples of stimulus; bins with
// |S|^2 <= 1e-10 give 0 (a bin with an infinite part counts as above).
// Non-finite output samples are kept. The pipeline passes a non-empty
// recording and a stimulus at least as long; outside that an empty recording
// is left as it is and a shorter stimulus is zero-padded.
void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus);

// The same over transformSize bins (a power of two, at least the recording's
// length, else std::invalid_argument), S from the first min(Lr, Ls) samples of
// stimulus. The measurement uses it to keep the size of the recording without
// its tail.
void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     std::uint32_t transformSize);

}  // namespace sorvanti::basic
