// Types of the analysis helpers, `require('sorvanti/analysis')` /
// `import ... from 'sorvanti/analysis'`: plain JavaScript over Float64Arrays,
// the same in both builds. Every function is pure and synchronous; a wrong
// type (a string for a number, a missing required option) throws a TypeError,
// a value out of range a RangeError, an invalid combination an Error, each with a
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
 * the result as it is. With `phase: true` it also holds the phase
 * ({@link MagnitudeResponseWithPhase}).
 */
export function magnitudeResponse(ir: Float64Array, options: MagnitudeResponseOptions & { phase: true }): MagnitudeResponseWithPhase;
export function magnitudeResponse(ir: Float64Array, options: MagnitudeResponseOptions): MagnitudeResponse;

/** The sweep that made a response: its band, where not that of a build's law. */
export interface SweepBandOptions {
  /** Whose sweep law: "full" (10 Hz to min(0.45 × rate, 24000) Hz) or "basic" (10 Hz to min(24000 Hz, rate / 2)); default "full". */
  build?: 'full' | 'basic';
  /** The sweep's start in Hz, 0 < startHz < endHz; default the build's, 10. */
  startHz?: number;
  /** The sweep's end in Hz, at most sampleRate / 2; default the build's. */
  endHz?: number;
}

export interface HarmonicDistortionOptions extends SweepBandOptions {
  /** Stimulus length in samples: startSweep's `sweepLen` (trunc(durationSec × 48000)). */
  sweepLen: number;
  /** Sample rate in Hz, > 0: startSweep's `sampleRate`, 48000. */
  sampleRate: number;
  /** Highest harmonic order, an integer 2 to 20; default 5. */
  maxOrder?: number;
  /** Smoothing band in octaves; default 1/6. */
  smoothing?: number;
  /** Lowest excitation frequency in Hz; default 20. */
  fromHz?: number;
  /** Grid density; default 24 points per octave. */
  pointsPerOctave?: number;
  /** Window extent before each order's place in seconds; default max(0.02, τ / 5), τ the sweep's time per octave. */
  preSec?: number;
  /** Window extent after each order's place in seconds; default max(0.05, τ / 2). */
  postSec?: number;
  /** Frames recorded after the sweep (framesTotal − sweepLen − firDelay of the progress reports), for the noise floor; default 0. */
  tailLen?: number;
  /** A harmonic is read only this many dB above its floor, else NaN; default 10. */
  floorMarginDb?: number;
  /** The linear response's place in samples (an integer index), e.g. from the known latency; default: searched for. */
  peakIndex?: number;
}

/** One harmonic order of {@link harmonicDistortion}. */
export interface Harmonic {
  /** The order k, 2 … maxOrder. */
  order: number;
  /** Level in dB re the fundamental at each excitation frequency; NaN where k × f is above the sweep's top, or the level is not floorMarginDb above floorDb. */
  levelDb: Float64Array;
  /** The floor the level must clear, dB re the fundamental (steady noise and the other orders' skirts in this window); NaN above the sweep's top. */
  floorDb: Float64Array;
  /** Window extent used before the harmonic's place, seconds. */
  preSec: number;
  /** Window extent used after it, seconds. */
  postSec: number;
  /** The window was shrunk below preSec or postSec to stay clear of its neighbours. */
  shrunk: boolean;
}

/** Result of {@link harmonicDistortion}. */
export interface HarmonicDistortion {
  /** Excitation frequencies in Hz, log grid from fromHz to min(endHz, 0.45 × sampleRate) / 2. */
  freqs: Float64Array;
  /** Level of the fundamental in dB re 1 at each excitation frequency. */
  fundamentalDb: Float64Array;
  /** Orders 2 … maxOrder. */
  harmonics: Harmonic[];
  /** Total harmonic distortion in percent of the fundamental, over the orders read at each frequency; NaN where none is. */
  thdPercent: Float64Array;
  /** THD+N in percent: every order's window at k·f plus the residual (outside all windows) at f, re the fundamental. */
  thdNPercent: Float64Array;
}

/**
 * Harmonic distortion from the circular impulse response of one exponential
 * sweep (startSweep's `mic` for signalType 0): harmonic k excited at f
 * appears at k·f, its response ahead of the linear one by
 * sweepLen·ln(k)/ln(f2/f1) samples.
 */
export function harmonicDistortion(ir: Float64Array, options: HarmonicDistortionOptions): HarmonicDistortion;

