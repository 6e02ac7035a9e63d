// Types of the full build, `require('sorvanti')` / `import ... from 'sorvanti'`.
// The basic build's forms are in basic.d.ts (`sorvanti/basic`).
//
// Shared conventions: a missing or wrongly typed required argument throws
// synchronously (a TypeError where a number or boolean is read, an Error where
// a sample array is read); sample arrays are copied before the call returns;
// an optional argument of another type is ignored and its default applies.
//
// Nothing here needs Node's own types: without @types/node a device name is a
// `BufferLike`, with them it is Node's `Buffer` itself (and the same for an
// `AbortSignal`).

/** Text encodings of Node.js's `Buffer#toString`. */
export type BufferEncodingName =
  | 'utf8' | 'utf-8' | 'utf16le' | 'utf-16le' | 'ucs2' | 'ucs-2'
  | 'latin1' | 'binary' | 'ascii' | 'base64' | 'base64url' | 'hex';

/** What a Node.js `Buffer` offers, as far as a device name needs it, for a project without @types/node. */
export interface BufferLike extends Uint8Array {
  /** Decodes the bytes, as `Buffer#toString` does: `encoding` "utf8" by default, `start`/`end` byte offsets. */
  toString(encoding?: BufferEncodingName, start?: number, end?: number): string;
  /** True when `other` holds the same bytes. */
  equals(other: Uint8Array): boolean;
}

/**
 * Node.js's `Buffer` where its declarations are present (@types/node),
 * otherwise {@link BufferLike}: the type that the global `Buffer.isBuffer`
 * narrows to, read through `globalThis` so that naming it needs no Node types.
 */
export type NodeBuffer =
  typeof globalThis extends { Buffer: { isBuffer(value: any): value is infer B } } ? B : BufferLike;

/** What an `AbortSignal` offers, as far as the long calls need it, for a project without DOM or Node types. */
export interface AbortSignalLike {
  readonly aborted: boolean;
  readonly reason: unknown;
  addEventListener(type: 'abort', listener: () => void, options?: { once?: boolean }): void;
  removeEventListener(type: 'abort', listener: () => void): void;
}

/**
 * The global `AbortSignal` where its declarations are present (the DOM
 * library, @types/node), otherwise {@link AbortSignalLike}. The module checks
 * at run time that the signal is a real AbortSignal.
 */
export type GlobalAbortSignal =
  typeof globalThis extends { AbortSignal: { prototype: infer S } } ? S : AbortSignalLike;

/**
 * The stable `code` of every error the module and its loader raise, beside
 * the unchanged class and German message: branch on the code, show the
 * message. Argument errors use Node's own codes. The README's table
 * "Error codes" lists each code's class and texts.
 */
export type SorvantiErrorCode =
  /** A wrong type: TypeError (or "Invalid argument" where a sample array is read). */
  | 'ERR_INVALID_ARG_TYPE'
  /** A value out of range: RangeError. */
  | 'ERR_OUT_OF_RANGE'
  /** An invalid value reported as a plain Error ("durationSec muss > 0 sein"). */
  | 'ERR_INVALID_ARG_VALUE'
  | 'ERR_OUT_OF_MEMORY'
  /** The AbortError of an aborted call. */
  | 'ABORT_ERR'
  | 'ERR_AUDIO_DEVICE_UNKNOWN'
  | 'ERR_AUDIO_DEVICE_OPEN'
  | 'ERR_AUDIO_STREAM_INTERRUPTED'
  | 'ERR_AUDIO_STREAM_STALLED'
  | 'ERR_AUDIO_RATE_UNSUPPORTED'
  | 'ERR_AUDIO_CHANNEL_UNSUPPORTED'
  | 'ERR_AUDIO_API_UNKNOWN'
  | 'ERR_AUDIO_API_UNAVAILABLE'
  | 'ERR_SWEEP_TOO_SHORT'
  /** A fault of the module itself, not of the call. */
  | 'ERR_INTERNAL'
  /** The loader: no binary, a library the binary needs, a damaged binary, no binary for this platform. */
  | 'ERR_BINARY_MISSING'
  | 'ERR_BINARY_LIBRARY_MISSING'
  | 'ERR_BINARY_DAMAGED'
  | 'ERR_PLATFORM_UNSUPPORTED';

