// Types of the basic build, `require('sorvanti/basic')`. Same four functions,
// same conventions; where a form differs from the full build it is here.
import type {
  AudioApi, AudioApiOptions, AudioDevice, AudioDeviceWithRates, AudioStreamOptions, BufferEncodingName, BufferFrames,
  BufferLike, CallOptions, ListingOptions, MeasurementOptions, MeasurementProgress, MeasurementSetup, NodeBuffer,
  SignalType, SorvantiError, SorvantiErrorCode, WaveletMap,
  WaveletProgress, WindowName,
} from './index';

export type {
  AudioApi, AudioApiOptions, AudioDevice, AudioDeviceWithRates, AudioStreamOptions, BufferEncodingName, BufferFrames,
  BufferLike, CallOptions, ListingOptions, MeasurementOptions, MeasurementProgress, MeasurementSetup, NodeBuffer,
  SignalType, SorvantiError, SorvantiErrorCode, WaveletMap,
  WaveletProgress, WindowName,
};

/** Resolved value of the basic build's `startSweep`: no metadata keys. */
export interface BasicMeasurementResult {
  /** Input channel 1: the impulse response for the sweep, else the averaged recording; empty when `durationSec` gives no samples. */
  mic: Float64Array;
  /** Input channel 2, processed like `mic`; present only when `recordRef` was true and the input device has two or more channels. */
  ref?: Float64Array;
}

/** As in the full build: lists the audio devices of `options.api` or RtAudio's choice, with their rates on `{ sampleRates: true }`; blocks the JavaScript thread. */
export function getAudioDevices(options: ListingOptions & { sampleRates: true }): AudioDeviceWithRates[];
export function getAudioDevices(options?: ListingOptions | null, ...ignored: unknown[]): AudioDevice[];

/**
 * Measurement without FIR argument, levelling or metadata; a duration that
 * gives no samples resolves with empty arrays. The sweep runs from 10 Hz to
 * 24000 Hz (at most half the rate). Runs on a worker thread.
 *
 * Rejects only with the three "Hardware-Fehler: …" texts of the full build,
 * its too-short sweep, "durationSec ist zu gross", the unavailable backend's
 * text or "Nicht genug Speicher fuer die Berechnung.", the setup's refusals
 * by the devices, each with the full build's code, or with the AbortError
 * "Messung abgebrochen.". The seventh argument is ignored whatever it is
 * (there is no FIR); the eighth is the options, with the same setup and
 * stream members as the full build's (`level` scales the stimulus as
 * generated).
 */
export function startSweep(
  outDeviceId: number,
  inDeviceId: number,
  durationSec: number,
  signalType: SignalType | number,
  repetitions: number,
  recordRef: boolean,
  ignored?: null,
  options?: MeasurementOptions,
): Promise<BasicMeasurementResult>;

/**
 * As in the full build, except: fewer than 15 samples give no frame
 * (`numTimes` 0), and the frequencies always run from 40 Hz to 20000 Hz.
 */
export function computeWavelet(
  samples: Float64Array,
  sampleRate: number,
  options?: CallOptions<WaveletProgress>,
): Promise<WaveletMap>;

/**
 * Correction FIR that never boosts (the curve is shifted down so its largest
 * gain is 0 dB), boost limited to 9 dB before the shift; returns the bare
 * taps. None of the full build's checks: errors only for unreadable arguments,
 * "numTaps muss <= 8388608 sein" and "Nicht genug Speicher fuer die
 * Berechnung.". `numTaps` is taken as passed (an even
 * count gives an asymmetric filter, 0 an empty array); "blackman" and any
 * other unknown name give the rectangular window.
 *
 * @param crossoverFreq Hz, default 150; takes no part in the taps.
 */
export function generateFirLite(
  freqs: Float64Array,
  mags: Float64Array,
  sampleRate: number,
  numTaps: number,
  windowName: WindowName,
  crossoverFreq?: number,
): Float64Array;
