'use strict';
// Magnitude responses on a logarithmic frequency grid with fractional-octave
// smoothing, shared by magnitudeResponse and harmonicDistortion.
const { transformSize, paddedSpectrum } = require('./transform.js');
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
  const { power, size } = spectrum;
  const nyquistBin = size / 2;
  const binOf = (f) => Math.min(nyquistBin, (f * size) / sampleRate);
  if (!(freqHz <= sampleRate / 2)) return NaN;
  const half = 2 ** (smoothingOctaves / 2);
  const u1 = binOf(freqHz / half);
  const u2 = binOf(freqHz * half);
  if (u2 - u1 < 1e-9) return interpolate(power, u1);
  return integral(power, u1, u2) / (u2 - u1);
}

const levelDb = (power) => 10 * Math.log10(Math.max(power, POWER_FLOOR));

/**
 * The smoothed magnitude response of an impulse response in the form
 * generateFirLite takes: frequencies in Hz on a log grid and levels in dB.
 */
function magnitudeResponse(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sampleRate, smoothing = 1 / 6, pointsPerOctave = 24, targetDb = 0, normalizeHz = null } = options;
  checks.positive(sampleRate, 'sampleRate');
  const { fromHz = 20, toHz = Math.min(20000, sampleRate / 2) } = options;
  checks.bandHz(fromHz, toHz, sampleRate);
  checks.nonNegative(smoothing, 'smoothing');
  checks.positive(pointsPerOctave, 'pointsPerOctave');
  const { start, end } = checks.sampleRange(options, ir.length);
  const target = targetFunction(targetDb);
  const freqs = logGridHz(fromHz, toHz, pointsPerOctave);
  if (normalizeHz !== null) checkNormalizeBand(freqs, normalizeHz);

  const spectrum = powerSpectrum(ir, start, end);
  const mags = new Float64Array(freqs.length);
  for (let i = 0; i < freqs.length; i++) {
    mags[i] = levelDb(bandPower(spectrum, sampleRate, freqs[i], smoothing)) - target(freqs[i]);
  }
  if (normalizeHz !== null) subtractBandMedian(freqs, mags, normalizeHz);
  return { freqs, mags };
}

function targetFunction(targetDb) {
  if (typeof targetDb === 'function') return targetDb;
  if (typeof targetDb === 'number' && Number.isFinite(targetDb)) return () => targetDb;
  throw checks.typeError('targetDb muss eine endliche Zahl oder eine Funktion sein');
}

// Checked before any work: the band must be a pair that holds a grid point.
function checkNormalizeBand(freqs, normalizeHz) {
  if (!Array.isArray(normalizeHz) || normalizeHz.length !== 2 || !(normalizeHz[0] <= normalizeHz[1])) {
    throw checks.rangeError('normalizeHz muss [von, bis] mit von <= bis sein');
  }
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

module.exports = { logGridHz, powerSpectrum, interpolate, bandPower, levelDb, magnitudeResponse };
