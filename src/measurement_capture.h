// The duplex capture on RtAudio: one pass of the stimulus through an output
// device while one or two channels of an input device are recorded.
#pragma once

#include "measurement.h"

#include <chrono>
#include <cstdint>

namespace sorvanti {

// How long past the stimulus's own length a capture may take before it counts
// as stalled; covers the stream's start and the backend's buffering.
inline constexpr std::chrono::milliseconds kCaptureMargin{2000};

// How long stopping and closing the stream may take before the capture returns
// and leaves the rest to a thread of its own; a normal stop takes well under
// 100 ms.
inline constexpr std::chrono::milliseconds kCloseBound{3000};

// Opens a duplex stream (64-bit float, sampleRate, 1024 frames requested,
// realtime scheduling at priority 1, no error callback, so RtAudio prints its
// own diagnostics) on a fresh RtAudio object, plays data.sweep through
// duplexCallback and polls every 10 ms for its end; then stops and closes the
// stream. A stream that stops before the end of the stimulus gives
// kCaptureInterrupted; one that has not ended kCaptureMargin after the
// stimulus's length gives kCaptureStalled at once; its stream is stopped
// later, once the backend responds again. The audio thread never touches the
// record after return, even when the stop is left to finish later. With recordRef it opens two output channels when the output device
// has more than one, and two input channels when the input device has two or
// more; with fewer it clears recordRef. An open that fails is tried once more
// on a fresh RtAudio object. Requires the invariants of
// prepareCapture. Returns a CaptureResult; never throws for audio problems.
int startMeasurement(MeasurementData& data, uint32_t sampleRate, uint32_t outDeviceId,
                     uint32_t inDeviceId);

}  // namespace sorvanti
