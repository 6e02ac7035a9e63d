// Spectral processing: the module's one Fourier transform and the two
// FFT-based routines of a measurement (deconvolution, FIR pre-filter).
//
// Transform convention, shared by every caller (x time domain, X spectrum):
//   forward (inverse = false): X[k] = sum_n x[n] * exp(+2*pi*i*k*n/N), no scaling
//   inverse (inverse = true):  x[n] = (1/N) * sum_k X[k] * exp(-2*pi*i*k*n/N)
// The forward kernel carries the positive exponent, so for real input it is the
// complex conjugate of the usual engineering DFT. Callers only multiply or
// divide forward spectra and return through the inverse, so their real results
// do not depend on the sign as long as forward and inverse are used as a pair.
//
// Results depend on the arguments alone and every routine may run on several
// threads at once. Kept between calls, each behind its own lock: the
// transform's tables of roots of unity (static storage, built once per
// process) and idle work space (spectral_workspace.h).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvanti {

using ComplexSpectrum = std::vector<std::complex<double>>;

// In-place complex FFT of data.size() = N elements with the convention above.
// N < 2: returns at once, data untouched (either direction). N must otherwise
// be a power of two no larger than 2^31; any other length throws
// std::invalid_argument and leaves data untouched. Never allocates on the
// heap (its tables live in static storage) and cannot fail otherwise.
// Non-finite values propagate.
void fft_core(ComplexSpectrum& data, bool inverse);

// Smallest power of two >= n, for sizing transforms: 0 -> 1, 1 -> 1, 3 -> 4,
// 2^31 -> 2^31. Throws std::runtime_error("nextPowerOf2: overflow") for
// n > 2^31 (n >= 2147483649).
std::uint32_t nextPowerOf2(std::uint32_t n);

// nextPowerOf2 for a size request formed without wrapping: a request above
// 2^31, including one that does not fit 32 bits, throws
// std::runtime_error("nextPowerOf2: overflow").
std::uint32_t transformSize(std::uint64_t request);

// Transform size of doDeconvolution: transformSize(2 * max(Lr, Ls)).
std::uint32_t deconvolutionSize(std::size_t recordingLength, std::size_t stimulusLength);

// Transform size of applyFirToSweep: transformSize(L + M - 1), L, M >= 1.
std::uint32_t convolutionSize(std::size_t signalLength, std::size_t firLength);

// Replaces recording by its regularised deconvolution by stimulus, the
// impulse response of the measured system:
//   IR = IFFT( R * conj(S) / (|S|^2 + eps) ),  eps = max(lambda * P / N, 1e-30)
// with R, S the forward spectra of both zero-padded to N = deconvolutionSize,
// and P = sum over all N bins of |S|^2 (mean stimulus power times N), so the
// regularisation scales with the stimulus level. lambda is dimensionless
// (the measurement uses 1e-6); 0 leaves only the floor.
// On return recording holds all N samples: a delay of d samples puts the peak
// at index d, anything before time zero wraps to the end. Non-finite samples
// become 0 (a NaN anywhere in the inputs makes all N samples 0).
// Empty recording or empty stimulus: no-op. Throws
// std::runtime_error("nextPowerOf2: overflow") when max(Lr, Ls) > 2^30, and
// std::bad_alloc when the work space (two blocks of 16 (N/2 + 1) bytes, kept
// for reuse) or the result cannot be had; in both cases recording is
// unchanged.
void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda);

// The same over a transform size of the caller's choice: transformSize must
// be a power of two of at least 2 and at least both lengths (else
// std::invalid_argument, recording unchanged); the recording is zero-padded
// to it and comes back transformSize samples long. The measurement uses it to
// keep the size of the recording without its tail.
void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda, std::uint32_t transformSize);

// Convolves signal (L samples) with the FIR taps (M coefficients, used as
// given) in place by FFT: sample n becomes sum_j taps[j] * signal[n - j].
// keepTail = true keeps the full linear convolution (L + M - 1 samples),
// false its first L samples (not shifted: a linear-phase FIR delays the signal
// by (M - 1) / 2 and the end is lost). Non-finite output samples become 0.
// Empty taps: no-op, signal untouched. Empty signal: stays empty.
// Throws std::runtime_error("nextPowerOf2: overflow") when L + M - 1 > 2^31,
// std::bad_alloc when the work space cannot be had; signal is then unchanged.
void applyFirToSweep(std::vector<double>& signal, const std::vector<double>& taps, bool keepTail);

}  // namespace sorvanti