/** An error of the module: an Error (TypeError, RangeError) with its {@link SorvantiErrorCode}. */
export interface SorvantiError extends Error {
  code: SorvantiErrorCode;
}

/** One entry of {@link getAudioDevices}, keys in this order. */
export interface AudioDevice {
  /** RtAudio's device id: what `startSweep` takes. Not an array position. */
  id: number;
  /** The device name's bytes as RtAudio reports them; not always valid UTF-8. */
  nameRaw: NodeBuffer;
  /** Maximum number of input channels. */
  inputChannels: number;
  /** Maximum number of output channels. */
  outputChannels: number;
  /** The system's default output device. */
  isDefaultOutput: boolean;
  /** The system's default input device. */
  isDefaultInput: boolean;
}

/** The optional argument of {@link getAudioDevices}. */
export interface ListingOptions extends AudioApiOptions {
  /** `true` (only true counts): each entry also carries the device's rates. */
  sampleRates?: boolean;
}

/** An entry of `getAudioDevices({ sampleRates: true })`: the six keys, then the rates. */
export interface AudioDeviceWithRates extends AudioDevice {
  /** The rates in Hz RtAudio reports for the device: what `startSweep`'s `options.sampleRate` may be. */
  sampleRates: number[];
  /** The rate in Hz the backend prefers; 0 when it names none. */
  preferredSampleRate: number;
}

/**
 * Stimulus kinds of `startSweep`: 0 log sweep (deconvolved into an impulse
 * response), 1 pink noise, 2 white noise, 3 pink noise 30–80 Hz, 4 pink noise
 * 500–2000 Hz, 5 multitone. Any other integer plays the log sweep but returns
 * the averaged recording.
 */
export type SignalType = 0 | 1 | 2 | 3 | 4 | 5;

/** Resolved value of the full build's `startSweep`, keys in this order. */
export interface MeasurementResult {
  /** Input channel 1: the impulse response for the sweep, else the averaged recording. */
  mic: Float64Array;
  /** Input channel 2, processed like `mic`; present only when `recordRef` was true and the input device has two or more channels. */
  ref?: Float64Array;
  /** Delay of the FIR in samples, (taps − 1) / 2; 0 without FIR. */
  firDelay: number;
  /** Samples the FIR adds before the stimulus. */
  preRoll: number;
  /** Samples the FIR adds after the stimulus. */
  postRoll: number;
  /** Length of the generated stimulus in samples, before the FIR. */
  sweepLen: number;
  /** The measurement's rate in Hz: 48000, or `options.sampleRate`. */
  sampleRate: number;
  /** The FIR's delay is longer than half the stimulus. */
  warned: boolean;
}

/** Resolved value of `computeWavelet`, keys in this order (the same in both builds). */
export interface WaveletMap {
  /** 80 × numTimes levels in dB re the map's maximum, frequency-major: `z[i * numTimes + j]` is at `freqs[i]`, `times[j]`. */
  z: Float64Array;
  /** Frame times in seconds, one frame every 15 samples. */
  times: Float64Array;
  /** The 80 analysis frequencies in Hz, logarithmically spaced from 40 Hz. */
  freqs: Float64Array;
  /** Always 80. */
  numFreqs: number;
  /** Number of frames, the length of `times`. */
  numTimes: number;
}

/** Window of the FIR design: exact, case-sensitive; any other text is rectangular. */
export type WindowName = 'hann' | 'hamming' | 'blackman' | (string & {});

/** Result of the full build's `generateFirLite`, keys in this order. */
export interface FirDesign {
  /** The taps: odd count, linear phase, peak on the centre tap. */
  fir: Float64Array;
  /** Hybrid mode: two identical biquads `b0, b1, b2, a1, a2` (a0 = 1), a 4th-order Linkwitz–Riley low-pass at the crossover; empty otherwise. */
  iirBass: Float64Array;
  /** The sample rate as passed (Hz). */
  sampleRate: number;
  /** The tap count designed: odd, at least 3. */
  numTaps: number;
  /** The crossover as passed, or 150 (Hz). */
  crossoverFreq: number;
  /** The mode used. */
  hybridMode: boolean;
}

