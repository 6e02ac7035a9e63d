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

void runMeasurement(Measurement& m, CaptureDevice& device, const MeasurementControl& control,
                    std::chrono::milliseconds pause) {
  if (m.durationSec <= 0) throw CodedError(errc::kInvalidArgValue, kDurationText);
  if (m.repetitions < 1) m.repetitions = 1;
  const bool sweep = m.signalType == 0;
  checkMeasurementSize(m.durationSec, m.fir.size(), m.data.recordRef, sweep);

  MeasurementData& data = m.data;
  generateStimulus(data.sweep, m.signalType, m.durationSec, kGenerators);
  const std::vector<double> referenceSweep = data.sweep;
  const auto stimulusLength = static_cast<uint32_t>(referenceSweep.size());
  const uint32_t firDelay = m.fir.empty() ? 0 : static_cast<uint32_t>((m.fir.size() - 1) / 2);
  const bool warned = firDelay > stimulusLength / 2;
  levelStimulus(m);
  if (data.sweep.empty()) throw CodedError(errc::kInvalidArgValue, kEmptySweepText);

  // The impulse response keeps the transform size of the recording without
  // its tail; the tail fills what that transform leaves.
  const size_t untailed = data.sweep.size() - firDelay;
  const uint32_t transform = sweep ? deconvolutionSize(untailed, stimulusLength) : 0;
  const uint32_t tailRoom = sweep ? static_cast<uint32_t>(transform - untailed) : 0;
  m.repetitions = captureAveraged(data, m.repetitions, m.outDeviceId, m.inDeviceId, device,
                                  sweep, tailRoom, control, pause);

  dropFront(data.micSamples, firDelay);
  if (data.recordRef) dropFront(data.refSamples, firDelay);
  if (sweep) {
    throwIfStopped(control.stop);
    doDeconvolution(data.micSamples, referenceSweep, kRegularisation, transform);
    throwIfStopped(control.stop);
    if (data.recordRef) doDeconvolution(data.refSamples, referenceSweep, kRegularisation, transform);
  }
  throwIfStopped(control.stop);
  data.totalFrames = static_cast<uint32_t>(data.micSamples.size());
  m.firDelay = m.preRoll = m.postRoll = firDelay;
  m.sweepLen = stimulusLength;
  m.warned = warned;
  m.sampleRate = kMeasurementSampleRate;
}

}  // namespace sorvanti
