#include "spectral.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "errors.h"
#include "math_constants.h"
#include "spectral_detail.h"
#include "spectral_workspace.h"

namespace sorvanti {

void detail::fftCore(ComplexSpectrum& data, bool inverse, InverseScaling scaling) {
  const std::size_t n = data.size();
  if (n < 2) return;
  if (!isTransformLength(n)) {
    throw std::invalid_argument("fft_core: length is not a power of two");
  }
  transformUnscaled(data.data(), static_cast<std::uint32_t>(n), inverse);
  if (!inverse) return;
  if (scaling == InverseScaling::byReciprocal) {
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& value : data) value *= scale;
  } else {
    const double count = static_cast<double>(n);
    for (auto& value : data) value /= count;
  }
}

void fft_core(ComplexSpectrum& data, bool inverse) {
  detail::fftCore(data, inverse, detail::InverseScaling::byReciprocal);
}

std::uint32_t nextPowerOf2(std::uint32_t n) {
  if (n == 0) return 1;
  if (n > (std::uint32_t{1} << 31))
    throw CodedError(errc::kInvalidArgValue, "nextPowerOf2: overflow");
  if ((n & (n - 1)) == 0) return n;
  std::uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

std::uint32_t transformSize(std::uint64_t request) {
  if (request > (std::uint64_t{1} << 31))
    throw CodedError(errc::kInvalidArgValue, "nextPowerOf2: overflow");
  return nextPowerOf2(static_cast<std::uint32_t>(request));
}

std::uint32_t deconvolutionSize(std::size_t recordingLength, std::size_t stimulusLength) {
  const std::uint64_t longer = std::max<std::uint64_t>(recordingLength, stimulusLength);
  if (longer > (std::uint64_t{1} << 31))
    throw CodedError(errc::kInvalidArgValue, "nextPowerOf2: overflow");
  return transformSize(2 * longer);
}

std::uint32_t convolutionSize(std::size_t signalLength, std::size_t firLength) {
  const std::uint64_t limit = std::uint64_t{1} << 31;
  if (signalLength > limit || firLength > limit) {
    throw CodedError(errc::kInvalidArgValue, "nextPowerOf2: overflow");
  }
  const std::uint64_t total = std::uint64_t{signalLength} + firLength;
  return transformSize(total == 0 ? 0 : total - 1);
}

namespace {

using Complex = std::complex<double>;

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// The plain complex product, without std::complex's recovery of infinite
// parts (which costs a test per product); non-finite results end as 0
// anyway.
inline Complex times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Exact scaling by 2^shift: one multiplication while 2^shift is an ordinary
// double, std::ldexp beyond (which still rounds only once).
class PowerOfTwo {
 public:
  explicit PowerOfTwo(int shift)
      : shift_(shift), factor_(std::ldexp(1.0, std::clamp(shift, -1000, 1000))) {}
  double apply(double value) const {
    return shift_ >= -1000 && shift_ <= 1000 ? value * factor_ : std::ldexp(value, shift_);
  }
  int shift() const { return shift_; }

 private:
  int shift_;
  double factor_;
};

// The shift that brings the peak of samples into [0.5, 1): the transforms
// then work on ordinary numbers even for subnormal or huge inputs, and
// scaling back at the end costs no accuracy. 0 for a silent or non-finite
// vector.
int levelShift(const std::vector<double>& samples) {
  double peak = 0.0;
  for (double v : samples) peak = std::max(peak, std::fabs(v));
  if (!(peak > 0.0) || !std::isfinite(peak)) return 0;
  int exponent = 0;
  std::frexp(peak, &exponent);
  return -exponent;
}

// Calls visit(k, exp(sign * 2 pi i * k / n)) for k = 1 .. count - 1. Each root
// is a coarse root times a fine one, both straight from sine and cosine, so
// it is accurate to a few units of rounding for any n.
template <typename Visit>
void forEachRoot(double sign, std::uint32_t n, std::uint32_t count, Visit visit) {
  constexpr std::uint32_t kFine = 64;
  Complex fine[kFine];
  for (std::uint32_t t = 0; t < kFine; ++t) {
    const double angle = sign * kTwoPi * t / n;
    fine[t] = {std::cos(angle), std::sin(angle)};
  }
  for (std::uint32_t k0 = 0; k0 < count; k0 += kFine) {
    const double angle = sign * kTwoPi * k0 / n;
    const Complex coarse(std::cos(angle), std::sin(angle));
    const std::uint32_t k1 = std::min(count, k0 + kFine);
    for (std::uint32_t k = std::max(k0, 1u); k < k1; ++k) visit(k, times(coarse, fine[k - k0]));
  }
}

// The first half of a real sequence's forward transform comes from one
// complex transform of n/2 points (n >= 2 a power of two) whose element m
// holds samples 2m and 2m + 1: with V that transform and w = exp(+2 pi i / n),
// the even and odd samples' spectra are E[k] = (V[k] + conj V[-k]) / 2 and
// O[k] = (V[k] - conj V[-k]) / 2i, and X[k] = E[k] + w^k O[k] for
// k = 0 ... n/2 (the rest being their mirror images).

// Samples (at most n of them, scaled by `scale`) into x as pairs, zero-padded
// to n/2 + 1 elements, and the transform V of the first n/2 in place.
void packAndTransform(const std::vector<double>& samples, std::uint32_t n, PowerOfTwo scale,
                      Complex* x) {
  const std::uint32_t half = n / 2;
  const std::size_t pairs = samples.size() / 2;
  for (std::size_t m = 0; m < pairs; ++m) {
    x[m] = {scale.apply(samples[2 * m]), scale.apply(samples[2 * m + 1])};
  }
  std::size_t filled = pairs;
  if (samples.size() % 2 != 0) x[filled++] = {scale.apply(samples.back()), 0.0};
  std::fill(x + filled, x + half + 1, Complex(0.0, 0.0));
  detail::transformUnscaled(x, half, false);  // no-op for one point
}

// X[k] from v = V[k], mirror = V[n/2 - k] and root = w^k; the pair k,
// n/2 - k shares its inputs and its root (w^(n/2 - k) = -conj w^k).
inline Complex splitBin(Complex v, Complex mirror, Complex root) {
  const Complex even = 0.5 * (v + std::conj(mirror));
  const Complex difference = v - std::conj(mirror);
  const Complex odd(0.5 * difference.imag(), -0.5 * difference.real());
  return even + times(root, odd);
}

// X[0] and X[n/2] from V[0]; X[n/4] is V[n/4] as it stands (E = Re V,
// O = Im V, w^(n/4) = i).
inline Complex firstBin(Complex v0) { return Complex(v0.real() + v0.imag(), 0.0); }
inline Complex lastBin(Complex v0) { return Complex(v0.real() - v0.imag(), 0.0); }

// All bins 0 ... n/2 of x from V in place.
void splitSpectrum(Complex* x, std::uint32_t n) {
  const std::uint32_t half = n / 2;
  const Complex v0 = x[0];
  x[0] = firstBin(v0);
  x[half] = lastBin(v0);
  forEachRoot(1.0, n, half / 2, [&](std::uint32_t k, Complex root) {
    const Complex a = x[k], b = x[half - k];
    x[k] = splitBin(a, b, root);
    x[half - k] = splitBin(b, a, -std::conj(root));
  });
}

// The way back: from bins Q[0 ... n/2] of a real sequence's spectrum to the
// n/2-point complex sequence whose inverse transform holds samples 2m, 2m + 1
// in element m: V[k] = (Q[k] + Q[k + n/2]) + i u^k (Q[k] - Q[k + n/2]), with
// u = exp(-2 pi i / n) = conj w and Q[k + n/2] = conj Q[n/2 - k], times 1/n.
// The pair k, n/2 - k from a = Q[k], b = Q[n/2 - k] and the forward root w^k.
inline void prepareInversePair(Complex a, Complex b, Complex root, double reciprocal,
                               Complex& first, Complex& mirror) {
  const Complex iu(root.imag(), root.real());         // i u^k
  const Complex iuMirror(root.imag(), -root.real());  // i u^(n/2 - k)
  first = ((a + std::conj(b)) + times(iu, a - std::conj(b))) * reciprocal;
  mirror = ((b + std::conj(a)) + times(iuMirror, b - std::conj(a))) * reciprocal;
}
inline Complex prepareInverseEnds(Complex q0, Complex qHalf, double reciprocal) {
  const Complex difference = q0 - qHalf;
  return ((q0 + qHalf) + Complex(-difference.imag(), difference.real())) * reciprocal;
}

// The inverse transform of z prepared above, then samples 0 ... count - 1
// (count <= n) into out, scaled by `scale`, non-finite ones as 0.
void finishInverse(Complex* z, std::uint32_t n, PowerOfTwo scale, double* out, std::size_t count) {
  detail::transformUnscaled(z, n / 2, true);  // no-op for one point
  for (std::size_t m = 0; m < count / 2; ++m) {
    out[2 * m] = finiteOrZero(scale.apply(z[m].real()));
    out[2 * m + 1] = finiteOrZero(scale.apply(z[m].imag()));
  }
  if (count % 2 != 0) out[count - 1] = finiteOrZero(scale.apply(z[count / 2].real()));
}

// Room for the n/2 + 1 elements the steps above work on.
detail::Workspace halfSpectrum(std::uint32_t n) {
  return detail::Workspace((std::size_t{n} / 2 + 1) * sizeof(Complex));
}

// conj(s) / (|s|^2 + epsilon): the regularised division by s as a product.
inline Complex regularisedInverse(Complex s, double epsilon) {
  const double reciprocal = 1.0 / (std::norm(s) + epsilon);
  return Complex(s.real() * reciprocal, -s.imag() * reciprocal);
}

}  // namespace

// Both routines split the recording's (signal's) transform, weigh it and
// prepare the inverse in one pass over the bins, rather than one pass each.
void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda) {
  if (recording.empty() || stimulus.empty()) return;
  doDeconvolution(recording, stimulus, lambda,
                  deconvolutionSize(recording.size(), stimulus.size()));
}