export interface DecayTimesOptions extends SampleRangeOptions, SweepBandOptions {
  /** Sample rate in Hz, > 0. */
  sampleRate: number;
  /** Octave bands 63 Hz … 8 kHz, or third-octave bands 63 Hz … 8 kHz; default "octave". */
  bands?: 'octave' | 'third';
  /** The sweep's length in samples (startSweep's `sweepLen`): each band ends where its data ends. Needs tailLen. */
  sweepLen?: number;
  /** Frames recorded after the sweep: framesTotal − sweepLen − firDelay of the progress reports. Read with sweepLen. */
  tailLen?: number;
  /** Add a last entry (centreHz null) for the unfiltered response; default false. */
  broadband?: boolean;
}

/** One band of {@link decayTimes}; null where the decay range is too short. */
export interface BandDecay {
  /** Nominal centre frequency in Hz (63, 125, …); null for the unfiltered response. */
  centreHz: number | null;
  /** Early decay time in seconds, from 0 to −10 dB; needs a 20 dB decay range. */
  edtS: number | null;
  /** T20 in seconds, from −5 to −25 dB; needs 35 dB. */
  t20S: number | null;
  /** T30 in seconds, from −5 to −35 dB; needs 45 dB. */
  t30S: number | null;
  /** The band's noise floor in dB re its peak (negative); null when the band is too short to tell. */
  noiseFloorDb: number | null;
  /** Clarity C50 in dB (ISO 3382-1); null without a 20 dB decay range or when the decay meets the noise before 50 ms. */
  c50Db: number | null;
  /** Clarity C80 in dB; null as C50, with 80 ms. */
  c80Db: number | null;
  /** Definition D50, a fraction 0 … 1; null as C50. */
  d50: number | null;
  /** Centre time Ts in seconds from the band's time zero; null without a 20 dB decay range. */
  tsS: number | null;
  /** Decay range (INR) in dB: the late decay line at time zero above the noise; null without a decay. */
  inrDb: number | null;
  /** Lundeby's crossing of the decay with the noise, seconds from time zero; null without a decay. */
  crossingS: number | null;
  /** Curvature 100 × (T30 / T20 − 1) in percent; null without both. */
  curvaturePercent: number | null;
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

// ----- The loudspeaker designer's part: gated and calibrated responses with
// phase, calibration, FRD and ZMA files, impedance and Thiele/Small
// parameters, the waterfall. -----

/** A microphone calibration as {@link parseCalibration} reads it. */
export interface Calibration {
  /** Frequencies in Hz, > 0, strictly ascending. */
  freqs: Float64Array;
  /** The microphone's level at each frequency in dB: what it reads above the true level. */
  db: Float64Array;
  /** The microphone's phase in degrees, or null when the file has no third column. */
  phaseDeg: Float64Array | null;
  /** The file's sensitivity line ("Sens Factor =-1.37dB") in dB, or null without one. */
  sensitivityDb: number | null;
}

/**
 * Reads a calibration file: lines of frequency, dB and an optional phase,
 * separated by tabs, commas, semicolons or spaces; lines starting with *, #
 * or a quote are headers, a sensitivity among them is kept. Throws an Error
 * (ERR_INVALID_ARG_VALUE) naming the 1-based line of a malformed one.
 */
export function parseCalibration(text: string): Calibration;

/** A gate: the window of a quasi-anechoic response. */
export interface Gate {
  /** Start in seconds from sample 0 of the response, >= 0. */
  startSec: number;
  /** Length in seconds, > 0. */
  lengthSec: number;
  /** Fraction of the length given to a half-Hann flank at each end, 0 to 0.5; default 0.1. */
  taper?: number;
}

export interface MagnitudeResponseOptions {
  /** A microphone calibration ({@link parseCalibration}): its dB, interpolated on log frequency, is subtracted, and its sensitivity. Default none. */
  calibration?: Pick<Calibration, 'freqs' | 'db'> & Partial<Pick<Calibration, 'phaseDeg' | 'sensitivityDb'>> | null;
  /** A constant in dB subtracted from every level; replaces the calibration's sensitivity. Default the calibration's, else 0. */
  sensitivityDb?: number | null;
  /** Also return the phase, with the delay to the peak (or `delaySec`) taken out; default false. */
  phase?: boolean;
  /** The delay taken out of the phase, seconds from sample 0; default the peak's time. */
  delaySec?: number | null;
  /** Analyse only the gated part of the response; default none. */
  gate?: Gate | null;
  /** A frequency-dependent window: at each frequency a Hann window of this many cycles, centred on the largest sample, > 0. Default none. */
  fdwCycles?: number | null;
}

/** Result of {@link magnitudeResponse} with `phase: true`. */
export interface MagnitudeResponseWithPhase extends MagnitudeResponse {
  /** Phase in degrees, (−180, 180], with the delay `delaySec` taken out (and the calibration's phase). */
  phaseDeg: Float64Array;
  /** The delay taken out, seconds from sample 0: the peak's time to a small fraction of a sample, or the one given. */
  delaySec: number;
}


/** A frequency response for {@link toFrd}. */
export interface FrequencyResponse {
  /** Frequencies in Hz, > 0, strictly ascending. */
  freqs: Float64Array;
  /** Levels in dB. */
  mags: Float64Array;
  /** Phase in degrees; without it the file has two columns. */
  phaseDeg?: Float64Array | null;
}

/** An impedance curve, for {@link toZma} and {@link thieleSmall}. */
export interface ImpedanceCurve {
  /** Frequencies in Hz, > 0, strictly ascending. */
  freqs: Float64Array;
  /** |Z| in ohms. */
  ohms: Float64Array;
  /** Phase of Z in degrees; {@link thieleSmall}'s fit needs it. */
  phaseDeg?: Float64Array | null;
}

/** FRD text: "freq dB phase" per line, frequency to 7 significant digits, dB to 3 decimals, degrees to 2, after one * comment line. */
export function toFrd(response: FrequencyResponse): string;
/** ZMA text: "freq ohms phase" per line, ohms to 4 decimals. */
export function toZma(impedance: ImpedanceCurve): string;

/** An FRD or ZMA file read back. */
export interface FrdTable {
  freqs: Float64Array;
  /** The second column as it stands: dB of an FRD, ohms of a ZMA. */
  mags: Float64Array;
  /** The third column, or null when there is none. */
  phaseDeg: Float64Array | null;
}

/** Reads an FRD or ZMA file by the rules of {@link parseCalibration}. */
export function parseFrd(text: string): FrdTable;

export interface ImpedanceOptions {
  /** Sample rate of both responses in Hz, > 0. */
  sampleRate: number;
  /** The series reference resistor in ohms, > 0. */
  referenceOhms: number;
  /** Smoothing band in octaves, a mean of the complex Z; default 0 (none). */
  smoothing?: number;
  /** Lowest frequency in Hz; default 20. */
  fromHz?: number;
  /** Highest frequency in Hz, at most sampleRate / 2; default min(20000, sampleRate / 2). */
  toHz?: number;
  /** Grid density; default 48 points per octave. */
  pointsPerOctave?: number;
}

/** Result of {@link impedance}. */
export interface Impedance {
  /** Frequencies in Hz, log grid. */
  freqs: Float64Array;
  /** |Z| in ohms. */
  ohms: Float64Array;
  /** Phase of Z in degrees. */
  phaseDeg: Float64Array;
}

/**
 * A driver's impedance from a two-channel sweep measurement (`startSweep`
 * with `recordRef`): `ref` the voltage before a series resistor of
 * `referenceOhms`, `mic` the voltage across the driver; Z = R·V_d / (V_ref − V_d).
 */
export function impedance(mic: Float64Array, ref: Float64Array, options: ImpedanceOptions): Impedance;

export interface ThieleSmallOptions {
  /** The voice coil's DC resistance in ohms, > 0, if measured; default estimated from the curve (and fitted). */
  reOhms?: number | null;
  /** "fit" (the driver model fitted to the complex curve around fs) or "classic" (Small's method on |Z|); default "fit". */
  method?: 'fit' | 'classic';
  /** The mass added for a second measurement, grams, > 0; with `massLoaded`. */
  addedMassG?: number | null;
  /** The impedance measured with `addedMassG` on the cone. */
  massLoaded?: ImpedanceCurve | null;
  /** The cone's effective area Sd in cm², > 0; with the added mass, gives Vas. */
  coneAreaCm2?: number | null;
}

/** Result of {@link thieleSmall}. */
export interface ThieleSmall {
  reOhms: number;
  fsHz: number;
  qms: number;
  qes: number;
  qts: number;
  /** The voice coil's inductance in mH from the fit; null for "classic". */
  leMh: number | null;
  method: 'fit' | 'classic';
  /** With the added mass: moving mass in grams. */
  mmsG?: number;
  /** With the added mass: compliance in mm/N. */
  cmsMmPerN?: number;
  /** With the added mass: force factor in T·m. */
  blTm?: number;
  /** With the added mass and the cone area: equivalent volume in litres (air at 20 °C). */
  vasLiters?: number;
}

/**
 * Thiele/Small parameters from an impedance curve; refuses a curve without
 * a clear resonance (a resistor, a coil) with an Error (ERR_INVALID_ARG_VALUE).
 */
export function thieleSmall(z: ImpedanceCurve, options?: ThieleSmallOptions): ThieleSmall;

export interface WaterfallOptions {
  /** Sample rate in Hz, > 0. */
  sampleRate: number;
  /** Time from the first slice to the last in seconds, >= 0, < 0.9 × windowSec; default 0.006. */
  spanSec?: number;
  /** Number of slices, an integer 1 to 1000; default 31. */
  slices?: number;
  /** The slices' common end, seconds after the peak, > 0; default 0.02. */
  windowSec?: number;
  /** Each slice's half-Hann rise before its start, seconds, >= 0; default 0.0002. */
  riseSec?: number;
  /** Lowest frequency in Hz; default max(20, 1 / windowSec). */
  fromHz?: number;
  /** Highest frequency in Hz; default min(20000, sampleRate / 2). */
  toHz?: number;
  /** Smoothing band in octaves; default 1/6. */
  smoothing?: number;
  /** Grid density; default 24 points per octave. */
  pointsPerOctave?: number;
}

/** Result of {@link waterfall}. */
export interface Waterfall {
  /** Frequencies in Hz, log grid. */
  freqs: Float64Array;
  /** Each slice's start in seconds after the peak. */
  times: Float64Array;
  /** freqs.length × times.length levels in dB re 1, frequency-major: levelsDb[i * times.length + j] is at freqs[i], times[j]. */
  levelsDb: Float64Array;
  /** The peak's time in seconds from sample 0. */
  peakSec: number;
}

/** The cumulative spectral decay of an impulse response. */
export function waterfall(ir: Float64Array, options: WaterfallOptions): Waterfall;

// --- averaging and the correction table ----------------------------------------

/** A magnitude response: the two tables `generateFirLite` takes. */
export interface MagnitudeTable {
  /** Frequencies in Hz, ascending. */
  freqs: Float64Array;
  /** Levels in dB at each frequency. */
  mags: Float64Array;
}

export interface AverageLevelsOptions {
  /** "rms": the power mean of the levels; "db": their mean in dB; default "rms". */
  method?: 'rms' | 'db';
  /** One weight ≥ 0 per response, not all 0; default equal. */
  weights?: readonly number[] | Float64Array;
}

export interface AverageVectorOptions extends Omit<MagnitudeResponseOptions, 'sampleRate'> {
  /** "vector": the mean of the impulse responses (aligned as given), then its magnitude response. */
  method: 'vector';
  /** One weight ≥ 0 per response, not all 0; default equal. */
  weights?: readonly number[] | Float64Array;
  /** Sample rate in Hz, > 0. */
  sampleRate: number;
}

/**
 * The average of several microphone positions: of magnitude responses on one
 * grid ("rms", "db"), or of impulse responses ("vector", the remaining options
 * those of {@link magnitudeResponse}).
 */
export function averageResponses(responses: readonly MagnitudeTable[], options?: AverageLevelsOptions): MagnitudeTable;
export function averageResponses(responses: readonly Float64Array[], options: AverageVectorOptions): MagnitudeTable;

export interface CorrectionTableOptions {
  /** The target: a tilt in dB per octave pivoting at 1 kHz, or a table (interpolated in log frequency); default 0 (flat). */
  target?: number | MagnitudeTable;
  /** The band corrected, Hz; defaults 20 and 20000 (generateFirLite's). */
  fromHz?: number;
  toHz?: number;
  /** Largest boost in dB, ≥ 0: no level below −maxBoostDb; default 9 (generateFirLite's). */
  maxBoostDb?: number;
  /** Smoothing of the deviation in octaves (a mean in log frequency), ≥ 0; default 0. */
  smoothing?: number;
}

/**
 * The table `generateFirLite(freqs, mags, ...)` takes: on the response's grid,
 * its deviation from the target, mean 0 dB over the band, boosts limited, the
 * band edges' values outside the band.
 */
export function correctionTable(response: MagnitudeTable, options?: CorrectionTableOptions): MagnitudeTable;
