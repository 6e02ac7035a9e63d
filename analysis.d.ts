// Types of the analysis helpers, `require('sorvanti/analysis')` /
// `import ... from 'sorvanti/analysis'`: plain JavaScript over Float64Arrays,
// the same in both builds. Every function is pure and synchronous; a wrong
// type throws a TypeError, a value out of range a RangeError, each with a
// German text naming the option ("sampleRate muss eine endliche Zahl > 0 sein"),
// each with its `code`.

/** The `code` of the analysis functions' errors: a wrong type, a value out of range, an invalid value. */
export type AnalysisErrorCode = 'ERR_INVALID_ARG_TYPE' | 'ERR_OUT_OF_RANGE' | 'ERR_INVALID_ARG_VALUE';

/** An error of the analysis functions: a TypeError, RangeError or Error with its {@link AnalysisErrorCode}. */
export interface AnalysisError extends Error {
  code: AnalysisErrorCode;
}

/** The sample range [start, end) of the impulse response that is analysed. */
export interface SampleRangeOptions {
  /** First sample, an integer index; default 0. */
  start?: number;
  /** One past the last sample, an integer > start; default the length. */
  end?: number;
}

export interface MagnitudeResponseOptions extends SampleRangeOptions {
  /** Sample rate of the impulse response in Hz, > 0. */
  sampleRate: number;
  /** Width of the smoothing band in octaves (1/6: a sixth of an octave); 0 for none. Default 1/6. */
  smoothing?: number;
  /** Lowest frequency of the grid in Hz; default 20. */
  fromHz?: number;
  /** Highest frequency of the grid in Hz, at most sampleRate / 2; default min(20000, sampleRate / 2). */
  toHz?: number;
  /** Grid density; default 24 points per octave. */
  pointsPerOctave?: number;
  /** The desired level in dB, a constant or a function of the frequency in Hz, subtracted from every level; default 0. */
  targetDb?: number | ((freqHz: number) => number);
  /** [fromHz, toHz]: shift the levels so their median over this band's grid points is 0 dB; default null (no shift). */
  normalizeHz?: readonly [number, number] | null;
}

/** Result of {@link magnitudeResponse}: the two tables `generateFirLite` takes. */
export interface MagnitudeResponse {
  /** Frequencies in Hz, ascending, from fromHz to toHz on a log grid. */
  freqs: Float64Array;
  /** Smoothed level in dB re 1 at each frequency, minus the target (and the band median). */
  mags: Float64Array;
}

/**
 * Smoothed magnitude response of an impulse response: the power spectrum of
 * ir[start, end), averaged over a band of `smoothing` octaves around each
 * frequency of a log grid, in dB. `generateFirLite(freqs, mags, ...)` takes
 * the result as it is.
 */
export function magnitudeResponse(ir: Float64Array, options: MagnitudeResponseOptions): MagnitudeResponse;

export interface HarmonicDistortionOptions {
  /** Stimulus length in samples: startSweep's `sweepLen` (trunc(durationSec × 48000)). */
  sweepLen: number;
  /** Sample rate in Hz, > 0: startSweep's `sampleRate`, 48000. */
  sampleRate: number;
  /** Whose sweep law: "full" (10 Hz to min(0.45 × rate, 24000) Hz) or "basic" (10 Hz to 24000 Hz); default "full". */
  build?: 'full' | 'basic';
  /** Highest harmonic order, an integer 2 to 20; default 5. */
  maxOrder?: number;
  /** Smoothing band in octaves; default 1/6. */
  smoothing?: number;
  /** Lowest excitation frequency in Hz; default 20. */
  fromHz?: number;
  /** Grid density; default 24 points per octave. */
  pointsPerOctave?: number;
  /** Window extent before each order's place in seconds; default 0.02. */
  preSec?: number;
  /** Window extent after each order's place in seconds; default 0.05. */
  postSec?: number;
}

