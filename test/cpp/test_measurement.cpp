#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "devices.h"
#include "errors.h"
#include "measurement.h"
#include "measurement_basic.h"
#include "signals.h"
#include "signals_basic.h"
#include "spectral.h"
#include "spectral_basic.h"

namespace {

using sorvanti::MeasurementData;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void prepare(MeasurementData& data, std::vector<double> sweep, bool recordRef, int outChannels,
             int inChannels) {
  data.sweep = std::move(sweep);
  data.totalFrames = static_cast<uint32_t>(data.sweep.size());
  data.recordRef = recordRef;
  data.numOutChannels = outChannels;
  data.numInChannels = inChannels;
  sorvanti::prepareCapture(data);
}

// One callback on interleaved buffers; returns the callback's result.
int runBuffer(MeasurementData& data, std::vector<double>& output, const std::vector<double>& input,
              unsigned int frames) {
  output.assign(frames * static_cast<size_t>(data.numOutChannels), -7.0);
  return sorvanti::duplexCallback(output.data(), const_cast<double*>(input.data()), frames, 0.0, 0,
                                  &data);
}

TEST(DuplexCallback, LimitsWhatItPlaysButNotWhatItRecords) {
  struct Case {
    double stimulus;
    double played;
  };
  const Case cases[] = {{1.5, 0.95},  {-2.0, -0.95}, {kNaN, 0.0},  {kInf, 0.0},
                        {-kInf, 0.0}, {0.3, 0.3},    {0.95, 0.95}, {-0.25, -0.25}};
  std::vector<double> sweep;
  for (const Case& c : cases) sweep.push_back(c.stimulus);
  MeasurementData data;
  prepare(data, sweep, true, 2, 2);
  // Input channel 1 carries out-of-range values, channel 2 their negatives.
  std::vector<double> input;
  for (size_t i = 0; i < sweep.size(); ++i) {
    input.push_back(1.5 + static_cast<double>(i));
    input.push_back(-1.5 - static_cast<double>(i));
  }
  std::vector<double> output;
  EXPECT_EQ(runBuffer(data, output, input, static_cast<unsigned int>(sweep.size())), 0);
  for (size_t i = 0; i < sweep.size(); ++i) {
    EXPECT_EQ(output[2 * i], cases[i].played) << "case " << i;
    EXPECT_EQ(output[2 * i + 1], cases[i].played) << "both outputs alike, case " << i;
    EXPECT_EQ(data.micSamples[i], input[2 * i]);
    EXPECT_EQ(data.refSamples[i], input[2 * i + 1]);
  }
  EXPECT_EQ(data.playPos.load(), sweep.size());
  EXPECT_FALSE(data.done.load());
}

TEST(DuplexCallback, OneChannelEachWayLeavesTheReferenceUntouched) {
  MeasurementData data;
  prepare(data, {0.1, 0.2, 0.3}, false, 1, 1);
  std::vector<double> output;
  runBuffer(data, output, {4.0, 5.0, 6.0}, 3);
  EXPECT_EQ(output, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_EQ(data.micSamples, (std::vector<double>{4.0, 5.0, 6.0}));
  EXPECT_TRUE(data.refSamples.empty());
}

TEST(DuplexCallback, EndOfTheStimulus) {
  struct Case {
    const char* why;
    uint32_t totalFrames;
    unsigned int bufferFrames;
    int buffersBeforeDone;  // buffers that do not yet meet a frame past the end
  };
  const Case cases[] = {
      {"stimulus fills its last buffer exactly: done on the next, silent one", 8, 4, 2},
      {"last buffer partly silent: done in that buffer", 6, 4, 1},
      {"empty stimulus: the first buffer is silent", 0, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<double> sweep(c.totalFrames);
    for (uint32_t i = 0; i < c.totalFrames; ++i) sweep[i] = 0.01 * (i + 1);
    MeasurementData data;
    prepare(data, sweep, false, 1, 1);
    std::vector<double> output;
    std::vector<double> played;
    std::vector<double> input(c.bufferFrames);
    int buffer = 0;
    for (; buffer < 10 && !data.done.load(); ++buffer) {
      for (unsigned int f = 0; f < c.bufferFrames; ++f)
        input[f] = 100.0 + buffer * c.bufferFrames + f;
      // The stop is left to the measurement thread: the callback never asks for it.
      EXPECT_EQ(runBuffer(data, output, input, c.bufferFrames), 0);
      played.insert(played.end(), output.begin(), output.end());
    }
    EXPECT_EQ(buffer, c.buffersBeforeDone + 1);
    EXPECT_EQ(data.playPos.load(), c.totalFrames);
    // Exactly the stimulus was played, silence after it, and exactly its frames recorded.
    for (size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i], i < c.totalFrames ? sweep[i] : 0.0) << i;
    }
    ASSERT_EQ(data.micSamples.size(), c.totalFrames);
    for (uint32_t i = 0; i < c.totalFrames; ++i) EXPECT_EQ(data.micSamples[i], 100.0 + i);
  }
}

TEST(DuplexCallback, TailPlaysSilenceAndRecords) {
  MeasurementData data;
  prepare(data, {0.1, 0.2}, false, 1, 1);
  data.totalFrames = 5;  // two stimulus frames, three of tail
  sorvanti::prepareCapture(data);
  std::vector<double> output;
  EXPECT_EQ(runBuffer(data, output, {1, 2, 3, 4, 5, 6}, 6), 0);
  EXPECT_EQ(output, (std::vector<double>{0.1, 0.2, 0, 0, 0, 0}));
  EXPECT_EQ(data.micSamples, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(data.done.load()) << "the sixth frame is past the tail";
}

TEST(DuplexCallback, MetersPeakClippingAndDropouts) {
  MeasurementData data;
  prepare(data, std::vector<double>(8, 0.0), true, 1, 2);
  // Channel 1: one sample at the clip level and one beyond it; channel 2 none.
  const std::vector<double> input = {0.5,  0.1, -0.999, 0.2, 0.25, -0.3, 1.5, 0.0,
                                     kNaN, 0.4, 0.0,    0.0, 0.0,  0.0,  0.0, 0.0};
  std::vector<double> output(8);
  sorvanti::duplexCallback(output.data(), const_cast<double*>(input.data()), 8, 0, 0, &data);
  EXPECT_EQ(data.meter.peak[0].load(), 1.5);
  EXPECT_EQ(data.meter.peak[1].load(), 0.4) << "NaN is no peak";
  EXPECT_EQ(data.meter.clipped[0].load(), 2u);
  EXPECT_EQ(data.meter.clipped[1].load(), 0u);
  EXPECT_EQ(data.meter.dropouts.load(), 0u);
  // Any non-zero status is an over- or underflow of the stream.
  sorvanti::duplexCallback(output.data(), const_cast<double*>(input.data()), 1, 0, 1, &data);
  sorvanti::duplexCallback(output.data(), const_cast<double*>(input.data()), 1, 0, 2, &data);
  EXPECT_EQ(data.meter.dropouts.load(), 2u);
}

// A loopback without audio: device input N is N times what device output N
// played `delay` frames earlier (delay at least one buffer), so input 2
// hears twice input 1 when both outputs play the stimulus; driven in buffers
// of 1024 frames through the real callback until it reports the end. The
// channels follow planChannels, as the RtAudio capture's do.
struct FakeLoopback final : sorvanti::CaptureDevice {
  uint32_t delay = 2048;
  uint32_t reportedLatency = 0;
  uint32_t outputs = 2;  // the device's channels
  uint32_t inputs = 2;
  uint32_t expectedRate = 48000;
  int openResult = sorvanti::kCaptureOk;
  int failOnCapture = -1;  // capture index that fails with `failure`
  int failure = sorvanti::kCaptureInterrupted;
  double offsetPerCall = 0;  // added to the mic recording of capture k as k * offset
  std::function<void(int capture, MeasurementData&)> duringCapture;  // after each buffer
  int opens = 0;
  int calls = 0;
  int closes = 0;
  sorvanti::ChannelPlan plan;
  std::vector<std::vector<double>> played;  // per capture, what the stream's first output played
  // per capture, what each device output played (index 0 unused)
  std::vector<std::vector<std::vector<double>>> playedOn;
  std::vector<uint32_t> totals;  // frames each capture recorded

  int open(MeasurementData& data, const sorvanti::MeasurementSetup& setup, uint32_t, uint32_t,
           const sorvanti::CaptureWatch&) override {
    EXPECT_EQ(setup.rate(), expectedRate);
    ++opens;
    if (openResult != sorvanti::kCaptureOk) return openResult;
    plan = sorvanti::planChannels(setup, data.recordRef, outputs, inputs);
    if (plan.missingChannel != 0) {
      throw sorvanti::CodedError(sorvanti::errc::kChannelUnsupported,
                                 sorvanti::missingChannelText(plan));
    }
    sorvanti::useChannels(plan, data);
    return sorvanti::kCaptureOk;
  }

  uint32_t latencyFrames() const override { return reportedLatency; }

  void close() noexcept override { ++closes; }

  int capture(MeasurementData& data, const sorvanti::CaptureWatch& watch) override {
    EXPECT_EQ(opens, 1) << "one open for the whole measurement";
    EXPECT_EQ(closes, 0) << "no capture after the close";
    const int call = calls++;
    EXPECT_EQ(data.micSamples.size(), data.totalFrames);
    EXPECT_EQ(data.playPos.load(), 0u);
    EXPECT_FALSE(data.done.load());
    if (call == failOnCapture) return failure;
    const unsigned int frames = 1024;
    const auto outStep = static_cast<size_t>(data.numOutChannels);
    const auto inStep = static_cast<size_t>(data.numInChannels);
    std::vector<std::vector<double>> history(outputs + 1);
    std::vector<double> output(frames * outStep);
    std::vector<double> input(frames * inStep);
    while (!data.done.load()) {
      if (watch.stop != nullptr && watch.stop->requested()) return sorvanti::kCaptureStopped;
      const size_t start = history[1].size();
      for (unsigned int f = 0; f < frames; ++f) {
        const size_t t = start + f;
        for (size_t c = 0; c < inStep; ++c) {
          const uint32_t channel = plan.firstInput + static_cast<uint32_t>(c) + 1;
          const bool heard = channel <= outputs && t >= delay;
          input[f * inStep + c] = heard ? channel * history[channel][t - delay] : 0.0;
        }
        input[f * inStep + static_cast<size_t>(data.micChannel)] += call * offsetPerCall;
      }
      sorvanti::duplexCallback(output.data(), input.data(), frames, 0, 0, &data);
      for (uint32_t channel = 1; channel <= outputs; ++channel) {
        const bool open = channel > plan.firstOutput && channel <= plan.firstOutput + outStep;
        for (unsigned int f = 0; f < frames; ++f) {
          history[channel].push_back(open ? output[f * outStep + (channel - 1 - plan.firstOutput)]
                                          : 0.0);
        }
      }
      if (watch.tick) watch.tick();
      if (duringCapture) duringCapture(call, data);
    }
    played.push_back(history[plan.firstOutput + 1]);
    playedOn.push_back(history);
    totals.push_back(data.totalFrames);
    return sorvanti::kCaptureOk;
  }
};

void request(sorvanti::Measurement& m, double durationSec, int32_t signalType, int32_t repetitions,
             bool recordRef, std::vector<double> fir = {}) {
  m.durationSec = durationSec;
  m.signalType = signalType;
  m.repetitions = repetitions;
  m.data.recordRef = recordRef;
  m.fir = std::move(fir);
}

void run(sorvanti::Measurement& m, FakeLoopback& loopback,
         const sorvanti::MeasurementControl& control = {}) {
  sorvanti::runMeasurement(m, loopback, control, std::chrono::milliseconds(0));
}

std::vector<double> delayed(const std::vector<double>& signal, uint32_t delay, size_t length) {
  std::vector<double> out(length, 0.0);
  for (size_t i = delay; i < length && i - delay < signal.size(); ++i) out[i] = signal[i - delay];
  return out;
}

TEST(MeasurementPipeline, SweepBecomesTheImpulseResponseOfTheLoopback) {
  FakeLoopback loopback;
  sorvanti::Measurement m;
  request(m, 1.0, 0, 1, true);
  run(m, loopback);
  std::vector<double> sweep;
  sorvanti::generateLogSweep(sweep, 1.0, 48000);
  ASSERT_EQ(loopback.played.size(), 1u);
  // Played as generated (peak 0.707), no levelling.
  for (size_t i = 0; i < sweep.size(); ++i) ASSERT_EQ(loopback.played[0][i], sweep[i]) << i;
  // The whole sweep came back: the tail holds its last 2048 frames.
  EXPECT_EQ(loopback.totals, (std::vector<uint32_t>{48000 + sorvanti::kSweepTailFrames}));
  std::vector<double> expected = delayed(sweep, 2048, sweep.size() + 2048);
  sorvanti::doDeconvolution(expected, sweep, 1e-6, 131072);
  ASSERT_EQ(m.data.totalFrames, 131072u);
  ASSERT_EQ(m.data.micSamples.size(), 131072u);
  ASSERT_EQ(m.data.refSamples.size(), 131072u);
  size_t peak = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(m.data.micSamples[i], expected[i], 1e-12);
    EXPECT_NEAR(m.data.refSamples[i], 2 * expected[i], 2e-12);
    if (std::fabs(m.data.micSamples[i]) > std::fabs(m.data.micSamples[peak])) peak = i;
  }
  EXPECT_EQ(peak, 2048u);
  EXPECT_EQ(m.sweepLen, 48000u);
  EXPECT_EQ(m.firDelay + m.preRoll + m.postRoll, 0u);
  EXPECT_FALSE(m.warned);
  EXPECT_EQ(m.sampleRate, 48000u);
}

TEST(MeasurementPipeline, NoiseKindsReturnTheLevelledStimulusDelayed) {
  struct Case {
    int32_t signalType;
    void (*generate)(std::vector<double>&, double, uint32_t);
  };
  const Case cases[] = {
      {1, sorvanti::generatePinkNoise},
      {2, sorvanti::generateWhiteNoise},
      {5, sorvanti::generateMultitone},
      {7, sorvanti::generateLogSweep},  // unknown kinds play the sweep, levelled like noise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalType);
    sorvanti::seedSharedRandom(11);
    std::vector<double> stimulus;
    c.generate(stimulus, 0.5, 48000);
    sorvanti::applyFadeAndNormalize(stimulus, 48000, true, -1, -1);
    sorvanti::seedSharedRandom(11);
    FakeLoopback loopback;
    sorvanti::Measurement m;
    request(m, 0.5, c.signalType, 1, false);
    run(m, loopback);
    ASSERT_EQ(m.data.micSamples.size(), 24000u);
    EXPECT_EQ(m.sweepLen, 24000u);
    EXPECT_EQ(m.data.micSamples, delayed(stimulus, 2048, 24000));
    EXPECT_TRUE(m.data.refSamples.empty());
  }
}

TEST(MeasurementPipeline, RepetitionsAreAveraged) {
  struct Case {
    int32_t repetitions;
    int expectedCalls;
  };
  for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.repetitions);
    FakeLoopback loopback;
    loopback.offsetPerCall = 0.25;  // recordings 0, +0.25, +0.5: mean +0.25 for three
    sorvanti::Measurement m;
    request(m, 0.1, 2, c.repetitions, true);
    run(m, loopback);
    EXPECT_EQ(loopback.calls, c.expectedCalls);
    EXPECT_EQ(m.repetitions, c.expectedCalls);
    const double offset = 0.25 * (c.expectedCalls - 1) / 2.0;
    ASSERT_EQ(m.data.micSamples.size(), 4800u);
    std::vector<double> stimulus = loopback.played[0];
    stimulus.resize(4800);
    const std::vector<double> expected = delayed(stimulus, 2048, 4800);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(m.data.micSamples[i], expected[i] + offset, 1e-15);
      EXPECT_NEAR(m.data.refSamples[i], 2 * expected[i], 1e-15);
    }
  }
}