/**
 * An audio backend by RtAudio's name for it, one compiled into the module:
 * on Linux 'alsa', 'jack' and 'pulse' (RtAudio's own choice takes the first
 * of them that has devices, in that order); on Windows 'wasapi' and 'ds';
 * on macOS 'core'. Device ids belong to the backend that listed them.
 */
export type AudioApi = 'alsa' | 'jack' | 'pulse' | 'wasapi' | 'ds' | 'core';

/**
 * The backend of a listing or a measurement: without `api` (or with
 * undefined) RtAudio's own choice. A value that is not a string throws a
 * TypeError (ERR_INVALID_ARG_TYPE), a name that is no compiled backend an
 * Error with code ERR_AUDIO_API_UNKNOWN; a backend that lists no device here
 * (no server) gives ERR_AUDIO_API_UNAVAILABLE.
 */
export interface AudioApiOptions {
  api?: AudioApi;
}

/** Buffer sizes `startSweep` can ask for, in frames. */
export type BufferFrames = 64 | 128 | 256 | 512 | 1024 | 2048 | 4096 | 8192 | 16384;

/**
 * The stream of a measurement: its backend, and `bufferFrames`, the buffer
 * RtAudio is asked for (default 1024; JACK always takes its server's
 * period). Raise it where a sound server underruns (`dropouts` in the
 * progress reports). Another number throws a RangeError (ERR_OUT_OF_RANGE),
 * a value that is not a number a TypeError.
 */
export interface AudioStreamOptions extends AudioApiOptions {
  bufferFrames?: BufferFrames;
}

/**
 * Lists the audio devices RtAudio sees through `options.api`, or through
 * RtAudio's own choice of backend. Synchronous: blocks the JavaScript thread
 * while RtAudio probes. With `{ sampleRates: true }` each entry also carries
 * its rates; other arguments are ignored. Without `api` it throws nothing of
 * its own (a getter of the options that throws passes through), and without
 * an audio server the array is empty; with `api` it throws the errors of
 * {@link AudioApiOptions}, ERR_AUDIO_API_UNAVAILABLE ("Audio-Schnittstelle
 * nicht verfuegbar: kein Server erreichbar oder keine Geraete") where that
 * backend lists no device.
 */
export function getAudioDevices(options: ListingOptions & { sampleRates: true }): AudioDeviceWithRates[];
export function getAudioDevices(options?: ListingOptions | null, ...ignored: unknown[]): AudioDevice[];

/**
 * Progress of a measurement, passed to `options.onProgress`, keys in this
 * order. The first report comes once the stream is open; from it on
 * `framesTotal` and the number of entries of `peakDb` and `clipped` stay the
 * same for the whole measurement.
 */
export interface MeasurementProgress {
  /** "opening": the stream is open, the first capture begins; a "capture", the "pause" between captures, "processing" after the last. */
  phase: 'opening' | 'capture' | 'pause' | 'processing';
  /** 1-based: the capture under way, or the one just done. */
  repetition: number;
  repetitions: number;
  /** Frames of the current capture played and recorded. */
  framesDone: number;
  /** Frames the capture records: the stimulus and, for the sweep, its recording tail. */
  framesTotal: number;
  /** Per recorded input channel: the input's peak since the last report, dB full scale; -Infinity for silence. */
  peakDb: number[];
  /** Per recorded input channel: input samples at or above 0.999 in magnitude so far. */
  clipped: number[];
  /** Over- and underflows the stream reported so far. */
  dropouts: number;
}

/** Progress of a wavelet map, passed to `options.onProgress`. */
export interface WaveletProgress {
  /** Share of the work done, 0 at the start, 1 at the end. */
  fractionDone: number;
}

/**
 * The optional last argument of the long calls. Aborting `signal` rejects the
 * promise within 100 ms with an Error whose `name` is "AbortError", `code`
 * "ABORT_ERR" and `cause` the signal's reason ("Messung abgebrochen." /
 * "Berechnung abgebrochen."); a measurement's stream is stopped and closed by
 * then (during its open: as soon as the open returns). The module listens as
 * Node's own APIs do (events.addAbortListener, where the host offers
 * process.getBuiltinModule): another listener's stopImmediatePropagation()
 * does not cancel it. `onProgress` is called on the JavaScript thread about
 * every 50 ms and at every change of phase, never after the promise has
 * settled. Throws a TypeError (ERR_INVALID_ARG_TYPE) for a `signal` that is
 * not a real AbortSignal (an object made from its prototype is not) or an
 * `onProgress` that is not a function.
 */
