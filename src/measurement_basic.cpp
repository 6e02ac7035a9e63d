#include "measurement_basic.h"

#include "signals_basic.h"
#include "spectral_basic.h"

#include <algorithm>
#include <cstdint>

namespace sorvanti::basic {

namespace {

// The kinds map onto generators as in the full build; only the generators
// are the basic ones.
constexpr StimulusGenerators kBasicGenerators = {generateLogSweep, generatePinkNoise,
                                                 generateWhiteNoise, generateFilteredPinkNoise,
                                                 generateMultitone};

}  // namespace

void runMeasurement(Measurement& m, CaptureDevice& device, const MeasurementControl& control,
                    std::chrono::milliseconds pause) {
  MeasurementData& data = m.data;
  const bool sweep = m.signalType == 0;
  checkMeasurementSize(m.durationSec, 0, data.recordRef, sweep);
  generateStimulus(data.sweep, m.signalType, m.durationSec, kBasicGenerators);
  data.totalFrames = static_cast<uint32_t>(data.sweep.size());
  if (data.totalFrames == 0) {
    data.micSamples.clear();
    data.refSamples.clear();
    return;
  }
  // The transform stays that of the recording without its tail.
  const uint32_t transform =
      sweep ? nextPowerOf2(static_cast<uint32_t>(
                  std::min<uint64_t>(2 * uint64_t{data.totalFrames}, uint64_t{1} << 31)))
            : 0;
  const uint32_t tailRoom = transform > data.totalFrames ? transform - data.totalFrames : 0;
  m.repetitions = captureAveraged(data, m.repetitions, m.outDeviceId, m.inDeviceId, device,
                                  sweep, tailRoom, control, pause);
  if (sweep) {
    throwIfStopped(control.stop);
    doDeconvolution(data.micSamples, data.sweep, transform);
    throwIfStopped(control.stop);
    if (data.recordRef) doDeconvolution(data.refSamples, data.sweep, transform);
  }
  throwIfStopped(control.stop);
  data.totalFrames = static_cast<uint32_t>(data.micSamples.size());
}

}  // namespace sorvanti::basic