TEST(MeasurementPipeline, FirIsAppliedLevelledAndItsDelayRemoved) {
  const std::vector<double> fir = {0.1, 0.2, 0.4, 0.2, 0.1, 0.05, 0.0};  // 7 taps, delay 3
  sorvanti::seedSharedRandom(5);
  std::vector<double> stimulus;
  sorvanti::generateWhiteNoise(stimulus, 0.25, 48000);
  sorvanti::seedSharedRandom(5);
  FakeLoopback loopback;
  sorvanti::Measurement m;
  request(m, 0.25, 2, 1, false, fir);
  run(m, loopback);
  // Direct convolution, then the peak to 0.5, no fade.
  std::vector<double> played(stimulus.size() + fir.size() - 1, 0.0);
  for (size_t n = 0; n < played.size(); ++n) {
    for (size_t j = 0; j < fir.size(); ++j) {
      if (n >= j && n - j < stimulus.size()) played[n] += fir[j] * stimulus[n - j];
    }
  }
  double peak = 0;
  for (double s : played) peak = std::max(peak, std::fabs(s));
  for (double& s : played) s *= 0.5 / peak;
  ASSERT_EQ(loopback.played[0].size() >= played.size(), true);
  for (size_t i = 0; i < played.size(); ++i) EXPECT_NEAR(loopback.played[0][i], played[i], 1e-12);
  // L + M - 1 - (M - 1) / 2 samples, the recording without its first 3.
  ASSERT_EQ(m.data.micSamples.size(), 12000u + 6 - 3);
  EXPECT_EQ(m.data.totalFrames, 12003u);
  const std::vector<double> recording = delayed(played, 2048, 12006);
  for (size_t i = 0; i < 12003; ++i) EXPECT_NEAR(m.data.micSamples[i], recording[i + 3], 1e-12);
  EXPECT_EQ(m.firDelay, 3u);
  EXPECT_EQ(m.preRoll, 3u);
  EXPECT_EQ(m.postRoll, 3u);
  EXPECT_EQ(m.sweepLen, 12000u);
  EXPECT_FALSE(m.warned);
}

