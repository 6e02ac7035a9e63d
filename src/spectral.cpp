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

// Largest |sample|; NaN samples are passed over (they spread through the
// transform anyway).
double peakOf(const std::vector<double>& samples) {
  double peak = 0.0;
  for (double s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

// Power of two that brings a peak near 1; 1 for a silent or non-finite
// vector. Both real inputs share one complex transform, whose rounding errors
// follow the louder of the two; scaling each to a common level first
// (exactly, by a power of two) keeps the quieter one's spectrum about as
// accurate as if it had been transformed alone.
double levelScale(double peak) {
  if (!(peak > 0.0) || !std::isfinite(peak)) return 1.0;
  int exponent = 0;
  std::frexp(peak, &exponent);
  return std::ldexp(1.0, -std::clamp(exponent, -1000, 1000));
}

// Sharing the transform would leave rounding noise of one input in the
// spectrum of the other; where either input is silent (or NaN among zeros)
// the exact result is all zeros, so it is given directly.
bool eitherSilent(double firstPeak, double secondPeak) {
  return firstPeak == 0.0 || secondPeak == 0.0;
}

// Forward transform of a[n] * first[n] + i * b[n] * second[n], zero-padded
// to n: the spectra of two real sequences for the price of one transform.
ComplexSpectrum packedSpectrum(const std::vector<double>& first, double firstScale,
                               const std::vector<double>& second, double secondScale,
                               std::uint32_t n) {
  ComplexSpectrum packed(n);
  for (std::size_t i = 0; i < first.size(); ++i) packed[i].real(firstScale * first[i]);
  for (std::size_t i = 0; i < second.size(); ++i) packed[i].imag(secondScale * second[i]);
  detail::transformUnscaled(packed.data(), n, false);
  return packed;
}

// Bin k of both real spectra packed in z: X = (Z[k] + conj Z[-k]) / 2,
// Y = (Z[k] - conj Z[-k]) / 2i, undoing the level scales.
struct BinPair {
  Complex first, second;
};
inline BinPair unpack(const ComplexSpectrum& z, std::uint32_t k, double firstUnscale,
                      double secondUnscale) {
  const std::uint32_t n = static_cast<std::uint32_t>(z.size());
  const Complex here = z[k];
  const Complex mirror = std::conj(z[(n - k) & (n - 1)]);
  const Complex sum = here + mirror, difference = here - mirror;
  return {sum * (0.5 * firstUnscale),
          Complex(difference.imag(), -difference.real()) * (0.5 * secondUnscale)};
}

// From the half spectrum Q[0 .. n/2] of a real sequence (conjugate
// symmetric, stored in z[0 .. n/2]) to the inverse transform's samples
// 0 .. count - 1, through one complex transform of n/2 points whose element
// m holds samples 2m and 2m + 1. Non-finite samples become 0. n >= 2.
void inverseOfHalfSpectrum(ComplexSpectrum& z, std::vector<double>& out, std::size_t count) {
  const std::uint32_t n = static_cast<std::uint32_t>(z.size());
  const std::uint32_t half = n / 2;
  const double scale = 1.0 / n;
  // V[k] = (Q[k] + Q[k + n/2]) + i w^k (Q[k] - Q[k + n/2]), w = exp(-2 pi i / n),
  // with Q[k + n/2] = conj Q[n/2 - k]; the pair k, n/2 - k shares one root.
  {
    const Complex q0 = z[0], qHalf = z[half];
    z[0] = ((q0 + qHalf) + Complex(0, 1) * (q0 - qHalf)) * scale;
  }
  if (half >= 2) z[half / 2] *= 2.0 * scale;
  constexpr std::uint32_t kFine = 64;
  Complex fine[kFine];
  for (std::uint32_t t = 0; t < kFine; ++t) {
    const double angle = -kTwoPi * t / n;
    fine[t] = {std::cos(angle), std::sin(angle)};
  }
  for (std::uint32_t k0 = 0; k0 < half / 2; k0 += kFine) {
    const double angle = -kTwoPi * k0 / n;
    const Complex coarse(std::cos(angle), std::sin(angle));
    const std::uint32_t k1 = std::min(half / 2, k0 + kFine);
    for (std::uint32_t k = std::max(k0, 1u); k < k1; ++k) {
      const Complex root = coarse * fine[k - k0];
      const Complex a = z[k], b = z[half - k];
      const Complex iw = Complex(-root.imag(), root.real());          // i w^k
      const Complex iwMirror = Complex(-root.imag(), -root.real());   // i w^(n/2 - k)
      z[k] = ((a + std::conj(b)) + iw * (a - std::conj(b))) * scale;
      z[half - k] = ((b + std::conj(a)) + iwMirror * (b - std::conj(a))) * scale;
    }
  }
  detail::transformUnscaled(z.data(), half, true);  // no-op for one point
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Complex v = z[i / 2];
    out[i] = finiteOrZero(i % 2 == 0 ? v.real() : v.imag());
  }
}

}  // namespace

