#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "signals.h"
#include "signals_basic.h"

namespace {

TEST(Signals, CountsTruncate) {
  EXPECT_EQ(sorvanti::sampleCount(1.0, 48000), 48000u);
  EXPECT_EQ(sorvanti::sampleCount(1.00001, 48000), 48000u);
  EXPECT_EQ(sorvanti::sampleCount(1e-5, 48000), 0u);
  EXPECT_EQ(sorvanti::sampleCount(std::nan(""), 48000), 0u);
  EXPECT_EQ(sorvanti::sampleCount(-1.0, 48000), 0u);
}

}  // namespace