/** One harmonic order of {@link harmonicDistortion}. */
export interface Harmonic {
  /** The order k, 2 … maxOrder. */
  order: number;
  /** Level in dB re the fundamental at each excitation frequency; NaN where k × f exceeds 0.45 × sampleRate. */
  levelDb: Float64Array;
  /** Window extent used before the harmonic's place, seconds. */
  preSec: number;
  /** Window extent used after it, seconds. */
  postSec: number;
  /** The window was shrunk below preSec or postSec to stay clear of its neighbours. */
  shrunk: boolean;
}

/** Result of {@link harmonicDistortion}. */
export interface HarmonicDistortion {
  /** Excitation frequencies in Hz, log grid from fromHz to 0.45 × sampleRate / 2. */
  freqs: Float64Array;
  /** Level of the fundamental in dB re 1 at each excitation frequency. */
  fundamentalDb: Float64Array;
  /** Orders 2 … maxOrder. */
  harmonics: Harmonic[];
  /** Total harmonic distortion in percent of the fundamental, over the orders measurable at each frequency. */
  thdPercent: Float64Array;
}

/**
 * Harmonic distortion from the circular impulse response of one exponential
 * sweep (startSweep's `mic` for signalType 0): harmonic k excited at f
 * appears at k·f, its response ahead of the linear one by
 * sweepLen·ln(k)/ln(f2/f1) samples.
 */
export function harmonicDistortion(ir: Float64Array, options: HarmonicDistortionOptions): HarmonicDistortion;

export interface DecayTimesOptions extends SampleRangeOptions {
  /** Sample rate in Hz, > 0. */
  sampleRate: number;
  /** Octave bands 63 Hz … 8 kHz, or third-octave bands 63 Hz … 8 kHz; default "octave". */
  bands?: 'octave' | 'third';
}

/** One band of {@link decayTimes}; null where the decay range is too short. */
export interface BandDecay {
  /** Nominal centre frequency in Hz (63, 125, …). */
  centreHz: number;
  /** Early decay time in seconds, from 0 to −10 dB; needs a 20 dB decay range. */
  edtS: number | null;
  /** T20 in seconds, from −5 to −25 dB; needs 35 dB. */
  t20S: number | null;
  /** T30 in seconds, from −5 to −35 dB; needs 45 dB. */
  t30S: number | null;
  /** The band's noise floor in dB re its peak (negative); null when the band is too short to tell. */
  noiseFloorDb: number | null;
}

/**
 * Decay times per band by Schroeder's backward integration after band
 * filtering (ISO 3382-1), truncated where the decay meets the noise floor and
 * compensated for the energy beyond (Lundeby's method).
 */
export function decayTimes(ir: Float64Array, options: DecayTimesOptions): BandDecay[];

export interface GroupDelayOptions extends SampleRangeOptions {
  /** Sample rate in Hz, > 0. */
  sampleRate: number;
  /** Lowest frequency in Hz; default 20. */
  fromHz?: number;
  /** Highest frequency in Hz, at most sampleRate / 2; default min(20000, sampleRate / 2). */
  toHz?: number;
  /** Grid density; default 24 points per octave. */
  pointsPerOctave?: number;
}

/** Result of {@link groupDelay}. */
export interface GroupDelay {
  /** Frequencies in Hz, log grid from fromHz to toHz. */
  freqs: Float64Array;
  /** Group delay in seconds from sample 0 of `ir`; NaN where the level is more than 120 dB below the strongest bin. */
  seconds: Float64Array;
  /** Time of the main peak in seconds from sample 0, to a small fraction of a sample. */
  peakSeconds: number;
}

/**
 * Group delay −dφ/dω of ir[start, end) on a log grid, and the time of its
 * largest peak with sub-sample precision (band-limited interpolation).
 */
export function groupDelay(ir: Float64Array, options: GroupDelayOptions): GroupDelay;