TEST(MeasurementPipeline, FirDelayAndWarning) {
  struct Case {
    double durationSec;
    size_t taps;
    uint32_t firDelay;
    bool warned;
  };
  const Case cases[] = {
      {0.01, 999, 499, true}, {1.0, 999, 499, false}, {0.01, 481, 240, false},
      {0.01, 483, 241, true}, {0.01, 1, 0, false},    {0.01, 2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taps);
    std::vector<double> fir(c.taps, 0.0);
    fir[c.taps / 2] = 1.0;
    FakeLoopback loopback;
    sorvanti::Measurement m;
    request(m, c.durationSec, 1, 1, false, fir);
    run(m, loopback);
    const size_t length = static_cast<size_t>(c.durationSec * 48000);
    EXPECT_EQ(m.firDelay, c.firDelay);
    EXPECT_EQ(m.warned, c.warned);
    EXPECT_EQ(m.data.micSamples.size(), length + c.taps - 1 - (c.taps - 1) / 2);
  }
}

TEST(MeasurementPipeline, ReferenceDroppedWhenTheInputHasOneChannel) {
  FakeLoopback loopback;
  loopback.inputs = 1;
  sorvanti::Measurement m;
  request(m, 0.1, 0, 2, true);
  run(m, loopback);
  EXPECT_FALSE(m.data.recordRef);
  EXPECT_TRUE(m.data.refSamples.empty());
  EXPECT_EQ(m.data.micSamples.size(), 16384u);
}

// "CODE: text" of the failure, as the rejection will carry them; a failure
// without a code of its own shows as ERR_INTERNAL.
std::string failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::runtime_error& error) {
    return std::string(sorvanti::errorCodeOf(error)) + ": " + error.what();
  }
  return "";
}

std::string coded(const char* code, const char* text) { return std::string(code) + ": " + text; }

