'use strict';
// Magnitude responses on a logarithmic frequency grid with fractional-octave
// smoothing, shared by magnitudeResponse and harmonicDistortion; gated,
// calibrated and with phase for the files crossover tools read.
const { transformSize, paddedSpectrum } = require('./transform.js');
const { flankedWindow, hannWindow, applyWindow, dftAt } = require('./windows.js');
const { readCalibration, atLogFrequency } = require('./calibration.js');
const { peakSamples } = require('./peak.js');
const checks = require('./checks.js');

// Levels of an all-zero band: −300 dB rather than −Infinity.
const POWER_FLOOR = 1e-30;

/**
 * Frequencies from fromHz to toHz inclusive, equally spaced on a log axis, at
 * least pointsPerOctave per octave.
 */
function logGridHz(fromHz, toHz, pointsPerOctave) {
  const count = Math.max(2, Math.ceil(Math.log2(toHz / fromHz) * pointsPerOctave - 1e-9) + 1);
  const freqs = new Float64Array(count);
  for (let i = 0; i < count; i++) freqs[i] = fromHz * (toHz / fromHz) ** (i / (count - 1));
  freqs[count - 1] = toHz;
  return freqs;
}

/** |X[k]|² for k = 0 … size/2 of segment[from, to) zero-padded to `size`. */
function powerSpectrum(samples, from, to) {
  const size = transformSize(to - from);
  const spectrum = paddedSpectrum(samples, size, from, to);
  const power = new Float64Array(size / 2 + 1);
  for (let k = 0; k <= size / 2; k++) power[k] = spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2;
  return { power, size };
}

function interpolate(power, bin) {
  const k = Math.min(Math.floor(bin), power.length - 2);
  return power[k] + (bin - k) * (power[k + 1] - power[k]);
}

// ∫ from bin u1 to bin u2 of the power spectrum taken as linear between bins.
function integral(power, u1, u2) {
  const k1 = Math.ceil(u1);
  const k2 = Math.floor(u2);
  if (k1 > k2) return ((u2 - u1) * (interpolate(power, u1) + interpolate(power, u2))) / 2;
  let sum = ((k1 - u1) * (interpolate(power, u1) + power[k1])) / 2 +
    ((u2 - k2) * (power[k2] + interpolate(power, u2))) / 2;
  for (let k = k1; k < k2; k++) sum += (power[k] + power[k + 1]) / 2;
  return sum;
}

/**
 * Mean power over [f·2^(−s/2), f·2^(s/2)] (s = smoothingOctaves) of the power
 * spectrum, linear between bins and uniformly weighted in Hz; s = 0 gives the
 * interpolated power at f. NaN for frequencies above the Nyquist frequency.
 */
function bandPower(spectrum, sampleRate, freqHz, smoothingOctaves) {
  return bandMean(spectrum.power, spectrum.size, sampleRate, freqHz, smoothingOctaves);
}

/** bandPower's mean for any per-bin values (bins 0 … size/2), e.g. one part of a complex spectrum. */
function bandMean(values, size, sampleRate, freqHz, smoothingOctaves) {
  const nyquistBin = size / 2;
  const binOf = (f) => Math.min(nyquistBin, (f * size) / sampleRate);
  if (!(freqHz <= sampleRate / 2)) return NaN;
  const half = 2 ** (smoothingOctaves / 2);
  const u1 = binOf(freqHz / half);
  const u2 = binOf(freqHz * half);
  if (u2 - u1 < 1e-9) return interpolate(values, u1);
  return integral(values, u1, u2) / (u2 - u1);
}

const levelDb = (power) => 10 * Math.log10(Math.max(power, POWER_FLOOR));

/**
 * The smoothed magnitude response of an impulse response in the form
 * generateFirLite takes: frequencies in Hz on a log grid and levels in dB;
 * optionally gated, calibrated and with its phase.
 */
