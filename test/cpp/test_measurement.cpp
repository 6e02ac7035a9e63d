#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "devices.h"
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
  return sorvanti::duplexCallback(output.data(), const_cast<double*>(input.data()), frames, 0.0,
                                  0, &data);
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
      for (unsigned int f = 0; f < c.bufferFrames; ++f) input[f] = 100.0 + buffer * c.bufferFrames + f;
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
  const std::vector<double> input = {0.5, 0.1, -0.999, 0.2, 0.25, -0.3, 1.5, 0.0,
                                     kNaN, 0.4, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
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

// A loopback without audio: input N is what output N played `delay` frames
// earlier (delay at least one buffer), input 2 twice input 1, driven in
// buffers of 1024 frames through the real callback until it reports the end.
struct FakeLoopback final : sorvanti::CaptureDevice {
  uint32_t delay = 2048;
  uint32_t reportedLatency = 0;
  bool twoInputs = true;
  int openResult = sorvanti::kCaptureOk;
  int failOnCapture = -1;  // capture index that fails with `failure`
  int failure = sorvanti::kCaptureInterrupted;
  double offsetPerCall = 0;  // added to the recording of capture k as k * offset
  std::function<void(int capture, MeasurementData&)> duringCapture;  // after each buffer
  int opens = 0;
  int calls = 0;
  std::vector<std::vector<double>> played;
  std::vector<uint32_t> totals;  // frames each capture recorded

  int open(MeasurementData& data, uint32_t rate, uint32_t, uint32_t,
           const sorvanti::CaptureWatch&) override {
    EXPECT_EQ(rate, 48000u);
    ++opens;
    if (openResult != sorvanti::kCaptureOk) return openResult;
    data.numOutChannels = 1;
    data.numInChannels = data.recordRef && twoInputs ? 2 : 1;
    if (data.recordRef && !twoInputs) data.recordRef = false;
    return sorvanti::kCaptureOk;
  }

  uint32_t latencyFrames() const override { return reportedLatency; }

  int capture(MeasurementData& data, const sorvanti::CaptureWatch& watch) override {
    EXPECT_EQ(opens, 1) << "one open for the whole measurement";
    const int call = calls++;
    EXPECT_EQ(data.micSamples.size(), data.totalFrames);
    EXPECT_EQ(data.playPos.load(), 0u);
    EXPECT_FALSE(data.done.load());
    if (call == failOnCapture) return failure;
    const unsigned int frames = 1024;
    std::vector<double> history;
    std::vector<double> output(frames);
    std::vector<double> input(frames * static_cast<size_t>(data.numInChannels));
    while (!data.done.load()) {
      if (watch.stop != nullptr && watch.stop->requested()) return sorvanti::kCaptureStopped;
      for (unsigned int f = 0; f < frames; ++f) {
        const size_t t = history.size() + f;
        const double sample = t >= delay ? history[t - delay] : 0.0;
        input[f * data.numInChannels] = sample + call * offsetPerCall;
        if (data.numInChannels == 2) input[f * 2 + 1] = 2 * sample;
      }
      sorvanti::duplexCallback(output.data(), input.data(), frames, 0, 0, &data);
      history.insert(history.end(), output.begin(), output.end());
      if (watch.tick) watch.tick();
      if (duringCapture) duringCapture(call, data);
    }
    played.push_back(history);
    totals.push_back(data.totalFrames);
    return sorvanti::kCaptureOk;
  }
};

void request(sorvanti::Measurement& m, double durationSec, int32_t signalType,
             int32_t repetitions, bool recordRef, std::vector<double> fir = {}) {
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
    std::srand(11);
    std::vector<double> stimulus;
    c.generate(stimulus, 0.5, 48000);
    sorvanti::applyFadeAndNormalize(stimulus, 48000, true, -1, -1);
    std::srand(11);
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
  std::srand(5);
  std::vector<double> stimulus;
  sorvanti::generateWhiteNoise(stimulus, 0.25, 48000);
  std::srand(5);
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
      {0.01, 999, 499, true},  {1.0, 999, 499, false}, {0.01, 481, 240, false},
      {0.01, 483, 241, true},  {0.01, 1, 0, false},    {0.01, 2, 0, false},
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
  loopback.twoInputs = false;
  sorvanti::Measurement m;
    request(m, 0.1, 0, 2, true);
  run(m, loopback);
  EXPECT_FALSE(m.data.recordRef);
  EXPECT_TRUE(m.data.refSamples.empty());
  EXPECT_EQ(m.data.micSamples.size(), 16384u);
}

std::string failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(MeasurementPipeline, SweepTailFollowsTheLatencyWithinTheTransform) {
  EXPECT_EQ(sorvanti::sweepTailFrames(0, 100000), 24000u) << "at least 0.5 s";
  EXPECT_EQ(sorvanti::sweepTailFrames(20000, 100000), 32000u) << "latency and its margin";
  EXPECT_EQ(sorvanti::sweepTailFrames(20000, 30000), 30000u) << "as far as the transform leaves room";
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
    int opens;
    int calls;
  };
  const Case cases[] = {
      {"before anything: nothing opened", -1, true, 0, 0},
      {"during the first capture", 0, false, 1, 1},
      {"during the second capture", 1, false, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sorvanti::StopToken stop;
    if (c.stopBefore) stop.request(sorvanti::StopReason::aborted);
    FakeLoopback loopback;
    loopback.duringCapture = [&](int capture, MeasurementData& data) {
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
  sorvanti::MeasurementControl control;
  control.onProgress = [&reports](const sorvanti::MeasurementProgress& p) { reports.push_back(p); };
  sorvanti::runMeasurement(m, loopback, control, std::chrono::milliseconds(120));
  ASSERT_GE(reports.size(), 6u);
  // Phases in order, each capture's frames rising to its total.
  const std::vector<std::pair<Phase, int32_t>> order = {
      {Phase::opening, 1}, {Phase::capture, 1}, {Phase::pause, 1}, {Phase::capture, 2},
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
    if (p.phase != Phase::opening) EXPECT_EQ(p.framesTotal, 24000u + 24000u);
    if (p.phase == Phase::capture) EXPECT_EQ(p.channels, 2);
    loudest = std::max(loudest, p.peakDb[0]);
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
  const Case cases[] = {
      {"zero duration", 0.0, ok, -1, 0, sorvanti::kDurationText, 0, 0},
      {"negative duration", -1.0, ok, -1, 0, sorvanti::kDurationText, 0, 0},
      {"shorter than one sample", 1e-5, ok, -1, 0, sorvanti::kEmptySweepText, 0, 0},
      {"NaN yields no samples", kNaN, ok, -1, 0, sorvanti::kEmptySweepText, 0, 0},
      {"more samples than 32 bits count", 1e6, ok, -1, 0, sorvanti::kDurationTooLongText, 0, 0},
      {"buffers beyond this machine's memory", 80000.0, ok, -1, 0, "bad_alloc", 0, 0},
      {"the stream cannot be opened", 0.05, sorvanti::kCaptureNotOpened, -1, 0,
       sorvanti::kStreamOpenText, 1, 0},
      {"the backend asked for lists no device", 0.05, sorvanti::kCaptureApiUnavailable, -1, 0,
       sorvanti::kApiUnavailableText, 1, 0},
      {"second of three captures interrupted", 0.05, ok, 1, sorvanti::kCaptureInterrupted,
       sorvanti::kStreamInterruptedText, 1, 2},
      {"stream never ended", 0.05, ok, 0, sorvanti::kCaptureStalled, sorvanti::kStreamStalledText,
       1, 1},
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
    std::srand(3);
    std::vector<double> stimulus;
    c.generate(stimulus, 0.2, 48000);
    std::srand(3);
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
  const Case cases[] = {
      {1e6, ok, ok, sorvanti::kDurationTooLongText},
      {80000.0, ok, ok, "bad_alloc"},
      {0.05, sorvanti::kCaptureNotOpened, ok, sorvanti::kStreamOpenText},
      {0.05, sorvanti::kCaptureApiUnavailable, ok, sorvanti::kApiUnavailableText},
      {0.05, ok, sorvanti::kCaptureInterrupted, sorvanti::kStreamInterruptedText},
      {0.05, ok, sorvanti::kCaptureStalled, sorvanti::kStreamStalledText},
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

}  // namespace
