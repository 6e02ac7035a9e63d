#include "spectral.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "spectral_detail.h"

namespace sorvanti {

void fft_core(ComplexSpectrum& data, bool inverse) {
  const std::size_t n = data.size();
  if (n < 2) return;
  if (!detail::isTransformLength(n)) {
    throw std::invalid_argument("fft_core: length is not a power of two");
  }
  detail::transformUnscaled(data.data(), static_cast<std::uint32_t>(n), inverse);
  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    for (auto& value : data) value *= scale;
  }
}

std::uint32_t nextPowerOf2(std::uint32_t n) {
  if (n == 0) return 1;
  if (n > (std::uint32_t{1} << 31)) throw std::runtime_error("nextPowerOf2: overflow");
  if ((n & (n - 1)) == 0) return n;
  std::uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

std::uint32_t transformSize(std::uint64_t request) {
  if (request > (std::uint64_t{1} << 31)) throw std::runtime_error("nextPowerOf2: overflow");
  return nextPowerOf2(static_cast<std::uint32_t>(request));
}

std::uint32_t deconvolutionSize(std::size_t recordingLength, std::size_t stimulusLength) {
  const std::uint64_t longer = std::max<std::uint64_t>(recordingLength, stimulusLength);
  if (longer > (std::uint64_t{1} << 31)) throw std::runtime_error("nextPowerOf2: overflow");
  return transformSize(2 * longer);
}

std::uint32_t convolutionSize(std::size_t signalLength, std::size_t firLength) {
  const std::uint64_t limit = std::uint64_t{1} << 31;
  if (signalLength > limit || firLength > limit) {
    throw std::runtime_error("nextPowerOf2: overflow");
  }
  const std::uint64_t total = std::uint64_t{signalLength} + firLength;
  return transformSize(total == 0 ? 0 : total - 1);
}

namespace {

using Complex = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586;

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

// Bins 0 .. n/2 of the forward transform of samples zero-padded to n (n >= 2
// a power of two), the rest being their mirror images. One complex transform
// of n/2 points, whose element m holds samples 2m and 2m + 1, then the
// split into the even and odd samples' spectra E, O and
// X[k] = E[k] + w^k O[k], w = exp(+2 pi i / n).
// The samples enter scaled by `scale`.
ComplexSpectrum forwardOfReal(const std::vector<double>& samples, std::uint32_t n,
                              PowerOfTwo scale) {
  const std::uint32_t half = n / 2;
  // Filled in one pass (the zero padding only is value-initialised).
  ComplexSpectrum x;
  x.reserve(half + 1);
  const std::size_t pairs = samples.size() / 2;
  for (std::size_t m = 0; m < pairs; ++m) {
    x.emplace_back(scale.apply(samples[2 * m]), scale.apply(samples[2 * m + 1]));
  }
  if (samples.size() % 2 != 0) x.emplace_back(scale.apply(samples.back()), 0.0);
  x.resize(half + 1);
  detail::transformUnscaled(x.data(), half, false);
  // E[k] = (V[k] + conj V[-k]) / 2, O[k] = (V[k] - conj V[-k]) / 2i; the
  // pair k, n/2 - k shares its inputs and its root (w^(n/2 - k) = -conj w^k).
  auto combine = [](Complex v, Complex mirror, Complex root) {
    const Complex even = 0.5 * (v + std::conj(mirror));
    const Complex difference = v - std::conj(mirror);
    const Complex odd(0.5 * difference.imag(), -0.5 * difference.real());
    return even + times(root, odd);
  };
  const Complex v0 = x[0];
  x[0] = v0.real() + v0.imag();
  x[half] = v0.real() - v0.imag();
  // Bin n/4: E = Re V, O = Im V and w^(n/4) = i, so X = V, as it stands.
  forEachRoot(1.0, n, half / 2, [&](std::uint32_t k, Complex root) {
    const Complex a = x[k], b = x[half - k];
    x[k] = combine(a, b, root);
    x[half - k] = combine(b, a, -std::conj(root));
  });
  return x;
}

// From bins 0 .. n/2 of a real sequence's spectrum, in z (n/2 + 1 elements),
// to samples 0 .. count - 1 of its inverse transform (count <= n), through
// one complex transform of n/2 points whose element m holds samples 2m and
// 2m + 1:  V[k] = (Q[k] + Q[k + n/2]) + i w^k (Q[k] - Q[k + n/2]),
// w = exp(-2 pi i / n), Q[k + n/2] = conj Q[n/2 - k]. The samples leave
// scaled by `scale`; non-finite ones become 0. out is replaced only once
// the result is ready.
void inverseOfHalfSpectrum(ComplexSpectrum& z, std::uint32_t n, PowerOfTwo scale,
                           std::vector<double>& out, std::size_t count) {
  const std::uint32_t half = n / 2;
  const double reciprocal = 1.0 / n;
  const Complex q0 = z[0], qHalf = z[half];
  const Complex difference = q0 - qHalf;
  z[0] = ((q0 + qHalf) + Complex(-difference.imag(), difference.real())) * reciprocal;
  if (half >= 2) z[half / 2] *= 2.0 * reciprocal;  // i w^(n/4) = 1: V = 2 Q[n/4]
  forEachRoot(-1.0, n, half / 2, [&](std::uint32_t k, Complex root) {
    const Complex a = z[k], b = z[half - k];
    const Complex iw = Complex(-root.imag(), root.real());          // i w^k
    const Complex iwMirror = Complex(-root.imag(), -root.real());   // i w^(n/2 - k)
    z[k] = ((a + std::conj(b)) + times(iw, a - std::conj(b))) * reciprocal;
    z[half - k] = ((b + std::conj(a)) + times(iwMirror, b - std::conj(a))) * reciprocal;
  });
  detail::transformUnscaled(z.data(), half, true);  // no-op for one point
  std::vector<double> samples;
  samples.reserve(count);
  for (std::size_t m = 0; m < count / 2; ++m) {
    samples.push_back(finiteOrZero(scale.apply(z[m].real())));
    samples.push_back(finiteOrZero(scale.apply(z[m].imag())));
  }
  if (count % 2 != 0) samples.push_back(finiteOrZero(scale.apply(z[count / 2].real())));
  out.swap(samples);
}

}  // namespace

void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda) {
  if (recording.empty() || stimulus.empty()) return;
  doDeconvolution(recording, stimulus, lambda, deconvolutionSize(recording.size(), stimulus.size()));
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
  // The result is proportional to the recording, so it is transformed at a
  // convenient level; the stimulus is not, as the floor of eps is absolute.
  const PowerOfTwo level(levelShift(recording));
  ComplexSpectrum response = forwardOfReal(recording, n, level);
  const ComplexSpectrum excitation = forwardOfReal(stimulus, n, PowerOfTwo(0));

  // Power over all n bins: bins 1 .. n/2 - 1 stand for their mirror images.
  double power = std::norm(excitation[0]) + std::norm(excitation[half]);
  for (std::uint32_t k = 1; k < half; ++k) power += 2.0 * std::norm(excitation[k]);
  double epsilon = lambda * (power / n);
  if (epsilon < 1e-30) epsilon = 1e-30;

  for (std::uint32_t k = 0; k <= half; ++k) {
    const Complex s = excitation[k];
    const double reciprocal = 1.0 / (std::norm(s) + epsilon);
    const Complex weight(s.real() * reciprocal, -s.imag() * reciprocal);
    response[k] = times(response[k], weight);
  }
  inverseOfHalfSpectrum(response, n, PowerOfTwo(-level.shift()), recording, n);
}

void applyFirToSweep(std::vector<double>& signal, const std::vector<double>& taps,
                     bool keepTail) {
  if (taps.empty() || signal.empty()) return;
  // One sample each would ask for one point; two give the same linear result
  // and let the real transforms use half-size complex ones.
  const std::uint32_t n = std::max(convolutionSize(signal.size(), taps.size()), 2u);
  const std::size_t outputLength = keepTail ? signal.size() + taps.size() - 1 : signal.size();
  // Both inputs are transformed at a convenient level, undone at the end.
  const PowerOfTwo signalLevel(levelShift(signal)), tapsLevel(levelShift(taps));
  ComplexSpectrum product = forwardOfReal(signal, n, signalLevel);
  const ComplexSpectrum filter = forwardOfReal(taps, n, tapsLevel);
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    product[k] = times(product[k], filter[k]);
  }
  inverseOfHalfSpectrum(product, n, PowerOfTwo(-signalLevel.shift() - tapsLevel.shift()), signal,
                        outputLength);
}

}  // namespace sorvanti