void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda, std::uint32_t transformSize) {
  if (recording.empty() || stimulus.empty()) return;
  if (transformSize < 2 || !detail::isTransformLength(transformSize) ||
      recording.size() > transformSize || stimulus.size() > transformSize) {
    throw std::invalid_argument("doDeconvolution: transform size too small or not a power of two");
  }
  const std::uint32_t n = transformSize;
  const std::uint32_t half = n / 2;
  const detail::Workspace responseSpace = halfSpectrum(n), excitationSpace = halfSpectrum(n);
  Complex* response = responseSpace.as<Complex>();
  Complex* excitation = excitationSpace.as<Complex>();
  // The result is proportional to the recording, so it is transformed at a
  // convenient level; the stimulus is not, as the floor of eps is absolute.
  const PowerOfTwo level(levelShift(recording));
  packAndTransform(recording, n, level, response);
  packAndTransform(stimulus, n, PowerOfTwo(0), excitation);
  splitSpectrum(excitation, n);

  // Power over all n bins: bins 1 .. n/2 - 1 stand for their mirror images.
  double power = std::norm(excitation[0]) + std::norm(excitation[half]);
  for (std::uint32_t k = 1; k < half; ++k) power += 2.0 * std::norm(excitation[k]);
  double epsilon = lambda * (power / n);
  if (epsilon < 1e-30) epsilon = 1e-30;

  const double reciprocal = 1.0 / n;
  const Complex v0 = response[0];
  response[0] =
      prepareInverseEnds(times(firstBin(v0), regularisedInverse(excitation[0], epsilon)),
                         times(lastBin(v0), regularisedInverse(excitation[half], epsilon)),
                         reciprocal);
  if (half >= 2) {
    response[half / 2] =
        times(response[half / 2], regularisedInverse(excitation[half / 2], epsilon)) *
        (2.0 * reciprocal);
  }
  forEachRoot(1.0, n, half / 2, [&](std::uint32_t k, Complex root) {
    const Complex a = response[k], b = response[half - k];
    const Complex first = times(splitBin(a, b, root), regularisedInverse(excitation[k], epsilon));
    const Complex mirror =
        times(splitBin(b, a, -std::conj(root)), regularisedInverse(excitation[half - k], epsilon));
    prepareInversePair(first, mirror, root, reciprocal, response[k], response[half - k]);
  });
  // The last step that can fail; the recording is unchanged if it does.
  recording.resize(n);
  finishInverse(response, n, PowerOfTwo(-level.shift()), recording.data(), n);
}

