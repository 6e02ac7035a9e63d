#include "measurement.h"

#include "errors.h"
#include "signals.h"
#include "spectral.h"

#include <cmath>
#include <stdexcept>

namespace sorvanti {

namespace {

constexpr double kRegularisation = 1e-6;
constexpr double kFirPeak = 0.5;
constexpr double kSilence = 1e-12;

constexpr StimulusGenerators kGenerators = {sweepEndHz, generatePinkNoise, generateWhiteNoise,
                                            generateFilteredPinkNoise, generateMultitone};

// Peak over the finite samples only; the FIR path is levelled without a fade,
// which would taper the pre-roll and post-roll the filter adds. Returns the
// factor applied (1 for a silent signal, which is left alone).
double scalePeakTo(std::vector<double>& samples, double target) {
  double peak = 0.0;
  for (double sample : samples) {
    if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
  }
  if (peak <= kSilence) return 1.0;
  const double factor = target / peak;
  for (double& sample : samples) sample *= factor;
  return factor;
}

double peakOfLevel(double levelDb) { return std::pow(10.0, levelDb / 20.0); }

// Levels the stimulus for playback and returns the factor by which it plays
// louder than without a level: that is what the impulse response is divided
// by. With a FIR the level is the target of its own scaling.
double levelStimulus(Measurement& m) {
  std::vector<double>& sweep = m.data.sweep;
  if (!m.fir.empty()) {
    applyFirToSweep(sweep, m.fir, true);
    const double peak = m.setup.levelDb ? peakOfLevel(*m.setup.levelDb) : kFirPeak;
    scalePeakTo(sweep, peak);
    return peak / kFirPeak;
  }
  if (m.signalType != 0) applyFadeAndNormalize(sweep, m.setup.rate(), true, -1, -1);
  return applyLevel(sweep, m.setup);
}

void dropFront(std::vector<double>& samples, uint32_t count) {
  if (count == 0 || count >= samples.size()) return;
  samples.erase(samples.begin(), samples.begin() + count);
}

// Deconvolves the averaged recordings by the stimulus as generated and undoes
// the level's factor, so that the response does not depend on the level.
void deconvolve(MeasurementData& data, const std::vector<double>& referenceSweep,
                uint32_t transform, double levelFactor, const MeasurementControl& control) {
  for (std::vector<double>* recording : {&data.micSamples, &data.refSamples}) {
    if (recording == &data.refSamples && !data.recordRef) break;
    throwIfStopped(control.stop);
    doDeconvolution(*recording, referenceSweep, kRegularisation, transform);
    if (levelFactor != 1.0) {
      for (double& sample : *recording) sample /= levelFactor;
    }
  }
}

}  // namespace

void generateStimulus(std::vector<double>& sweep, int32_t signalType, double durationSec,
                      const MeasurementSetup& setup, const StimulusGenerators& generators) {
  const uint32_t rate = setup.rate();
  RandomSource random = setup.seed ? RandomSource(*setup.seed) : RandomSource();
  switch (signalType) {
    case 1:
      generators.pink(sweep, durationSec, rate, random);
      break;
    case 2:
      generators.white(sweep, durationSec, rate, random);
      break;
    case 3:
      generators.bandLimitedPink(sweep, durationSec, rate, 30, 80, random);
      break;
    case 4:
      generators.bandLimitedPink(sweep, durationSec, rate, 500, 2000, random);
      break;
    case 5:
      generators.multitone(sweep, durationSec, rate, random);
      break;
    default:
      generateLogSweep(sweep, durationSec, rate, setup.startHz.value_or(10.0),
                       setup.endHz.value_or(generators.sweepEndHz(rate)));
      break;
  }
}

double applyLevel(std::vector<double>& stimulus, const MeasurementSetup& setup) {
  return setup.levelDb ? scalePeakTo(stimulus, peakOfLevel(*setup.levelDb)) : 1.0;
}

std::optional<uint32_t> chosenTailFrames(const MeasurementSetup& setup) {
  if (!setup.tailSec) return std::nullopt;
  // tailSec <= 600 s and the rate <= 768000 Hz keep this far inside 32 bits.
  return static_cast<uint32_t>(*setup.tailSec * setup.rate());
}

SweepFrames sweepFrames(uint64_t untailed, uint64_t stimulus, uint32_t transform,
                        const MeasurementSetup& setup) {
  SweepFrames frames;
  frames.transform = transform;
  frames.tail.room = static_cast<uint32_t>(transform > untailed ? transform - untailed : 0);
  frames.tail.frames = chosenTailFrames(setup);
  if (frames.tail.frames && *frames.tail.frames > frames.tail.room) {
    frames.transform = transformSize(untailed + *frames.tail.frames + stimulus);
  }
  return frames;
}

void runMeasurement(Measurement& m, CaptureDevice& device, const MeasurementControl& control) {
  if (m.durationSec <= 0) throw CodedError(errc::kInvalidArgValue, kDurationText);
  if (m.repetitions < 1) m.repetitions = 1;
  const bool sweep = m.signalType == 0;
  const uint32_t rate = m.setup.rate();
  checkMeasurementSize(m.durationSec, m.fir.size(), m.data.recordRef, sweep, rate,
                       chosenTailFrames(m.setup));

  MeasurementData& data = m.data;
  generateStimulus(data.sweep, m.signalType, m.durationSec, m.setup, kGenerators);
  const std::vector<double> referenceSweep = data.sweep;
  const auto stimulusLength = static_cast<uint32_t>(referenceSweep.size());
  const uint32_t firDelay = m.fir.empty() ? 0 : static_cast<uint32_t>((m.fir.size() - 1) / 2);
  const bool warned = firDelay > stimulusLength / 2;
  const double levelFactor = levelStimulus(m);
  if (data.sweep.empty()) throw CodedError(errc::kInvalidArgValue, kEmptySweepText);

  // The impulse response keeps the transform size of the recording without
  // its tail; the tail fills what that transform leaves, unless a longer one
  // was chosen.
  const size_t untailed = data.sweep.size() - firDelay;
  const SweepFrames frames = sweep
                                 ? sweepFrames(untailed, stimulusLength,
                                               deconvolutionSize(untailed, stimulusLength), m.setup)
                                 : SweepFrames{};
  m.repetitions = captureAveraged(data, m.repetitions, m.outDeviceId, m.inDeviceId, device, sweep,
                                  frames.tail, m.setup, control);

  dropFront(data.micSamples, firDelay);
  if (data.recordRef) dropFront(data.refSamples, firDelay);
  if (sweep) deconvolve(data, referenceSweep, frames.transform, levelFactor, control);
  throwIfStopped(control.stop);
  data.totalFrames = static_cast<uint32_t>(data.micSamples.size());
  m.firDelay = m.preRoll = m.postRoll = firDelay;
  m.sweepLen = stimulusLength;
  m.warned = warned;
  m.sampleRate = rate;
}

}  // namespace sorvanti