export interface CallOptions<Progress> {
  signal?: GlobalAbortSignal;
  onProgress?: (progress: Progress) => void;
}

/**
 * The setup members of `startSweep`'s options, each optional: absent (or
 * undefined) leaves the measurement as it is without it. A wrong type throws
 * a TypeError (ERR_INVALID_ARG_TYPE), a value out of range a RangeError
 * (ERR_OUT_OF_RANGE), before anything starts; a channel or rate the device
 * lacks rejects with ERR_AUDIO_CHANNEL_UNSUPPORTED / ERR_AUDIO_RATE_UNSUPPORTED.
 */
export interface MeasurementSetup {
  /** The stimulus' peak as played, dB full scale, −120 … −0.5 (−20: a peak of 0.1). Default: the kind's own, the sweep −3.0, the others −6.0. The sweep's response does not change with it. */
  level?: number;
  /** 1-based output channels that play the stimulus: distinct integers 1 … 1024, at least one; the others opened play silence. Default: 1, and 2 with `recordRef` on a two-channel device. */
  outputChannels?: readonly number[];
  /** 1-based input channel recorded as `mic`, an integer 1 … 1024. Default 1. */
  inputChannel?: number;
  /** 1-based input channel recorded as `ref` with `recordRef`, an integer 1 … 1024, not the mic's. Default 2. */
  referenceChannel?: number;
  /** The stream's rate in Hz, an integer 8000 … 768000. Default 48000. */
  sampleRate?: number;
  /** The sweep's start in Hz, > 0 and below `endHz`. Default 10. */
  startHz?: number;
  /** The sweep's end in Hz, at most `sampleRate` / 2. Default min(0.45 × `sampleRate`, 24000) (basic: min(24000, `sampleRate` / 2)). */
  endHz?: number;
  /** Seconds recorded after the sweep (signalType 0), 0 … 600; a long tail lengthens the response. Default: 0.5 s or more, as the transform allows. */
  tailSec?: number;
  /** Seconds of silence between captures, 0 … 600. Default 0.8. */
  pauseSec?: number;
  /** Seed of the noise kinds and the multitone's phases, an integer 0 … 4294967295: glibc's `srand(seed)` sequence, the same on every platform. Default: the process's `rand()`. */
  seed?: number;
}

/** The last argument of `startSweep`: cancellation, progress and the setup. */
export interface MeasurementOptions extends CallOptions<MeasurementProgress>, MeasurementSetup, AudioStreamOptions {}

/**
 * Plays a stimulus on one device while recording one or two channels of
 * another (or the same), at 48000 Hz unless `options.sampleRate` chooses
 * another rate; averages the repetitions, removes the
 * FIR's delay and, for the sweep, deconvolves into an impulse response; the
 * sweep is recorded whole, with a tail of silence after it. The measurement
 * runs on a thread of its own, stopped when its environment ends.
 *
 * Rejects with a {@link SorvantiError} whose message is one of
 * "durationSec muss > 0 sein", "Sweep ist leer", "durationSec ist zu gross"
 * (ERR_INVALID_ARG_VALUE), "Hardware-Fehler: Konnte Audio-Stream nicht
 * oeffnen." (ERR_AUDIO_DEVICE_UNKNOWN for a device id the backend does not
 * list, ERR_AUDIO_DEVICE_OPEN otherwise), "Hardware-Fehler: Audio-Stream
 * wurde unterbrochen." (ERR_AUDIO_STREAM_INTERRUPTED), "Hardware-Fehler:
 * Audio-Stream reagiert nicht mehr." (ERR_AUDIO_STREAM_STALLED), the
 * too-short sweep's "Sweep zu kurz fuer die Latenz des Audio-Pfads: …"
 * (ERR_SWEEP_TOO_SHORT: the latency the stream reports covers the sweep's
 * whole recording), "Audio-Schnittstelle nicht verfuegbar: kein Server
 * erreichbar oder keine Geraete" (ERR_AUDIO_API_UNAVAILABLE: a backend named
 * in `options.api` that lists no device) or "Nicht genug Speicher fuer die
 * Berechnung." (ERR_OUT_OF_MEMORY), or with the AbortError "Messung
 * abgebrochen."; a
 * setup the devices cannot serve rejects at once with "Ausgangskanal …
 * nicht vorhanden (…)", "Eingangskanal … nicht vorhanden (…)"
 * (ERR_AUDIO_CHANNEL_UNSUPPORTED) or "Abtastrate … Hz nicht unterstuetzt
 * (…)" (ERR_AUDIO_RATE_UNSUPPORTED). Throws synchronously for wrong
 * arguments and for setup members of a wrong type or out of range (see
 * {@link MeasurementSetup}).
 *
 * @param outDeviceId `id` of the playback device.
 * @param inDeviceId `id` of the recording device.
 * @param durationSec Stimulus length in seconds, > 0.
 * @param signalType Stimulus kind, see {@link SignalType}.
 * @param repetitions Captures to average; 0 or less counts as 1.
 * @param recordRef Also record input channel 2 as `ref`.
 * @param fir Optional FIR applied to the stimulus (for example `generateFirLite(...).fir`); ignored unless a typed array.
 * @param options Cancellation, progress, the setup and the stream's backend and buffer, see {@link MeasurementOptions}.
 */
