#include "spectral_basic.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "spectral_detail.h"

namespace sorvanti::basic {

void fft_core(ComplexSpectrum& data, bool inverse) {
  detail::fftCore(data, inverse, detail::InverseScaling::byDivision);
}

std::uint32_t nextPowerOf2(std::uint32_t n) {
  if (n == 0) return 1;
  if ((n & (n - 1)) == 0) return n;
  int highest = 31;
  while (!(n >> highest)) --highest;
  return highest >= 31 ? std::uint32_t{1} << 31 : std::uint32_t{1} << (highest + 1);
}

namespace {

// Over n bins, from the first min(Lr, n) samples of the recording.
void deconvolveOver(std::vector<double>& recording, const std::vector<double>& stimulus,
                    std::uint32_t n);

}  // namespace

void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus) {
  if (recording.empty()) return;
  const std::uint64_t request = 2 * std::uint64_t{recording.size()};
  deconvolveOver(recording, stimulus,
                 nextPowerOf2(static_cast<std::uint32_t>(
                     std::min<std::uint64_t>(request, std::uint64_t{1} << 31))));
}

void doDeconvolution(std::vector<double>& recording, const std::vector<double>& stimulus,
                     std::uint32_t transformSize) {
  if (recording.empty()) return;
  if (!detail::isTransformLength(transformSize) || recording.size() > transformSize) {
    throw std::invalid_argument("doDeconvolution: transform size too small or not a power of two");
  }
  deconvolveOver(recording, stimulus, transformSize);
}

namespace {

void deconvolveOver(std::vector<double>& recording, const std::vector<double>& stimulus,
                    std::uint32_t n) {
  const std::size_t used = std::min<std::size_t>(recording.size(), n);
  ComplexSpectrum response(n);
  ComplexSpectrum excitation(n);
  std::copy_n(recording.begin(), used, response.begin());
  std::copy_n(stimulus.begin(), std::min(used, stimulus.size()), excitation.begin());
  fft_core(response, false);
  fft_core(excitation, false);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::complex<double> s = excitation[k];
    const bool infinite = std::isinf(s.real()) || std::isinf(s.imag());
    response[k] = (infinite || std::norm(s) > 1e-10) ? response[k] / s : 0.0;
  }
  fft_core(response, true);
  recording.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) recording[i] = response[i].real();
}

}  // namespace

}  // namespace sorvanti::basic
