'use strict';
// A correction table for generateFirLite: the measured response's deviation
// from a target over a band, level-neutral, with its boosts limited.
const checks = require('./checks.js');

const PIVOT_HZ = 1000;

/** Linear interpolation in log frequency through a table, holding its end values outside. */
function levelAt(freqs, mags, f) {
  const last = freqs.length - 1;
  if (!(f > freqs[0])) return mags[0];
  if (f >= freqs[last]) return mags[last];
  let i = 1;
  while (freqs[i] < f) i++;
  const x = Math.log(f / freqs[i - 1]) / Math.log(freqs[i] / freqs[i - 1]);
  return mags[i - 1] + x * (mags[i] - mags[i - 1]);
}

function table(value, name) {
  if (value === null || typeof value !== 'object') throw checks.typeError(`${name} muss ein Objekt { freqs, mags } sein`);
  checks.samplesArray(value.freqs, `${name}.freqs`);
  checks.samplesArray(value.mags, `${name}.mags`);
  if (value.freqs.length !== value.mags.length) throw checks.valueError(`${name}: freqs und mags muessen gleich lang sein`);
  if (value.freqs.length === 0) throw checks.valueError(`${name}.freqs darf nicht leer sein`);
  for (let i = 0; i < value.freqs.length; i++) {
    if (!(value.freqs[i] > 0) || (i > 0 && !(value.freqs[i] > value.freqs[i - 1]))) {
      throw checks.valueError(`${name}.freqs muss aufsteigend und > 0 sein`);
    }
  }
  return value;
}

/** The target level at f: a table, or a tilt in dB per octave pivoting at 1 kHz. */
function targetFunction(target) {
  if (typeof target === 'number') {
    checks.finite(target, 'target');
    return (f) => target * Math.log2(f / PIVOT_HZ);
  }
  if (target === null || typeof target !== 'object') {
    throw checks.typeError('target muss eine Zahl (dB pro Oktave) oder ein Objekt { freqs, mags } sein');
  }
  const { freqs, mags } = table(target, 'target');
  return (f) => levelAt(freqs, mags, f);
}

/** Mean of y over log f across [fromHz, toHz], the curve linear in log f between points. */
function bandMean(logF, y, fromHz, toHz) {
  const [a, b] = [Math.log(fromHz), Math.log(toHz)];
  const at = (x) => {
    if (x <= logF[0]) return y[0];
    if (x >= logF[logF.length - 1]) return y[y.length - 1];
    let i = 1;
    while (logF[i] < x) i++;
    return y[i - 1] + ((x - logF[i - 1]) / (logF[i] - logF[i - 1])) * (y[i] - y[i - 1]);
  };
  const xs = [a, ...logF.filter((x) => x > a && x < b), b];
  let area = 0;
  for (let i = 1; i < xs.length; i++) area += ((xs[i] - xs[i - 1]) * (at(xs[i]) + at(xs[i - 1]))) / 2;
  return area / (b - a);
}

/** Mean over a band of `octaves` around each point, in log frequency; 0 leaves the curve as it is. */
function smoothed(logF, y, octaves) {
  if (octaves === 0) return y;
  const half = (octaves * Math.LN2) / 2;
  return y.map((_, i) => bandMean(logF, y, Math.exp(logF[i] - half), Math.exp(logF[i] + half)));
}

/**
 * The { freqs, mags } table generateFirLite takes: on the response's grid,
 * response − target, smoothed, shifted to a mean of 0 dB over [fromHz, toHz]
 * (in log frequency), boosts limited to maxBoostDb (mags ≥ −maxBoostDb),
 * and outside the band the band edges' values.
 */
function correctionTable(response, options = {}) {
  table(response, 'response');
  checks.optionsObject(options);
  const { target = 0, fromHz = 20, toHz = 20000, maxBoostDb = 9, smoothing = 0 } = options;
  const targetDb = targetFunction(target);
  checks.positive(fromHz, 'fromHz');
  checks.positive(toHz, 'toHz');
  if (!(fromHz < toHz)) throw checks.rangeError('fromHz und toHz muessen 0 < fromHz < toHz erfuellen');
  checks.nonNegative(maxBoostDb, 'maxBoostDb');
  checks.nonNegative(smoothing, 'smoothing');
  const { freqs } = response;
  const logF = Array.from(freqs, Math.log);
  const deviation = smoothed(logF, Array.from(freqs, (f, i) => response.mags[i] - targetDb(f)), smoothing);
  const mean = bandMean(logF, deviation, fromHz, toHz);
  const [low, high] = [levelAt(freqs, deviation, fromHz), levelAt(freqs, deviation, toHz)];
  const mags = Float64Array.from(freqs, (f, i) => {
    const level = (f < fromHz ? low : f > toHz ? high : deviation[i]) - mean;
    return Math.max(level, -maxBoostDb);
  });
  return { freqs: Float64Array.from(freqs), mags };
}

module.exports = { correctionTable };
