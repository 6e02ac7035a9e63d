#include "measurement.h"

#include "signals.h"
#include "spectral.h"

#include <cmath>
#include <stdexcept>

namespace sorvanti {

namespace {

constexpr double kRegularisation = 1e-6;
constexpr double kFirPeak = 0.5;
constexpr double kSilence = 1e-12;

constexpr StimulusGenerators kGenerators = {generateLogSweep, generatePinkNoise,
                                            generateWhiteNoise, generateFilteredPinkNoise,
                                            generateMultitone};

// Peak over the finite samples only; the FIR path is levelled without a fade,
// which would taper the pre-roll and post-roll the filter adds.
void scalePeakTo(std::vector<double>& samples, double target) {
  double peak = 0.0;
  for (double sample : samples) {
    if (std::isfinite(sample)) peak = std::max(peak, std::fabs(sample));
  }
  if (peak <= kSilence) return;
  const double factor = target / peak;
  for (double& sample : samples) sample *= factor;
}

void levelStimulus(Measurement& m) {
  std::vector<double>& sweep = m.data.sweep;
  if (!m.fir.empty()) {
    applyFirToSweep(sweep, m.fir, true);
    scalePeakTo(sweep, kFirPeak);
  } else if (m.signalType != 0) {
    applyFadeAndNormalize(sweep, kMeasurementSampleRate, true, -1, -1);
  }
}

void dropFront(std::vector<double>& samples, uint32_t count) {
  if (count == 0 || count >= samples.size()) return;
  samples.erase(samples.begin(), samples.begin() + count);
}

}  // namespace

void generateStimulus(std::vector<double>& sweep, int32_t signalType, double durationSec,
                      const StimulusGenerators& generators) {
  const uint32_t rate = kMeasurementSampleRate;
  switch (signalType) {
    case 1: generators.pink(sweep, durationSec, rate); break;
    case 2: generators.white(sweep, durationSec, rate); break;
    case 3: generators.bandLimitedPink(sweep, durationSec, rate, 30, 80); break;
    case 4: generators.bandLimitedPink(sweep, durationSec, rate, 500, 2000); break;
    case 5: generators.multitone(sweep, durationSec, rate); break;
    default: generators.sweep(sweep, durationSec, rate); break;
  }
}

void runMeasurement(Measurement& m, const CaptureFunction& capture,
                    std::chrono::milliseconds pause) {
  if (m.durationSec <= 0) throw std::runtime_error(kDurationText);
  if (m.repetitions < 1) m.repetitions = 1;
  checkMeasurementSize(m.durationSec, m.fir.size(), m.data.recordRef);

  MeasurementData& data = m.data;
  generateStimulus(data.sweep, m.signalType, m.durationSec, kGenerators);
  const std::vector<double> referenceSweep = data.sweep;
  const auto stimulusLength = static_cast<uint32_t>(referenceSweep.size());
  const uint32_t firDelay = m.fir.empty() ? 0 : static_cast<uint32_t>((m.fir.size() - 1) / 2);
  const bool warned = firDelay > stimulusLength / 2;
  levelStimulus(m);
  if (data.sweep.empty()) throw std::runtime_error(kEmptySweepText);

  m.repetitions = captureAveraged(data, m.repetitions, m.outDeviceId, m.inDeviceId, capture, pause);

  dropFront(data.micSamples, firDelay);
  if (data.recordRef) dropFront(data.refSamples, firDelay);
  if (m.signalType == 0) {
    doDeconvolution(data.micSamples, referenceSweep, kRegularisation);
    if (data.recordRef) doDeconvolution(data.refSamples, referenceSweep, kRegularisation);
  }
  data.totalFrames = static_cast<uint32_t>(data.micSamples.size());
  m.firDelay = m.preRoll = m.postRoll = firDelay;
  m.sweepLen = stimulusLength;
  m.warned = warned;
  m.sampleRate = kMeasurementSampleRate;
}

}  // namespace sorvanti