function magnitudeResponse(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sampleRate, smoothing = 1 / 6, pointsPerOctave = 24, targetDb = 0, normalizeHz = null } = options;
  checks.positive(sampleRate, 'sampleRate');
  const { fromHz = 20, toHz = Math.min(20000, sampleRate / 2) } = options;
  checks.bandHz(fromHz, toHz, sampleRate);
  checks.nonNegative(smoothing, 'smoothing');
  checks.pointsPerOctave(pointsPerOctave);
  const { start, end } = checks.sampleRange(options, ir.length);
  const target = targetFunction(targetDb);
  const freqs = logGridHz(fromHz, toHz, pointsPerOctave);
  if (normalizeHz !== null) checkNormalizeBand(freqs, normalizeHz);
  const extras = responseExtras(options, sampleRate);

  const mags = new Float64Array(freqs.length);
  let phaseDeg = null;
  let delaySamples = null;
  if (extras.plain) {
    const spectrum = powerSpectrum(ir, start, end);
    for (let i = 0; i < freqs.length; i++) mags[i] = levelDb(bandPower(spectrum, sampleRate, freqs[i], smoothing));
  } else {
    const segment = analysedSegment(ir, start, end, extras.gate, sampleRate);
    if (extras.phase) {
      delaySamples = extras.delaySec !== null ? extras.delaySec * sampleRate : peakSamples(ir, segment.first, segment.end);
    }
    const bands = extras.fdwCycles !== null
      ? fdwBands(segment, freqs, { sampleRate, smoothing, cycles: extras.fdwCycles, delaySamples })
      : spectrumBands(segment, freqs, { sampleRate, smoothing, delaySamples });
    bands.power.forEach((power, i) => { mags[i] = levelDb(power); });
    if (extras.phase) phaseDeg = bands.re.map((re, i) => wrappedDeg((180 / Math.PI) * Math.atan2(bands.im[i], re)));
    if (extras.calibration || extras.sensitivityDb) calibrate(freqs, mags, phaseDeg, extras);
  }
  for (let i = 0; i < freqs.length; i++) mags[i] -= target(freqs[i]);
  if (normalizeHz !== null) subtractBandMedian(freqs, mags, normalizeHz);
  return phaseDeg ? { freqs, mags, phaseDeg, delaySec: delaySamples / sampleRate } : { freqs, mags };
}

/**
 * The options beyond the plain smoothed level, checked. `plain` when none is
 * used: that path is the one the function always had, bit for bit.
 */
function responseExtras(options, sampleRate) {
  const { calibration = null, sensitivityDb = null, phase = false, delaySec = null, gate = null,
    fdwCycles = null } = options;
  if (typeof phase !== 'boolean') throw checks.typeError('phase muss true oder false sein');
  if (delaySec !== null) checks.finite(delaySec, 'delaySec');
  if (sensitivityDb !== null) checks.finite(sensitivityDb, 'sensitivityDb');
  if (fdwCycles !== null) checks.positive(fdwCycles, 'fdwCycles');
  const table = calibration === null ? null : readCalibration(calibration);
  return {
    plain: table === null && sensitivityDb === null && !phase && gate === null && fdwCycles === null,
    calibration: table,
    sensitivityDb: sensitivityDb ?? table?.sensitivityDb ?? 0,
    phase,
    delaySec,
    gate: gate === null ? null : readGate(gate, sampleRate),
    fdwCycles,
  };
}

function readGate(gate, sampleRate) {
  if (typeof gate !== 'object') throw checks.typeError('gate muss ein Objekt { startSec, lengthSec, taper } sein');
  const { startSec, lengthSec, taper = 0.1 } = gate;
  checks.nonNegative(startSec, 'gate.startSec');
  checks.positive(lengthSec, 'gate.lengthSec');
  if (typeof taper !== 'number' || !(taper >= 0 && taper <= 0.5)) {
    throw checks.rangeError('gate.taper muss eine Zahl von 0 bis 0.5 sein');
  }
  const length = lengthSec * sampleRate;
  return { from: startSec * sampleRate, length, flank: taper * length };
}

