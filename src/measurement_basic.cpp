#include "measurement_basic.h"

#include "signals_basic.h"
#include "spectral_basic.h"

namespace sorvanti::basic {

namespace {

void generateStimulus(std::vector<double>& sweep, int32_t signalType, double durationSec) {
  const uint32_t rate = kMeasurementSampleRate;
  switch (signalType) {
    case 1: generatePinkNoise(sweep, durationSec, rate); break;
    case 2: generateWhiteNoise(sweep, durationSec, rate); break;
    case 3: generateFilteredPinkNoise(sweep, durationSec, rate, 30, 80); break;
    case 4: generateFilteredPinkNoise(sweep, durationSec, rate, 500, 2000); break;
    case 5: generateMultitone(sweep, durationSec, rate); break;
    default: generateLogSweep(sweep, durationSec, rate); break;
  }
}

}  // namespace

void runMeasurement(Measurement& m, const CaptureFunction& capture,
                    std::chrono::milliseconds pause) {
  MeasurementData& data = m.data;
  checkMeasurementSize(m.durationSec, 0, data.recordRef);
  generateStimulus(data.sweep, m.signalType, m.durationSec);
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