void applyFirToSweep(std::vector<double>& signal, const std::vector<double>& taps, bool keepTail) {
  if (taps.empty() || signal.empty()) return;
  // One sample each would ask for one point; two give the same linear result
  // and let the real transforms use half-size complex ones.
  const std::uint32_t n = std::max(convolutionSize(signal.size(), taps.size()), 2u);
  const std::uint32_t half = n / 2;
  const std::size_t outputLength = keepTail ? signal.size() + taps.size() - 1 : signal.size();
  const detail::Workspace productSpace = halfSpectrum(n), filterSpace = halfSpectrum(n);
  Complex* product = productSpace.as<Complex>();
  Complex* filter = filterSpace.as<Complex>();
  // Both inputs are transformed at a convenient level, undone at the end.
  const PowerOfTwo signalLevel(levelShift(signal)), tapsLevel(levelShift(taps));
  packAndTransform(signal, n, signalLevel, product);
  packAndTransform(taps, n, tapsLevel, filter);

  const double reciprocal = 1.0 / n;
  const Complex s0 = product[0], h0 = filter[0];
  product[0] = prepareInverseEnds(times(firstBin(s0), firstBin(h0)),
                                  times(lastBin(s0), lastBin(h0)), reciprocal);
  if (half >= 2)
    product[half / 2] = times(product[half / 2], filter[half / 2]) * (2.0 * reciprocal);
  forEachRoot(1.0, n, half / 2, [&](std::uint32_t k, Complex root) {
    const Complex mirrorRoot = -std::conj(root);
    const Complex a = product[k], b = product[half - k];
    const Complex c = filter[k], d = filter[half - k];
    const Complex first = times(splitBin(a, b, root), splitBin(c, d, root));
    const Complex mirror = times(splitBin(b, a, mirrorRoot), splitBin(d, c, mirrorRoot));
    prepareInversePair(first, mirror, root, reciprocal, product[k], product[half - k]);
  });
  signal.resize(outputLength);  // the last step that can fail
  finishInverse(product, n, PowerOfTwo(-signalLevel.shift() - tapsLevel.shift()), signal.data(),
                outputLength);
}

}  // namespace sorvanti