/**
 * ir[start, end), under the gate when there is one: { first, end, values },
 * values[m] the (weighted) sample first + m.
 */
function analysedSegment(ir, start, end, gate, sampleRate) {
  if (gate === null) return { first: start, end, values: ir.subarray(start, end) };
  const window = flankedWindow(gate.from, gate.length, gate.flank, gate.flank, start, end);
  if (window.weights.length === 0) {
    const seconds = (index) => (index / sampleRate).toFixed(6);
    throw checks.rangeError(`gate liegt ausserhalb der Samples ${start} bis ${end} (${seconds(start)} s bis ${seconds(end)} s)`);
  }
  return { first: window.first, end: window.first + window.weights.length, values: applyWindow(ir, window) };
}

/**
 * Band power at each grid frequency from the segment's spectrum and, for
 * the phase, the band means of its real and imaginary parts with the delay
 * taken out: bin k turned by e^(jω_k·(delay − first)), its phase then
 * referred to the delay rather than to the segment's first sample.
 */
function spectrumBands(segment, freqs, { sampleRate, smoothing, delaySamples }) {
  const size = transformSize(segment.values.length);
  const spectrum = paddedSpectrum(segment.values, size);
  const bins = size / 2 + 1;
  const power = new Float64Array(bins);
  for (let k = 0; k < bins; k++) power[k] = spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2;
  const result = { power: freqs.map((f) => bandPower({ power, size }, sampleRate, f, smoothing)) };
  if (delaySamples === null) return result;
  const [re, im] = [new Float64Array(bins), new Float64Array(bins)];
  for (let k = 0; k < bins; k++) {
    const angle = (2 * Math.PI * k * (delaySamples - segment.first)) / size;
    const [c, s] = [Math.cos(angle), Math.sin(angle)];
    re[k] = spectrum[2 * k] * c - spectrum[2 * k + 1] * s;
    im[k] = spectrum[2 * k] * s + spectrum[2 * k + 1] * c;
  }
  result.re = freqs.map((f) => bandMean(re, size, sampleRate, f, smoothing));
  result.im = freqs.map((f) => bandMean(im, size, sampleRate, f, smoothing));
  return result;
}

// The frequency-dependent window's band is sampled at this many points per
// width of the window's resolution, 1/length Hz: its spectrum is smooth at that
// scale. Beyond FDW_DIRECT_POINTS points one transform of the windowed segment is cheaper.
const FDW_POINTS_PER_RESOLUTION = 4;
const FDW_DIRECT_POINTS = 64;

/**
 * The frequency-dependent window: at each grid frequency f, the segment under
 * a Hann window of fdwCycles/f seconds centred on its largest sample, its
 * power (and complex value, delay taken out) at f, or the mean over the
 * smoothing band, sampled evenly in Hz, when smoothing > 0.
 */
function fdwBands(segment, freqs, { sampleRate, smoothing, cycles, delaySamples }) {
  let centre = 0;
  segment.values.forEach((v, m) => { if (Math.abs(v) > Math.abs(segment.values[centre])) centre = m; });
  const column = () => new Float64Array(freqs.length);
  const result = { power: column(), re: column(), im: column() };
  freqs.forEach((f, i) => {
    const window = hannWindow(centre, (cycles * sampleRate) / f, 0, segment.values.length);
    const windowed = { first: segment.first + window.first, values: applyWindow(segment.values, window) };
    const half = 2 ** (smoothing / 2);
    const [lo, hi] = [f / half, Math.min(sampleRate / 2, f * half)];
    // The window as cut to the segment sets the resolution.
    const count = smoothing > 0
      ? Math.max(2, Math.ceil(((hi - lo) * FDW_POINTS_PER_RESOLUTION * windowed.values.length) / sampleRate) + 1) : 1;
    const band = count > FDW_DIRECT_POINTS
      ? spectrumBands(windowed, [f], { sampleRate, smoothing, delaySamples })
      : sampledBand(windowed, lo, hi, count, f, { sampleRate, delaySamples });
    result.power[i] = band.power[0];
    if (delaySamples !== null) [result.re[i], result.im[i]] = [band.re[0], band.im[0]];
  });
  return result;
}

