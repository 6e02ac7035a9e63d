#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "spectral.h"
#include "spectral_basic.h"

namespace {

using sorvanti::ComplexSpectrum;
using Complex = std::complex<double>;

void expectSpectrum(const ComplexSpectrum& actual, const ComplexSpectrum& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].real(), expected[i].real(), 1e-15) << "element " << i;
    EXPECT_NEAR(actual[i].imag(), expected[i].imag(), 1e-15) << "element " << i;
  }
}

TEST(FftCore, ClosedForms) {
  struct Case {
    const char* why;
    ComplexSpectrum input;
    bool inverse;
    ComplexSpectrum expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, false, {}},
      {"empty inverse", {}, true, {}},
      {"single", {{3, -2}}, false, {{3, -2}}},
      {"single inverse is not scaled", {{3, -2}}, true, {{3, -2}}},
      {"two points", {{1, 2}, {5, -1}}, false, {{6, 1}, {-4, 3}}},
      {"two points inverse", {{1, 2}, {5, -1}}, true, {{3, 0.5}, {-2, 1.5}}},
      {"positive exponent", {0, 1, 0, 0}, false, {1, {0, 1}, -1, {0, -1}}},
      {"ramp", {1, 2, 3, 4}, false, {10, {-2, -2}, -2, {-2, 2}}},
      {"inverse of impulse", {1, 0, 0, 0}, true, {0.25, 0.25, 0.25, 0.25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ComplexSpectrum full = c.input;
    sorvanti::fft_core(full, c.inverse);
    expectSpectrum(full, c.expected);
    ComplexSpectrum basic = c.input;
    sorvanti::basic::fft_core(basic, c.inverse);
    expectSpectrum(basic, c.expected);
  }
}

TEST(NextPowerOf2, Table) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 1}, {1, 1}, {2, 2}, {3, 4}, {1000, 1024}, {1025, 2048},
      {2147483647u, 2147483648u}, {2147483648u, 2147483648u}};
  for (const auto& [n, expected] : cases) {
    EXPECT_EQ(sorvanti::nextPowerOf2(n), expected) << n;
    EXPECT_EQ(sorvanti::basic::nextPowerOf2(n), expected) << n;
  }
  for (std::uint32_t n : {2147483649u, 4294967295u}) {
    try {
      sorvanti::nextPowerOf2(n);
      ADD_FAILURE() << n << " did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "nextPowerOf2: overflow");
    }
  }
}

}  // namespace
