#include "measurement_basic.h"

#include "signals_basic.h"
#include "spectral_basic.h"

namespace sorvanti::basic {

namespace {

// The kinds map onto generators as in the full build; only the generators
// are the basic ones.
constexpr StimulusGenerators kBasicGenerators = {generateLogSweep, generatePinkNoise,
                                                 generateWhiteNoise, generateFilteredPinkNoise,
                                                 generateMultitone};

}  // namespace

void runMeasurement(Measurement& m, const CaptureFunction& capture,
                    std::chrono::milliseconds pause) {
  MeasurementData& data = m.data;
  checkMeasurementSize(m.durationSec, 0, data.recordRef);
  generateStimulus(data.sweep, m.signalType, m.durationSec, kBasicGenerators);
  data.totalFrames = static_cast<uint32_t>(data.sweep.size());
  if (data.totalFrames == 0) {
    data.micSamples.clear();
    data.refSamples.clear();
    return;
  }
  m.repetitions = captureAveraged(data, m.repetitions, m.outDeviceId, m.inDeviceId, capture, pause);
  if (m.signalType == 0) {
    doDeconvolution(data.micSamples, data.sweep);
    if (data.recordRef) doDeconvolution(data.refSamples, data.sweep);
  }
  data.totalFrames = static_cast<uint32_t>(data.micSamples.size());
}

}  // namespace sorvanti::basic