export function startSweep(
  outDeviceId: number,
  inDeviceId: number,
  durationSec: number,
  signalType: SignalType | number,
  repetitions: number,
  recordRef: boolean,
  fir?: Float64Array | null,
  options?: MeasurementOptions,
): Promise<MeasurementResult>;

/**
 * Time–frequency level map with a Morlet wavelet (ω0 = 6): 80 frequencies
 * from 40 Hz to min(20000 Hz, 0.45 × sampleRate), a frame every 15 samples.
 * Runs on a thread of its own (and, for long signals, on helper threads
 * sharing the cores; after an abort they leave within a few milliseconds).
 * Rejects with "sampleRate muss > 0 sein" for a rate that is 0, negative or
 * NaN, and "sampleRate ist zu gross" for an infinite rate or one above about
 * 2.2e10 Hz (both ERR_INVALID_ARG_VALUE), "Nicht genug Speicher fuer die
 * Berechnung." (ERR_OUT_OF_MEMORY); resolves for every other readable input.
 *
 * @param samples The signal.
 * @param sampleRate Its sample rate in Hz.
 * @param options Cancellation and progress, see {@link CallOptions}; rejects with the AbortError "Berechnung abgebrochen.".
 */
export function computeWavelet(
  samples: Float64Array,
  sampleRate: number,
  options?: CallOptions<WaveletProgress>,
): Promise<WaveletMap>;

/**
 * Designs a linear-phase correction FIR from a measured magnitude response:
 * the inverse of the response inside 20–20000 Hz, boosts limited to
 * `maxBoostDb`, in hybrid mode only from `crossoverFreq` up. Synchronous:
 * blocks the JavaScript thread.
 *
 * Throws an Error with "sampleRate muss > 0 sein", "freqs und mags muessen
 * gleich lang sein", "nextPowerOf2: overflow", "numTaps muss <= 4194303 sein"
 * or "Nicht genug Speicher fuer die Berechnung."; a TypeError
 * "freqs muss ein Float64Array sein" (or mags) for another typed array.
 *
 * @param freqs Table frequencies in Hz, ascending.
 * @param mags Levels in dB at `freqs`, same length.
 * @param sampleRate Hz, > 0.
 * @param numTaps Tap count; raised to at least 3 and to the next odd number.
 * @param windowName "hann", "hamming", "blackman", anything else rectangular.
 * @param crossoverFreq Hz, default 150.
 * @param hybridMode Default true: leave the bass below the crossover to `iirBass`.
 * @param maxBoostDb dB, default 9.
 */
export function generateFirLite(
  freqs: Float64Array,
  mags: Float64Array,
  sampleRate: number,
  numTaps: number,
  windowName: WindowName,
  crossoverFreq?: number,
  hybridMode?: boolean,
  maxBoostDb?: number,
): FirDesign;
