// The transform of both builds on fuzzer-chosen lengths (powers of two and
// others) and values, and the sizing routines on any request.
#include <stdexcept>

#include "fuzz_input.h"
#include "spectral.h"
#include "spectral_basic.h"

namespace {

using sorvanti::ComplexSpectrum;

constexpr uint64_t kLimit = uint64_t{1} << 31;

bool isPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

void checkSizing(FuzzedDataProvider& input) {
  const uint32_t n = input.ConsumeIntegral<uint32_t>();
  try {
    const uint32_t p = sorvanti::nextPowerOf2(n);
    FUZZ_CHECK(n <= kLimit && isPowerOfTwo(p) && p >= n && (n == 0 ? p == 1 : p < 2ull * n));
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(n > kLimit);
  }
  const uint32_t basic = sorvanti::basic::nextPowerOf2(n);
  FUZZ_CHECK(isPowerOfTwo(basic) && (n > kLimit ? basic == kLimit : basic >= n));

  const uint64_t request = input.ConsumeIntegral<uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
  try {
    const uint32_t p = sorvanti::transformSize(request);
    FUZZ_CHECK(request <= kLimit && isPowerOfTwo(p) && p >= request);
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(request > kLimit);
  }
  const size_t a = input.ConsumeIntegral<uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
  const size_t b = input.ConsumeIntegral<uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
  try {
    const uint32_t p = sorvanti::deconvolutionSize(a, b);
    FUZZ_CHECK(p >= 2 * std::max<uint64_t>(a, b) && isPowerOfTwo(p));
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(std::max<uint64_t>(a, b) > kLimit / 2);
  }
  if (a == 0 || b == 0) return;
  try {
    const uint32_t p = sorvanti::convolutionSize(a, b);
    FUZZ_CHECK(p >= a + b - 1 && isPowerOfTwo(p));
  } catch (const std::runtime_error&) {
    FUZZ_CHECK(a > kLimit || b > kLimit || a + b - 1 > kLimit);
  }
}

ComplexSpectrum consumeSpectrum(FuzzedDataProvider& input) {
  // Mostly powers of two, sometimes any length.
  const size_t length = input.ConsumeBool() ? size_t{1} << input.ConsumeIntegralInRange(0, 13)
                                            : input.ConsumeIntegralInRange<size_t>(0, 5000);
  ComplexSpectrum data(length);
  for (auto& value : data) {
    if (input.remaining_bytes() == 0) break;
    value = {fuzz::consumeValue(input), fuzz::consumeValue(input)};
  }
  return data;
}

double magnitudeSum(const ComplexSpectrum& data) {
  double sum = 0;
  for (const auto& value : data) sum += std::abs(value);
  return sum;
}

// Forward against the literal sum with the module's sign, in long double.
void checkAgainstDft(const ComplexSpectrum& input, const ComplexSpectrum& output) {
  const size_t n = input.size();
  const long double tau = 6.283185307179586476925286766559L;
  const double tolerance = 1e-12 * static_cast<double>(n) * (magnitudeSum(input) + 1);
  for (size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      const long double angle = tau * static_cast<long double>((k * j) % n) / n;
      const long double c = cosl(angle), s = sinl(angle);
      re += input[j].real() * c - input[j].imag() * s;
      im += input[j].real() * s + input[j].imag() * c;
    }
    FUZZ_CHECK(std::fabs(static_cast<double>(re) - output[k].real()) <= tolerance);
    FUZZ_CHECK(std::fabs(static_cast<double>(im) - output[k].imag()) <= tolerance);
  }
}

template <typename Transform>
void checkTransform(const ComplexSpectrum& input, bool inverse, Transform transform) {
  ComplexSpectrum data = input;
  if (!isPowerOfTwo(input.size()) && input.size() > 1) {
    bool threw = false;
    try {
      transform(data, inverse);
    } catch (const std::invalid_argument&) {
      threw = true;
    }
    FUZZ_CHECK(threw && fuzz::sameBits(data, input));
    return;
  }
  transform(data, false);
  FUZZ_CHECK(data.size() == input.size());
  bool ordinary = true;
  for (const auto& value : input)
    ordinary &= std::isfinite(value.real()) && std::isfinite(value.imag()) &&
                std::abs(value) < 1e100;
  if (!ordinary) {
    transform(data, true);
    return;
  }
  if (input.size() <= 64) checkAgainstDft(input, data);
  transform(data, true);
  const double tolerance =
      1e-12 * std::log2(static_cast<double>(input.size()) + 2) * (magnitudeSum(input) + 1);
  for (size_t i = 0; i < input.size(); ++i) FUZZ_CHECK(std::abs(data[i] - input[i]) <= tolerance);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  checkSizing(input);
  const bool inverse = input.ConsumeBool();
  const ComplexSpectrum spectrum = consumeSpectrum(input);
  checkTransform(spectrum, inverse,
                 [](ComplexSpectrum& d, bool direction) { sorvanti::fft_core(d, direction); });
  checkTransform(spectrum, inverse, [](ComplexSpectrum& d, bool direction) {
    sorvanti::basic::fft_core(d, direction);
  });
  return 0;
}
