#include "measurement_basic.h"

#include "signals_basic.h"
#include "spectral_basic.h"

#include <algorithm>
#include <cstdint>

namespace sorvanti::basic {

namespace {

// The kinds map onto generators as in the full build; only the generators
// are the basic ones.
constexpr StimulusGenerators kBasicGenerators = {sweepEndHz, generatePinkNoise, generateWhiteNoise,
                                                 generateFilteredPinkNoise, generateMultitone};

// Deconvolves by the stimulus as generated and undoes the level's factor.
void deconvolve(MeasurementData& data, const std::vector<double>& stimulus, uint32_t transform,
                double levelFactor, const MeasurementControl& control) {
  for (std::vector<double>* recording : {&data.micSamples, &data.refSamples}) {
    if (recording == &data.refSamples && !data.recordRef) break;
    throwIfStopped(control.stop);
    doDeconvolution(*recording, stimulus, transform);
    if (levelFactor != 1.0) {
      for (double& sample : *recording) sample /= levelFactor;
    }
  }
}

}  // namespace

void runMeasurement(Measurement& m, CaptureDevice& device, const MeasurementControl& control) {
  MeasurementData& data = m.data;
  const bool sweep = m.signalType == 0;
  checkMeasurementSize(m.durationSec, 0, data.recordRef, sweep, m.setup.rate(),
                       chosenTailFrames(m.setup));
  generateStimulus(data.sweep, m.signalType, m.durationSec, m.setup, kBasicGenerators);
  data.totalFrames = static_cast<uint32_t>(data.sweep.size());
  if (data.totalFrames == 0) {
    data.micSamples.clear();
    data.refSamples.clear();
    return;
  }
  // The sweep is divided by as generated: with a level, what plays is a
  // scaled copy.
  std::vector<double> generated;
  if (sweep && m.setup.levelDb) generated = data.sweep;
  const double levelFactor = applyLevel(data.sweep, m.setup);
  // The transform stays that of the recording without its tail, unless a
  // longer tail was chosen.
  const uint32_t untailedTransform =
      sweep ? nextPowerOf2(static_cast<uint32_t>(
                  std::min<uint64_t>(2 * uint64_t{data.totalFrames}, uint64_t{1} << 31)))
            : 0;
  const SweepFrames frames =
      sweep ? sweepFrames(data.totalFrames, data.totalFrames, untailedTransform, m.setup)
            : SweepFrames{};
  m.repetitions = captureAveraged(data, m.repetitions, m.outDeviceId, m.inDeviceId, device, sweep,
                                  frames.tail, m.setup, control);
  if (sweep) {
    deconvolve(data, generated.empty() ? data.sweep : generated, frames.transform, levelFactor,
               control);
  }
  throwIfStopped(control.stop);
  data.totalFrames = static_cast<uint32_t>(data.micSamples.size());
}

}  // namespace sorvanti::basic
