// The basic build's measurement: only what differs from measurement.h.
//
//   - the request has no FIR and the result no metadata (Measurement below
//     holds only the devices, duration, kind, repetitions and the record);
//   - the stimulus comes from the basic generators (signals_basic.h) and is
//     played as generated: no levelling, no fade (the setup's level, when
//     chosen, scales its peak);
//   - there is no duration check: a duration that yields no samples resolves
//     with empty recordings and plays nothing;
//   - the sweep kind is deconvolved without regularisation
//     (basic::doDeconvolution) by the stimulus itself;
//   - nothing is trimmed; the sweep's transform is nextPowerOf2(2 × stimulus).
// The capture, its averaging and its guards (the hardware texts, the size
// check) are shared with the full build.
#pragma once

#include "measurement.h"

namespace sorvanti::basic {

struct Measurement {
  uint32_t outDeviceId = 0;
  uint32_t inDeviceId = 0;
  double durationSec = 0;
  int32_t signalType = 0;
  int32_t repetitions = 1;
  MeasurementSetup setup;  // as in the full build; the sweep's default top is basic::sweepEndHz
  MeasurementData data;
};

void runMeasurement(Measurement& measurement, CaptureDevice& device,
                    const MeasurementControl& control = {});

// The same with the setup's pause replaced, for tests.
inline void runMeasurement(Measurement& measurement, CaptureDevice& device,
                           const MeasurementControl& control, std::chrono::microseconds pause) {
  measurement.setup.pause = pause;
  runMeasurement(measurement, device, control);
}

}  // namespace sorvanti::basic