/**
 * Mean power (and complex value) of a windowed segment over [lo, hi] by the
 * trapezoid rule on `count` points; at f for one point.
 */
function sampledBand({ first, values }, lo, hi, count, f, { sampleRate, delaySamples }) {
  let [power, re, im] = [0, 0, 0];
  for (let p = 0; p < count; p++) {
    const at = count === 1 ? f : lo + ((hi - lo) * p) / (count - 1);
    const weight = count === 1 ? 1 : (p === 0 || p === count - 1 ? 0.5 : 1) / (count - 1);
    let [x, y] = dftAt(values, first, at, sampleRate);
    power += weight * (x * x + y * y);
    if (delaySamples !== null) {
      const angle = (2 * Math.PI * at * delaySamples) / sampleRate;
      [x, y] = [x * Math.cos(angle) - y * Math.sin(angle), x * Math.sin(angle) + y * Math.cos(angle)];
      re += weight * x;
      im += weight * y;
    }
  }
  return { power: [power], re: [re], im: [im] };
}

/** Degrees wrapped to (−180, 180]. */
function wrappedDeg(deg) {
  const wrapped = deg - 360 * Math.ceil((deg - 180) / 360);
  return wrapped === -180 ? 180 : wrapped;
}

// The microphone's own response and sensitivity, as the level it reads above
// the true one, come off the measured levels; its phase off the phase.
function calibrate(freqs, mags, phaseDeg, { calibration, sensitivityDb }) {
  for (let i = 0; i < freqs.length; i++) {
    mags[i] -= sensitivityDb + (calibration ? atLogFrequency(calibration.freqs, calibration.db, freqs[i]) : 0);
    if (phaseDeg && calibration?.phaseDeg) {
      phaseDeg[i] = wrappedDeg(phaseDeg[i] - atLogFrequency(calibration.freqs, calibration.phaseDeg, freqs[i]));
    }
  }
}

function targetFunction(targetDb) {
  if (typeof targetDb === 'function') return targetDb;
  const text = 'targetDb muss eine endliche Zahl oder eine Funktion sein';
  if (typeof targetDb !== 'number') throw checks.typeError(text);
  if (!Number.isFinite(targetDb)) throw checks.rangeError(text);
  return () => targetDb;
}

// Checked before any work: the band must be a pair that holds a grid point.
function checkNormalizeBand(freqs, normalizeHz) {
  const text = 'normalizeHz muss [von, bis] mit von <= bis sein';
  if (!Array.isArray(normalizeHz) || normalizeHz.length !== 2 || normalizeHz.some((f) => typeof f !== 'number')) {
    throw checks.typeError(text);
  }
  if (!(normalizeHz[0] <= normalizeHz[1])) throw checks.rangeError(text);
  if (!freqs.some((f) => f >= normalizeHz[0] && f <= normalizeHz[1])) {
    throw checks.rangeError('normalizeHz enthaelt keine Frequenz des Rasters');
  }
}

// The median rather than the mean: a peak or dip over less than half the band
// leaves the overall level where it was.
function subtractBandMedian(freqs, mags, normalizeHz) {
  const inBand = [];
  for (let i = 0; i < freqs.length; i++) {
    if (freqs[i] >= normalizeHz[0] && freqs[i] <= normalizeHz[1]) inBand.push(mags[i]);
  }
  inBand.sort((a, b) => a - b);
  const middle = inBand.length >> 1;
  const median = inBand.length % 2 ? inBand[middle] : (inBand[middle - 1] + inBand[middle]) / 2;
  for (let i = 0; i < mags.length; i++) mags[i] -= median;
}

module.exports = { logGridHz, powerSpectrum, interpolate, bandPower, bandMean, levelDb, wrappedDeg, magnitudeResponse };
