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
  return transformSize(std::uint64_t{signalLength} + firLength - 1);
}

namespace {

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

ComplexSpectrum forwardOfReal(const std::vector<double>& samples, std::uint32_t n) {
  ComplexSpectrum spectrum(n);
  std::copy(samples.begin(), samples.end(), spectrum.begin());
  fft_core(spectrum, false);
  return spectrum;
}

}  // namespace

void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     double lambda) {
  if (recording.empty() || stimulus.empty()) return;
  const std::uint32_t n = deconvolutionSize(recording.size(), stimulus.size());
  ComplexSpectrum response = forwardOfReal(recording, n);
  const ComplexSpectrum excitation = forwardOfReal(stimulus, n);
  double power = 0.0;
  for (const auto& bin : excitation) power += std::norm(bin);
  double epsilon = lambda * (power / n);
  if (epsilon < 1e-30) epsilon = 1e-30;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::complex<double> s = excitation[k];
    const double d = std::norm(s) + epsilon;
    response[k] *= std::complex<double>(s.real() / d, -s.imag() / d);
  }
  fft_core(response, true);
  recording.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) recording[i] = finiteOrZero(response[i].real());
}

void applyFirToSweep(std::vector<double>& signal, const std::vector<double>& taps,
                     bool keepTail) {
  if (taps.empty() || signal.empty()) return;
  const std::uint32_t n = convolutionSize(signal.size(), taps.size());
  const std::size_t outputLength = keepTail ? signal.size() + taps.size() - 1 : signal.size();
  ComplexSpectrum product = forwardOfReal(signal, n);
  const ComplexSpectrum filter = forwardOfReal(taps, n);
  for (std::uint32_t k = 0; k < n; ++k) product[k] *= filter[k];
  fft_core(product, true);
  signal.resize(outputLength);
  for (std::size_t i = 0; i < outputLength; ++i) signal[i] = finiteOrZero(product[i].real());
}

}  // namespace sorvanti