void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda) {
  if (recording.empty() || stimulus.empty()) return;
  const std::uint32_t n = deconvolutionSize(recording.size(), stimulus.size());
  const double recordingPeak = peakOf(recording), stimulusPeak = peakOf(stimulus);
  if (eitherSilent(recordingPeak, stimulusPeak)) {
    std::vector<double>(n, 0.0).swap(recording);
    return;
  }
  const double recordingScale = levelScale(recordingPeak);
  const double stimulusScale = levelScale(stimulusPeak);
  ComplexSpectrum z = packedSpectrum(recording, recordingScale, stimulus, stimulusScale, n);
  const double recordingUnscale = 1.0 / recordingScale;
  const double stimulusUnscale = 1.0 / stimulusScale;
  const std::uint32_t half = n / 2;

  // Power of the stimulus over all n bins; bins 1 .. n/2 - 1 stand for their
  // mirror images too.
  double power = 0.0;
  for (std::uint32_t k = 0; k <= half; ++k) {
    const double binPower = std::norm(unpack(z, k, recordingUnscale, stimulusUnscale).second);
    power += (k == 0 || k == half) ? binPower : 2.0 * binPower;
  }
  double epsilon = lambda * (power / n);
  if (epsilon < 1e-30) epsilon = 1e-30;

  // R conj(S) / (|S|^2 + eps) into z[0 .. n/2]; z[k] for k > n/2 is read
  // (as the mirror of n - k) before it could be overwritten.
  for (std::uint32_t k = 0; k <= half; ++k) {
    const BinPair bins = unpack(z, k, recordingUnscale, stimulusUnscale);
    const Complex s = bins.second;
    const double reciprocal = 1.0 / (std::norm(s) + epsilon);
    const Complex weight(s.real() * reciprocal, -s.imag() * reciprocal);
    const Complex r = bins.first;
    z[k] = {r.real() * weight.real() - r.imag() * weight.imag(),
            r.real() * weight.imag() + r.imag() * weight.real()};
  }
  inverseOfHalfSpectrum(z, recording, n);
}

void applyFirToSweep(std::vector<double>& signal, const std::vector<double>& taps,
                     bool keepTail) {
  if (taps.empty() || signal.empty()) return;
  // One sample each would ask for one point; two give the same linear result
  // and let the real inverse use a half-size transform.
  const std::uint32_t n = std::max(convolutionSize(signal.size(), taps.size()), 2u);
  const std::size_t outputLength = keepTail ? signal.size() + taps.size() - 1 : signal.size();
  const double signalPeak = peakOf(signal), tapsPeak = peakOf(taps);
  if (eitherSilent(signalPeak, tapsPeak)) {
    std::vector<double>(outputLength, 0.0).swap(signal);
    return;
  }
  const double signalScale = levelScale(signalPeak);
  const double tapsScale = levelScale(tapsPeak);
  ComplexSpectrum z = packedSpectrum(signal, signalScale, taps, tapsScale, n);
  const double signalUnscale = 1.0 / signalScale;
  const double tapsUnscale = 1.0 / tapsScale;
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    const BinPair bins = unpack(z, k, signalUnscale, tapsUnscale);
    const Complex x = bins.first, h = bins.second;
    z[k] = {x.real() * h.real() - x.imag() * h.imag(), x.real() * h.imag() + x.imag() * h.real()};
  }
  inverseOfHalfSpectrum(z, signal, outputLength);
}

}  // namespace sorvanti
