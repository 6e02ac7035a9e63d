// The duplex capture on RtAudio: the stream of one measurement, through an
// output device while one or two channels of an input device are recorded.
#pragma once

#include "measurement.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace sorvanti {

// How long past its own length a capture may take before it counts as
// stalled; covers the stream's start and the backend's buffering.
inline constexpr std::chrono::milliseconds kCaptureMargin{2000};

// How long opening the stream may take in all (waiting for the backend lock,
// the attempts and their pauses) before the measurement gives up on it and
// leaves it to a thread of its own, which closes whatever it opens.
inline constexpr std::chrono::milliseconds kOpenBound{10000};

// How long stopping and closing the stream may take before the capture
// returns and leaves the rest to a thread of its own; a normal stop takes well
// under 100 ms.
inline constexpr std::chrono::milliseconds kCloseBound{3000};
// The same once the measurement was asked to stop, whose rejection waits for
// the close: a server that does not answer this soon leaves the close to its
// thread, and the rejection comes.
inline constexpr std::chrono::milliseconds kStoppedCloseBound{250};

// The RtAudio capture device. open() constructs an RtAudio object on the
// setup's backend (no error callback, so RtAudio prints its own diagnostics)
// and opens a duplex stream on it (64-bit float, the setup's bufferFrames
// requested, realtime scheduling at priority 1), started at once and playing
// silence, over the
// channel ranges of planChannels (from channel 1 on RtAudio's PulseAudio
// backend, which opens no other; by default: with recordRef two output
// channels when the output device has more than one, and two input channels
// when the input device has two or more; with fewer it clears recordRef).
// A device id the backend does not list (0 included, which no backend gives
// out) fails at once; so does a setup whose channels the devices lack, or
// whose chosen rate a device does not report among its rates (CodedError
// ERR_AUDIO_CHANNEL_UNSUPPORTED or ERR_AUDIO_RATE_UNSUPPORTED thrown by
// open()); a stream that cannot be opened or started is tried again on a
// fresh object, five attempts in all; a backend asked for by name that lists
// no device in any of them gives kCaptureApiUnavailable. open() returns once
// the stream has settled (four callbacks in a row without an over- or
// underflow, and a latency report its buffers can account for; after 4 s one
// that still calls back counts as settled; a JACK stream at once, since JACK
// runs both directions in one cycle), so that the latency it reports comes
// from the running stream (ALSA and PulseAudio learn it only then, and tell
// it far too high for a while after a sound server's first block), and that
// block and the underruns after it stay out of the first capture; a stream
// whose callbacks have stopped for 1 s by then gives kCaptureStalled. Each
// capture() hands the record to the running stream, plays data.sweep through
// duplexCallback, polls every 10 ms for its end, and takes the record back.
// A stream that stops before the end gives kCaptureInterrupted; one that has
// not ended kCaptureMargin after the capture's length gives kCaptureStalled
// at once, and is stopped later, once the backend responds again. close(),
// or destroying the device, stops and closes the stream. The audio thread
// never touches a record after capture() has returned. Throws for no other
// audio problem.
std::unique_ptr<CaptureDevice> makeAudioCapture();

// One capture on a device of its own at sampleRate (refused with CodedError
// when a device reports rates and not this one): open, capture
// data.totalFrames frames, close. Requires the invariants of prepareCapture;
// returns a CaptureResult.
int startMeasurement(MeasurementData& data, uint32_t sampleRate, uint32_t outDeviceId,
                     uint32_t inDeviceId);

}  // namespace sorvanti