TEST(MeasurementPipeline, SweepTailFollowsTheLatencyWithinTheTransform) {
  EXPECT_EQ(sorvanti::sweepTailFrames(0, 100000), 24000u) << "at least 0.5 s";
  EXPECT_EQ(sorvanti::sweepTailFrames(20000, 100000), 32000u) << "latency and its margin";
  EXPECT_EQ(sorvanti::sweepTailFrames(20000, 30000), 30000u)
      << "as far as the transform leaves room";
  EXPECT_EQ(sorvanti::sweepTailFrames(4294967295u, 7), 7u);
  EXPECT_EQ(sorvanti::sweepTailFrames(0, 0), 0u);

  struct Case {
    const char* why;
    double durationSec;
    int32_t signalType;
    size_t firTaps;
    uint32_t latency;  // the loopback's, and what it reports
    uint32_t recorded;
    size_t resultLength;
  };
  const Case cases[] = {
      {"1 s sweep: 0.5 s of tail", 1.0, 0, 0, 2048, 48000 + 24000, 131072},
      {"a latency beyond the tail lengthens it", 1.0, 0, 0, 20000, 48000 + 32000, 131072},
      {"0.25 s: what the transform leaves", 0.25, 0, 0, 2048, 32768, 32768},
      {"with a FIR the tail follows the filtered stimulus", 0.25, 0, 7, 2048, 12006 + 20765, 32768},
      {"noise kinds record the stimulus only", 0.25, 2, 0, 2048, 12000, 12000},
      {"kinds past 5 play the sweep without a tail", 0.25, 7, 0, 2048, 12000, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<double> fir(c.firTaps, 0.0);
    if (!fir.empty()) fir[c.firTaps / 2] = 1.0;
    FakeLoopback loopback;
    loopback.delay = c.latency;
    loopback.reportedLatency = c.latency;
    sorvanti::Measurement m;
    request(m, c.durationSec, c.signalType, 2, false, fir);
    run(m, loopback);
    EXPECT_EQ(loopback.totals, (std::vector<uint32_t>{c.recorded, c.recorded}));
    EXPECT_EQ(m.data.micSamples.size(), c.resultLength);
    if (c.signalType == 0) {
      size_t peak = 0;
      for (size_t i = 0; i < m.data.micSamples.size(); ++i) {
        if (std::fabs(m.data.micSamples[i]) > std::fabs(m.data.micSamples[peak])) peak = i;
      }
      EXPECT_EQ(peak, c.latency);
    }
  }
}

TEST(MeasurementPipeline, StopEndsTheMeasurementWhereverItIs) {
  struct Case {
    const char* why;
    int stopDuringCapture;  // capture index whose second buffer asks for the stop; -1 none
    bool stopBefore;
    int openResult;
    int opens;
    int calls;
    int closes;  // the stream is closed on the way out once it was opened
  };
  constexpr int ok = sorvanti::kCaptureOk;
  const Case cases[] = {
      {"before anything: nothing opened", -1, true, ok, 0, 0, 0},
      {"during the open: the device gave up on it, nothing to close", -1, false,
       sorvanti::kCaptureStopped, 1, 0, 0},
      {"during the first capture", 0, false, ok, 1, 1, 1},
      {"during the second capture", 1, false, ok, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sorvanti::StopToken stop;
    if (c.stopBefore) stop.request(sorvanti::StopReason::aborted);
    FakeLoopback loopback;
    loopback.openResult = c.openResult;
    bool heldWhileOpen = false;
    loopback.duringCapture = [&](int capture, MeasurementData& data) {
      heldWhileOpen = stop.rejectionHeld();
      if (capture == c.stopDuringCapture && data.playPos.load() >= 2048) {
        stop.request(sorvanti::StopReason::aborted);
      }
    };
    sorvanti::Measurement m;
    request(m, 0.1, 0, 3, false);
    sorvanti::MeasurementControl control;
    control.stop = &stop;
    EXPECT_THROW(run(m, loopback, control), sorvanti::Stopped);
    EXPECT_EQ(loopback.opens, c.opens);
    EXPECT_EQ(loopback.calls, c.calls);
    EXPECT_EQ(loopback.closes, c.closes);
    EXPECT_EQ(heldWhileOpen, c.calls > 0) << "an abort's rejection waits while the stream is open";
    EXPECT_FALSE(stop.rejectionHeld()) << "released with the close";
  }
}

TEST(MeasurementPipeline, StopCutsThePauseShort) {
  sorvanti::StopToken stop;
  FakeLoopback loopback;
  sorvanti::Measurement m;
  request(m, 0.05, 2, 2, false);
  sorvanti::MeasurementControl control;
  control.stop = &stop;
  control.onProgress = [&stop](const sorvanti::MeasurementProgress& progress) {
    if (progress.phase == sorvanti::MeasurementProgress::Phase::pause) {
      stop.request(sorvanti::StopReason::aborted);
    }
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(sorvanti::runMeasurement(m, loopback, control, std::chrono::hours(1)),
               sorvanti::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  EXPECT_EQ(loopback.calls, 1);
}

TEST(MeasurementPipeline, ProgressFollowsThePhasesAndTheRecording) {
  using Phase = sorvanti::MeasurementProgress::Phase;
  FakeLoopback loopback;
  // Slow the fake down so that ticks pass the reporting interval.
  loopback.duringCapture = [](int, MeasurementData&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  };
  sorvanti::Measurement m;
  request(m, 0.5, 0, 2, true);
  std::vector<sorvanti::MeasurementProgress> reports;
  std::vector<int> closesAtReport;
  sorvanti::MeasurementControl control;
  control.onProgress = [&](const sorvanti::MeasurementProgress& p) {
    reports.push_back(p);
    closesAtReport.push_back(loopback.closes);
  };
  sorvanti::runMeasurement(m, loopback, control, std::chrono::milliseconds(120));
  ASSERT_GE(reports.size(), 6u);
  // Phases in order, each capture's frames rising to its total.
  const std::vector<std::pair<Phase, int32_t>> order = {{Phase::opening, 1},
                                                        {Phase::capture, 1},
                                                        {Phase::pause, 1},
                                                        {Phase::capture, 2},
                                                        {Phase::processing, 2}};
  size_t next = 0;
  uint32_t lastFrames = 0;
  double loudest = -1e9;
  for (const auto& p : reports) {
    if (next < order.size() && p.phase == order[next].first && p.repetition == order[next].second) {
      ++next;
      lastFrames = 0;
    } else {
      ASSERT_EQ(p.phase, order[next - 1].first) << "phases in order";
    }
    EXPECT_EQ(p.repetitions, 2);
    EXPECT_GE(p.framesDone, lastFrames);
    lastFrames = p.framesDone;
    // From the first report on: the capture's whole length and both channels.
    EXPECT_EQ(p.framesTotal, 24000u + 24000u);
    EXPECT_EQ(p.channels, 2);
    loudest = std::max(loudest, p.peakDb[0]);
  }
  // The stream is closed before the processing, and only then.
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(closesAtReport[i], reports[i].phase == Phase::processing ? 1 : 0) << i;
  }
  EXPECT_EQ(next, order.size());
  const auto& last = reports.back();
  EXPECT_EQ(last.framesDone, last.framesTotal);
  // The sweep's peak of 0.707 comes back on input 1, twice that on input 2,
  // which clips: every sample of the second input above 0.999 is counted.
  EXPECT_NEAR(loudest, 20 * std::log10(0.707), 0.01);
  EXPECT_EQ(last.clipped[0], 0u);
  EXPECT_GT(last.clipped[1], 0u);
  EXPECT_EQ(last.dropouts, 0u);
}

TEST(MeasurementPipeline, Failures) {
  struct Case {
    const char* why;
    double durationSec;
    int openResult;
    int failOnCapture;
    int failure;
    std::string text;
    int opens;  // opens attempted
    int calls;  // captures attempted
  };
  constexpr int ok = sorvanti::kCaptureOk;
  namespace errc = sorvanti::errc;
  const Case cases[] = {
      {"zero duration", 0.0, ok, -1, 0, coded(errc::kInvalidArgValue, sorvanti::kDurationText), 0,
       0},
      {"negative duration", -1.0, ok, -1, 0, coded(errc::kInvalidArgValue, sorvanti::kDurationText),
       0, 0},
      {"shorter than one sample", 1e-5, ok, -1, 0,
       coded(errc::kInvalidArgValue, sorvanti::kEmptySweepText), 0, 0},
      {"NaN yields no samples", kNaN, ok, -1, 0,
       coded(errc::kInvalidArgValue, sorvanti::kEmptySweepText), 0, 0},
      {"more samples than 32 bits count", 1e6, ok, -1, 0,
       coded(errc::kInvalidArgValue, sorvanti::kDurationTooLongText), 0, 0},
      {"buffers beyond this machine's memory", 80000.0, ok, -1, 0, "bad_alloc", 0, 0},
      {"the stream cannot be opened", 0.05, sorvanti::kCaptureNotOpened, -1, 0,
       coded(errc::kDeviceOpen, sorvanti::kStreamOpenText), 1, 0},
      {"the backend asked for lists no device", 0.05, sorvanti::kCaptureApiUnavailable, -1, 0,
       coded(errc::kApiUnavailable, sorvanti::kApiUnavailableText), 1, 0},
      {"second of three captures interrupted", 0.05, ok, 1, sorvanti::kCaptureInterrupted,
       coded(errc::kStreamInterrupted, sorvanti::kStreamInterruptedText), 1, 2},
      {"stream never ended", 0.05, ok, 0, sorvanti::kCaptureStalled,
       coded(errc::kStreamStalled, sorvanti::kStreamStalledText), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeLoopback loopback;
    loopback.openResult = c.openResult;
    loopback.failOnCapture = c.failOnCapture;
    loopback.failure = c.failure;
    sorvanti::Measurement m;
    request(m, c.durationSec, 0, 3, true);
    EXPECT_EQ(failureOf([&] { run(m, loopback); }), c.text);
    EXPECT_EQ(loopback.opens, c.opens);
    EXPECT_EQ(loopback.calls, c.calls);
    EXPECT_EQ(m.sweepLen, 0u) << "no result fields on failure";
  }
}

// The basic build's pipeline.

void basicRequest(sorvanti::basic::Measurement& m, double durationSec, int32_t signalType,
                  int32_t repetitions, bool recordRef) {
  m.durationSec = durationSec;
  m.signalType = signalType;
  m.repetitions = repetitions;
  m.data.recordRef = recordRef;
}

void runBasic(sorvanti::basic::Measurement& m, FakeLoopback& loopback,
              const sorvanti::MeasurementControl& control = {}) {
  sorvanti::basic::runMeasurement(m, loopback, control, std::chrono::milliseconds(0));
}

TEST(BasicMeasurementPipeline, SweepDeconvolvedWithoutRegularisation) {
  FakeLoopback loopback;
  sorvanti::basic::Measurement m;
  basicRequest(m, 1.0, 0, 1, true);
  runBasic(m, loopback);
  std::vector<double> sweep;
  sorvanti::basic::generateLogSweep(sweep, 1.0, 48000);
  for (size_t i = 0; i < sweep.size(); ++i) ASSERT_EQ(loopback.played[0][i], sweep[i]) << i;
  std::vector<double> expected = delayed(sweep, 2048, sweep.size() + 2048);
  sorvanti::basic::doDeconvolution(expected, sweep, 131072);
  ASSERT_EQ(m.data.totalFrames, 131072u);
  ASSERT_EQ(m.data.micSamples.size(), expected.size());
  size_t peak = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(m.data.micSamples[i], expected[i], 1e-12);
    EXPECT_NEAR(m.data.refSamples[i], 2 * expected[i], 2e-12);
    if (std::fabs(m.data.micSamples[i]) > std::fabs(m.data.micSamples[peak])) peak = i;
  }
  EXPECT_EQ(peak, 2048u);
}

TEST(BasicMeasurementPipeline, StimuliArePlayedAsGenerated) {
  struct Case {
    int32_t signalType;
    void (*generate)(std::vector<double>&, double, uint32_t);
  };
  const Case cases[] = {
      {1, sorvanti::basic::generatePinkNoise},
      {2, sorvanti::basic::generateWhiteNoise},
      {5, sorvanti::basic::generateMultitone},
      {7, sorvanti::basic::generateLogSweep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalType);
    sorvanti::seedSharedRandom(3);
    std::vector<double> stimulus;
    c.generate(stimulus, 0.2, 48000);
    sorvanti::seedSharedRandom(3);
    FakeLoopback loopback;
    sorvanti::basic::Measurement m;
    basicRequest(m, 0.2, c.signalType, 2, false);
    runBasic(m, loopback);
    EXPECT_EQ(loopback.calls, 2);
    std::vector<double> expected = delayed(stimulus, 2048, 9600);
    ASSERT_EQ(m.data.micSamples.size(), 9600u);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(m.data.micSamples[i], expected[i], 1e-16);
    }
  }
}

TEST(BasicMeasurementPipeline, DurationWithoutSamplesResolvesEmpty) {
  for (double durationSec : {0.0, -1.0, 1e-5, kNaN}) {
    SCOPED_TRACE(durationSec);
    FakeLoopback loopback;
    sorvanti::basic::Measurement m;
    basicRequest(m, durationSec, 0, 1, true);
    runBasic(m, loopback);
    EXPECT_EQ(loopback.calls, 0);
    EXPECT_EQ(m.data.totalFrames, 0u);
    EXPECT_TRUE(m.data.micSamples.empty());
    EXPECT_TRUE(m.data.refSamples.empty());
    EXPECT_TRUE(m.data.recordRef);
  }
}

TEST(BasicMeasurementPipeline, SweepKeepsItsTransformWithTheTail) {
  FakeLoopback loopback;
  sorvanti::basic::Measurement m;
  basicRequest(m, 0.25, 0, 1, false);
  runBasic(m, loopback);
  EXPECT_EQ(loopback.totals, (std::vector<uint32_t>{32768}));
  EXPECT_EQ(m.data.micSamples.size(), 32768u);
}

TEST(BasicMeasurementPipeline, SharedGuards) {
  struct Case {
    double durationSec;
    int openResult;
    int failure;  // of the first capture
    std::string text;
  };
  constexpr int ok = sorvanti::kCaptureOk;
  namespace errc = sorvanti::errc;
  const Case cases[] = {
      {1e6, ok, ok, coded(errc::kInvalidArgValue, sorvanti::kDurationTooLongText)},
      {80000.0, ok, ok, "bad_alloc"},
      {0.05, sorvanti::kCaptureNotOpened, ok, coded(errc::kDeviceOpen, sorvanti::kStreamOpenText)},
      {0.05, sorvanti::kCaptureApiUnavailable, ok,
       coded(errc::kApiUnavailable, sorvanti::kApiUnavailableText)},
      {0.05, ok, sorvanti::kCaptureInterrupted,
       coded(errc::kStreamInterrupted, sorvanti::kStreamInterruptedText)},
      {0.05, ok, sorvanti::kCaptureStalled,
       coded(errc::kStreamStalled, sorvanti::kStreamStalledText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeLoopback loopback;
    loopback.openResult = c.openResult;
    if (c.failure != ok) {
      loopback.failOnCapture = 0;
      loopback.failure = c.failure;
    }
    sorvanti::basic::Measurement m;
    basicRequest(m, c.durationSec, 0, 1, false);
    EXPECT_EQ(failureOf([&] { runBasic(m, loopback); }), c.text);
  }
}

// A sweep whose whole recording (stimulus and tail) the reported latency
// covers would deconvolve to all zeros: both builds refuse it once the stream
// is open, before a capture; anything shorter of latency, and the kinds that
// are not deconvolved, go on as before.
TEST(MeasurementPipeline, SweepTooShortForTheLatency) {
  struct Case {
    const char* why;
    double durationSec;
    int32_t signalType;
    uint32_t latency;
    bool refused;
    std::optional<double> tailSec = std::nullopt;
  };
  // 0.01 s: 480 samples, recorded with their tail up to the transform, 1024.
  const Case cases[] = {
      {"the latency is the recording's length", 0.01, 0, 1024, true},
      {"one frame of the sweep comes back", 0.01, 0, 1023, false},
      {"far beyond the recording", 0.01, 0, 200000, true},
      {"a noise kind records what it records, as before", 0.01, 2, 200000, false},
      {"kinds past 5 play the sweep but are not deconvolved", 0.01, 7, 200000, false},
      {"a longer sweep's tail follows the latency", 0.5, 0, 30000, false},
      // A chosen tail is counted as it is: 0.05 s is 2400 samples.
      {"no tail on a path as long as the stimulus", 0.05, 0, 2400, true, 0.0},
      {"a chosen tail that outlasts the latency", 0.05, 0, 7199, false, 0.1},
      {"a chosen tail the latency still covers", 0.05, 0, 7200, true, 0.1},
  };
  const std::string refusal = coded(sorvanti::errc::kSweepTooShort, sorvanti::kSweepTooShortText);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeLoopback full;
    full.reportedLatency = c.latency;
    full.delay = std::max<uint32_t>(c.latency, 1024);
    sorvanti::Measurement m;
    request(m, c.durationSec, c.signalType, 2, false);
    m.setup.tailSec = c.tailSec;
    EXPECT_EQ(failureOf([&] { run(m, full); }), c.refused ? refusal : "");
    EXPECT_EQ(full.calls, c.refused ? 0 : 2) << "refused before anything is played";
    EXPECT_EQ(full.closes, 1);

    FakeLoopback basic;
    basic.reportedLatency = c.latency;
    basic.delay = full.delay;
    sorvanti::basic::Measurement b;
    basicRequest(b, c.durationSec, c.signalType, 2, false);
    b.setup.tailSec = c.tailSec;
    EXPECT_EQ(failureOf([&] { runBasic(b, basic); }), c.refused ? refusal : "");
    EXPECT_EQ(basic.calls, c.refused ? 0 : 2);
  }
}

// The size check asks the shared memory budget, so an address-space limit
// bounds a measurement as well as physical memory does.
TEST(MeasurementPipeline, SizeCheckFollowsTheAddressSpaceLimit) {
  if (!sorvanti::test::kAddressSpaceLimitsWork) GTEST_SKIP() << "under the sanitizer runtime";
  // 60 s with the reference channel and the sweep's tail: about 810 MB of buffers.
  EXPECT_NO_THROW(sorvanti::checkMeasurementSize(60.0, 0, true, true));
  sorvanti::test::AddressSpaceLimit limit(uint64_t{300} << 20);
  EXPECT_THROW(sorvanti::checkMeasurementSize(60.0, 0, true, true), std::bad_alloc);
  EXPECT_NO_THROW(sorvanti::checkMeasurementSize(1.0, 0, true, true));
}

// ---------------------------------------------------------------------------
// The setup: routing, level, rate, band, tail, seed

sorvanti::MeasurementSetup channelSetup(std::vector<uint32_t> outputs,
                                        std::optional<uint32_t> input,
                                        std::optional<uint32_t> reference) {
  sorvanti::MeasurementSetup setup;
  setup.outputChannels = std::move(outputs);
  setup.inputChannel = input;
  setup.referenceChannel = reference;
  return setup;
}

TEST(ChannelPlan, TheSmallestRangesThatCoverTheRequest) {
  struct Case {
    const char* why;
    sorvanti::MeasurementSetup setup;
    bool recordRef;
    uint32_t deviceInputs;
    uint32_t firstOutput;
    std::vector<char> carries;
    uint32_t firstInput;
    int32_t inputs, micOffset, refOffset;
    bool recordRefAfter;
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"default without reference: output 1, input 1", {}, false, 4, 0, {1}, 0, 1, 0, 0, false},
      {"default with reference: outputs 1 and 2 alike, inputs 1 and 2",
       {},
       true,
       4,
       0,
       {1, 1},
       0,
       2,
       0,
       1,
       true},
      {"default reference dropped on a one-channel input",
       {},
       true,
       1,
       0,
       {1, 1},
       0,
       1,
       0,
       0,
       false},
      {"output 2 alone", channelSetup({2}, none, none), false, 4, 1, {1}, 0, 1, 0, 0, false},
      {"outputs 1 and 4: 2 and 3 open but silent",
       channelSetup({4, 1}, none, none),
       false,
       4,
       0,
       {1, 0, 0, 1},
       0,
       1,
       0,
       0,
       false},
      {"mic on input 2, reference on input 1",
       channelSetup({}, 2, 1),
       true,
       4,
       0,
       {1, 1},
       0,
       2,
       1,
       0,
       true},
      {"mic on 4, reference on 2: inputs 2 to 4",
       channelSetup({3}, 4, 2),
       true,
       4,
       2,
       {1},
       1,
       3,
       2,
       0,
       true},
      {"mic on 3 without reference: input 3 alone",
       channelSetup({}, 3, 1),
       false,
       4,
       0,
       {1},
       2,
       1,
       0,
       0,
       false},
      {"mic on 3 with the default reference 2",
       channelSetup({}, 3, none),
       true,
       4,
       0,
       {1, 1},
       1,
       2,
       1,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const sorvanti::ChannelPlan plan =
        sorvanti::planChannels(c.setup, c.recordRef, 4, c.deviceInputs);
    EXPECT_EQ(plan.missingChannel, 0u);
    EXPECT_EQ(plan.firstOutput, c.firstOutput);
    EXPECT_EQ(plan.outputs, static_cast<int32_t>(c.carries.size()));
    EXPECT_EQ(plan.carriesStimulus, c.carries);
    EXPECT_EQ(plan.firstInput, c.firstInput);
    EXPECT_EQ(plan.inputs, c.inputs);
    EXPECT_EQ(plan.micOffset, c.micOffset);
    if (c.recordRefAfter) EXPECT_EQ(plan.refOffset, c.refOffset);
    EXPECT_EQ(plan.recordRef, c.recordRefAfter);
  }
}

TEST(ChannelPlan, AChannelTheDeviceLacksIsNamed) {
  struct Case {
    const char* why;
    sorvanti::MeasurementSetup setup;
    bool recordRef;
    std::string text;
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"an output beyond the count", channelSetup({1, 3}, none, none), false,
       "Ausgangskanal 3 nicht vorhanden (Ausgangskanaele des Geraets: 2)"},
      {"the first output missing is named", channelSetup({4, 3}, none, none), false,
       "Ausgangskanal 4 nicht vorhanden (Ausgangskanaele des Geraets: 2)"},
      {"the microphone's input", channelSetup({}, 3, none), false,
       "Eingangskanal 3 nicht vorhanden (Eingangskanaele des Geraets: 2)"},
      {"a reference given explicitly is not dropped but refused", channelSetup({}, none, 5), true,
       "Eingangskanal 5 nicht vorhanden (Eingangskanaele des Geraets: 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const sorvanti::ChannelPlan plan = sorvanti::planChannels(c.setup, c.recordRef, 2, 2);
    EXPECT_NE(plan.missingChannel, 0u);
    EXPECT_EQ(sorvanti::missingChannelText(plan), c.text);
  }
  // The reference given explicitly but not recorded is not looked at.
  EXPECT_EQ(sorvanti::planChannels(channelSetup({}, none, 5), false, 2, 2).missingChannel, 0u);
  EXPECT_EQ(
      sorvanti::unsupportedRateText(96000, false, {44100, 48000}),
      "Abtastrate 96000 Hz nicht unterstuetzt (Abtastraten des Ausgabegeraets: 44100, 48000 Hz)");
  EXPECT_EQ(sorvanti::unsupportedRateText(8000, true, {48000}),
            "Abtastrate 8000 Hz nicht unterstuetzt (Abtastraten des Aufnahmegeraets: 48000 Hz)");
}

TEST(DuplexCallback, PlaysTheStimulusOnItsOutputsAndRecordsTheChosenInputs) {
  MeasurementData data;
  prepare(data, {0.1, 0.2}, true, 3, 3);
  data.outputCarries = {0, 1, 0};
  data.micChannel = 2;
  data.refChannel = 0;
  sorvanti::prepareCapture(data);
  std::vector<double> output;
  runBuffer(data, output, {1, 2, 3, 4, 5, 6}, 2);
  EXPECT_EQ(output, (std::vector<double>{0, 0.1, 0, 0, 0.2, 0}));
  EXPECT_EQ(data.micSamples, (std::vector<double>{3, 6}));
  EXPECT_EQ(data.refSamples, (std::vector<double>{1, 4}));
}

// PulseAudio's backend opens every range from channel 1: the channels below
// the requested ones are opened too, play silence and are not recorded.
TEST(ChannelPlan, OpenedFromChannelOneTheSameChannelsPlayAndRecord) {
  const std::nullopt_t none = std::nullopt;
  sorvanti::ChannelPlan plan = sorvanti::planChannels(channelSetup({3}, 4, 2), true, 4, 4);
  sorvanti::openFromChannelOne(plan);
  EXPECT_EQ(plan.firstOutput, 0u);
  EXPECT_EQ(plan.outputs, 3);
  EXPECT_EQ(plan.carriesStimulus, (std::vector<char>{0, 0, 1}));
  EXPECT_EQ(plan.firstInput, 0u);
  EXPECT_EQ(plan.inputs, 4);
  EXPECT_EQ(plan.micOffset, 3);
  EXPECT_EQ(plan.refOffset, 1);
  MeasurementData data;
  prepare(data, {0.1, 0.2}, true, 1, 1);
  sorvanti::useChannels(plan, data);
  sorvanti::prepareCapture(data);
  std::vector<double> output;
  runBuffer(data, output, {1, 2, 3, 4, 5, 6, 7, 8}, 2);
  EXPECT_EQ(output, (std::vector<double>{0, 0, 0.1, 0, 0, 0.2}));
  EXPECT_EQ(data.micSamples, (std::vector<double>{4, 8}));
  EXPECT_EQ(data.refSamples, (std::vector<double>{2, 6}));

  // Without the reference, input 3 alone.
  plan = sorvanti::planChannels(channelSetup({}, 3, none), false, 4, 4);
  sorvanti::openFromChannelOne(plan);
  EXPECT_EQ(plan.outputs, 1);
  EXPECT_EQ(plan.inputs, 3);
  EXPECT_EQ(plan.micOffset, 2);
  // A plan that starts at channel 1 stays as it is.
  plan = sorvanti::planChannels({}, true, 2, 2);
  sorvanti::openFromChannelOne(plan);
  EXPECT_EQ(plan.outputs, 2);
  EXPECT_EQ(plan.carriesStimulus, (std::vector<char>{1, 1}));
  EXPECT_EQ(plan.inputs, 2);
  EXPECT_EQ(plan.micOffset, 0);
  EXPECT_EQ(plan.refOffset, 1);
}

size_t peakIndex(const std::vector<double>& x) {
  size_t peak = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > std::fabs(x[peak])) peak = i;
  }
  return peak;
}

double peakOf(const std::vector<double>& x) { return std::fabs(x[peakIndex(x)]); }

TEST(MeasurementSetup, RoutingOnAFourChannelLoopback) {
  struct Case {
    const char* why;
    sorvanti::MeasurementSetup setup;
    std::vector<uint32_t> playing;  // device outputs that must carry the stimulus
    uint32_t micHears, refHears;    // the device output each records, 0: silence
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"output 2 alone: input 1 hears nothing", channelSetup({2}, none, none), {2}, 0, 2},
      {"output 3 to input 3, reference 2 silent", channelSetup({3}, 3, none), {3}, 3, 0},
      {"outputs 1 and 4 to inputs 4 and 1", channelSetup({1, 4}, 4, 1), {1, 4}, 4, 1},
      {"default outputs, inputs swapped", channelSetup({}, 2, 1), {1, 2}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (bool basic : {false, true}) {
      SCOPED_TRACE(basic ? "basic" : "full");
      FakeLoopback loopback;
      loopback.outputs = loopback.inputs = 4;
      std::vector<double> mic, ref;
      if (basic) {
        sorvanti::basic::Measurement m;
        basicRequest(m, 0.1, 2, 1, true);
        m.setup = c.setup;
        runBasic(m, loopback);
        mic = m.data.micSamples;
        ref = m.data.refSamples;
      } else {
        sorvanti::Measurement m;
        request(m, 0.1, 2, 1, true);
        m.setup = c.setup;
        run(m, loopback);
        mic = m.data.micSamples;
        ref = m.data.refSamples;
      }
      ASSERT_EQ(loopback.playedOn.size(), 1u);
      const std::vector<std::vector<double>>& playedOn = loopback.playedOn[0];
      const std::vector<double>& stimulus = playedOn[c.playing[0]];
      EXPECT_GT(peakOf(stimulus), 0.4);
      for (uint32_t channel = 1; channel <= 4; ++channel) {
        const bool playing = std::find(c.playing.begin(), c.playing.end(), channel) !=
                             c.playing.end();
        EXPECT_EQ(playedOn[channel], playing ? stimulus : std::vector<double>(stimulus.size(), 0.0))
            << "output " << channel;
      }
      // Device input N hears N times device output N.
      const std::vector<double> heard = delayed(stimulus, 2048, 4800);
      for (size_t i = 0; i < 4800; ++i) {
        ASSERT_EQ(mic[i], c.micHears * heard[i]) << i;
        ASSERT_EQ(ref[i], c.refHears * heard[i]) << i;
      }
    }
  }
}

// The level sets the peak that plays; the sweep's response is divided by the
// factor, so that a linear system gives the same response at every level.
TEST(MeasurementSetup, LevelSetsThePeakPlayedNotTheResponse) {
  struct Case {
    const char* why;
    int32_t signalType;
    std::vector<double> fir;
  };
  const Case cases[] = {
      {"sweep", 0, {}},
      {"white noise", 2, {}},
      {"sweep through a FIR", 0, {0.25, 0.5, 0.25}},
      {"pink noise through a FIR", 1, {0.25, 0.5, 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeLoopback plainLoopback;
    sorvanti::Measurement plain;
    request(plain, 0.5, c.signalType, 1, false, c.fir);
    plain.setup.seed = 3;
    run(plain, plainLoopback);
    for (double levelDb : {-40.0, -6.0, -0.5}) {
      SCOPED_TRACE(levelDb);
      FakeLoopback loopback;
      sorvanti::Measurement m;
      request(m, 0.5, c.signalType, 1, false, c.fir);
      m.setup.seed = 3;
      m.setup.levelDb = levelDb;
      run(m, loopback);
      const double target = std::pow(10.0, levelDb / 20);
      EXPECT_NEAR(peakOf(loopback.played[0]), target, 1e-15);
      const double factor = target / peakOf(plainLoopback.played[0]);
      ASSERT_EQ(m.data.micSamples.size(), plain.data.micSamples.size());
      // A recording is what was recorded; a response does not depend on the level.
      const double scale = c.signalType == 0 ? 1.0 : factor;
      for (size_t i = 0; i < m.data.micSamples.size(); ++i) {
        ASSERT_NEAR(m.data.micSamples[i], scale * plain.data.micSamples[i], 1e-12) << i;
      }
    }
  }
}

TEST(MeasurementSetup, BasicLevelAlikeWithItsOwnDeconvolution) {
  FakeLoopback plainLoopback;
  sorvanti::basic::Measurement plain;
  basicRequest(plain, 0.5, 0, 1, false);
  runBasic(plain, plainLoopback);
  for (int32_t signalType : {0, 1}) {
    SCOPED_TRACE(signalType);
    FakeLoopback loopback;
    sorvanti::basic::Measurement m;
    basicRequest(m, 0.5, signalType, 1, false);
    m.setup.levelDb = -20;
    runBasic(m, loopback);
    EXPECT_NEAR(peakOf(loopback.played[0]), 0.1, 1e-15);
    if (signalType == 0) {
      ASSERT_EQ(m.data.micSamples.size(), plain.data.micSamples.size());
      for (size_t i = 0; i < m.data.micSamples.size(); ++i) {
        ASSERT_NEAR(m.data.micSamples[i], plain.data.micSamples[i], 1e-12) << i;
      }
    } else {
      EXPECT_EQ(m.data.micSamples, delayed(loopback.played[0], 2048, 24000));
    }
  }
}

TEST(MeasurementSetup, AChosenTailAndTheTransformItNeeds) {
  struct Case {
    const char* why;
    double durationSec;
    double tailSec;
    size_t firTaps;
    uint32_t recorded;  // frames each capture records
    size_t resultLength;
  };
  const Case cases[] = {
      {"1 s sweep, 3 s of tail: 2^18 holds the recording and the stimulus", 1.0, 3.0, 0,
       48000 + 144000, 262144},
      {"a tail within the room keeps the transform", 1.0, 0.2, 0, 48000 + 9600, 131072},
      {"no tail at all", 1.0, 0.0, 0, 48000, 131072},
      {"the room exactly", 0.25, 20768 / 48000.0 + 1e-9, 0, 32768, 32768},
      {"one frame past the room", 0.25, 20769 / 48000.0 + 1e-9, 0, 32769, 65536},
      {"with a FIR: the recording without its delay, the tail and the stimulus", 0.25, 1.0, 7,
       12006 + 48000, 131072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<double> fir(c.firTaps, 0.0);
    if (!fir.empty()) fir[c.firTaps / 2] = 1.0;
    FakeLoopback loopback;
    sorvanti::Measurement m;
    request(m, c.durationSec, 0, 2, false, fir);
    m.setup.tailSec = c.tailSec;
    run(m, loopback);
    EXPECT_EQ(loopback.totals, (std::vector<uint32_t>{c.recorded, c.recorded}));
    EXPECT_EQ(m.data.micSamples.size(), c.resultLength);
    EXPECT_EQ(peakIndex(m.data.micSamples), 2048u);
  }
  // The other kinds record the stimulus only, tail or not.
  FakeLoopback loopback;
  sorvanti::Measurement m;
  request(m, 0.25, 2, 1, false);
  m.setup.tailSec = 3.0;
  run(m, loopback);
  EXPECT_EQ(loopback.totals, (std::vector<uint32_t>{12000}));
  // The basic build's transform grows alike.
  FakeLoopback basicLoopback;
  sorvanti::basic::Measurement basic;
  basicRequest(basic, 1.0, 0, 1, false);
  basic.setup.tailSec = 3.0;
  runBasic(basic, basicLoopback);
  EXPECT_EQ(basicLoopback.totals, (std::vector<uint32_t>{192000}));
  EXPECT_EQ(basic.data.micSamples.size(), 262144u);
  EXPECT_EQ(peakIndex(basic.data.micSamples), 2048u);
}

TEST(MeasurementSetup, RateAndBandShapeTheStimulus) {
  FakeLoopback loopback;
  loopback.expectedRate = 44100;
  loopback.reportedLatency = 2048;
  sorvanti::Measurement m;
  request(m, 1.0, 0, 1, false);
  m.setup.sampleRate = 44100;
  m.setup.startHz = 20;
  m.setup.endHz = 22050;
  run(m, loopback);
  std::vector<double> sweep;
  sorvanti::generateLogSweep(sweep, 1.0, 44100, 20, 22050);
  ASSERT_EQ(sweep.size(), 44100u);
  for (size_t i = 0; i < sweep.size(); ++i) ASSERT_EQ(loopback.played[0][i], sweep[i]) << i;
  // The default tail is half a second at this rate too.
  EXPECT_EQ(loopback.totals, (std::vector<uint32_t>{44100 + 22050}));
  EXPECT_EQ(m.data.micSamples.size(), 131072u);
  EXPECT_EQ(m.sweepLen, 44100u);
  EXPECT_EQ(m.sampleRate, 44100u);

  // The basic build's default top follows its own law at the rate.
  FakeLoopback basicLoopback;
  basicLoopback.expectedRate = 32000;
  sorvanti::basic::Measurement basic;
  basicRequest(basic, 0.5, 7, 1, false);
  basic.setup.sampleRate = 32000;
  runBasic(basic, basicLoopback);
  sorvanti::basic::generateLogSweep(sweep, 0.5, 32000);
  EXPECT_EQ(basic.data.micSamples, delayed(sweep, 2048, 16000));
}

// A seeded measurement draws from a generator of its own: the same stimulus
// for the same seed, whatever the process's sequence has done, and that
// sequence left where it was.
TEST(MeasurementSetup, SeededStimuliAreTheirOwn) {
  for (int32_t signalType : {1, 2, 3, 5}) {
    SCOPED_TRACE(signalType);
    std::vector<std::vector<double>> played;
    for (uint32_t seed : {42u, 42u, 43u}) {
      sorvanti::seedSharedRandom(seed + 1000);  // any state: it must not matter
      const int sentinel = sorvanti::nextSharedRandom();
      sorvanti::seedSharedRandom(seed + 1000);
      FakeLoopback loopback;
      sorvanti::Measurement m;
      request(m, 0.1, signalType, 1, false);
      m.setup.seed = seed;
      run(m, loopback);
      EXPECT_EQ(sorvanti::nextSharedRandom(), sentinel);
      played.push_back(loopback.played[0]);
    }
    EXPECT_EQ(played[0], played[1]);
    EXPECT_NE(played[0], played[2]);
    // The seeded generator itself, levelled as the pipeline levels it.
    sorvanti::RandomSource random(42);
    std::vector<double> stimulus;
    if (signalType == 1) sorvanti::generatePinkNoise(stimulus, 0.1, 48000, random);
    if (signalType == 2) sorvanti::generateWhiteNoise(stimulus, 0.1, 48000, random);
    if (signalType == 3) sorvanti::generateFilteredPinkNoise(stimulus, 0.1, 48000, 30, 80, random);
    if (signalType == 5) sorvanti::generateMultitone(stimulus, 0.1, 48000, random);
    sorvanti::applyFadeAndNormalize(stimulus, 48000, true, -1, -1);
    played[0].resize(stimulus.size());
    EXPECT_EQ(played[0], stimulus);
  }
}

TEST(MeasurementSetup, SizeCheckCountsAChosenTail) {
  if (!sorvanti::test::kAddressSpaceLimitsWork) GTEST_SKIP() << "under the sanitizer runtime";
  sorvanti::test::AddressSpaceLimit limit(uint64_t{300} << 20);
  EXPECT_NO_THROW(sorvanti::checkMeasurementSize(1.0, 0, true, true, 48000, 48000 * 3));
  // 600 s of tail: about 900 MB of recordings and sums.
  EXPECT_THROW(sorvanti::checkMeasurementSize(1.0, 0, true, true, 48000, 48000 * 600),
               std::bad_alloc);
  // The rate counts as well: 60 s at 384 kHz.
  EXPECT_THROW(sorvanti::checkMeasurementSize(60.0, 0, true, true, 384000), std::bad_alloc);
}

}  // namespace
