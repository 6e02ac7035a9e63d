// The capture on the loopback server of scripts/jack.sh (device 129, inputs
// return the outputs 2048 samples later through 32-bit float ports).
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "measurement.h"
#include "measurement_capture.h"

namespace {

constexpr uint32_t kLoopbackId = 129;
constexpr uint32_t kLoopbackDelay = 2048;

void prepare(sorvanti::MeasurementData& data, std::vector<double> sweep, bool recordRef) {
  data.sweep = std::move(sweep);
  data.totalFrames = static_cast<uint32_t>(data.sweep.size());
  data.recordRef = recordRef;
  sorvanti::prepareCapture(data);
}

TEST(Capture, RecordsExactlyTheStimulusDelayedByTheLoopback) {
  // Values exact in 32 bits; 1.5 and -2 must come back limited, NaN as 0.
  std::vector<double> sweep(10000);
  for (size_t i = 0; i < sweep.size(); ++i) sweep[i] = static_cast<double>(i % 64) / 128.0 - 0.25;
  sweep[kLoopbackDelay * 2] = 1.5;
  sweep[kLoopbackDelay * 2 + 1] = -2.0;
  sweep[kLoopbackDelay * 2 + 2] = std::numeric_limits<double>::quiet_NaN();
  sorvanti::MeasurementData data;
  prepare(data, sweep, true);
  ASSERT_EQ(sorvanti::startMeasurement(data, 48000, kLoopbackId, kLoopbackId),
            sorvanti::kCaptureOk);
  EXPECT_TRUE(data.recordRef);
  EXPECT_EQ(data.numOutChannels, 2);
  EXPECT_EQ(data.numInChannels, 2);
  EXPECT_EQ(data.playPos.load(), sweep.size());
  ASSERT_EQ(data.micSamples.size(), sweep.size());
  for (size_t i = 0; i < sweep.size(); ++i) {
    double expected = i < kLoopbackDelay ? 0.0 : sweep[i - kLoopbackDelay];
    if (i == kLoopbackDelay * 3) expected = 0.95;
    if (i == kLoopbackDelay * 3 + 1) expected = -0.95;
    if (i == kLoopbackDelay * 3 + 2) expected = 0.0;
    ASSERT_EQ(data.micSamples[i], static_cast<double>(static_cast<float>(expected))) << i;
    ASSERT_EQ(data.refSamples[i], data.micSamples[i]) << "both outputs play the same, " << i;
  }
}

// Told apart from a stream that cannot be opened: the server lists devices,
// but not these (0 is never a device's id).
TEST(Capture, UnknownDevicesAreNotOpened) {
  for (const auto& [out, in] : {std::pair<uint32_t, uint32_t>{12345, kLoopbackId},
                                std::pair<uint32_t, uint32_t>{kLoopbackId, 12345},
                                std::pair<uint32_t, uint32_t>{0, kLoopbackId}}) {
    sorvanti::MeasurementData data;
    prepare(data, std::vector<double>(4800, 0.1), false);
    EXPECT_EQ(sorvanti::startMeasurement(data, 48000, out, in), sorvanti::kCaptureUnknownDevice);
    EXPECT_EQ(data.playPos.load(), 0u) << "nothing played";
  }
}

}  // namespace
