'use strict';
// Harmonic distortion from the circular impulse response of one exponential
// sweep. The sweep f(t) = f1·exp(t·ln(f2/f1)/T) puts the response of the k-th
// harmonic ahead of the linear one by T·ln(k)/ln(f2/f1) seconds, wrapped to
// the end of the buffer; each order is cut out with a window of its own.
const { logGridHz, powerSpectrum, bandPower, levelDb } = require('./spectrum.js');
const checks = require('./checks.js');

const START_HZ = 10;
// The analysis stops where a harmonic would pass 0.45 × the sample rate, the
// top of the full build's sweep.
const TOP_FRACTION = 0.45;
// Two neighbouring orders share the gap between them evenly: a memoryless
// system's harmonics come out phase-turned, with tails on both sides.
const GAP_SHARE = 0.5;
const MAX_ORDER = 20;

/** The sweep of startSweep's signalType 0 in each build: start and end frequency. */
function sweepLaw(build, sampleRate) {
  if (build === 'full') return { startHz: START_HZ, endHz: Math.min(TOP_FRACTION * sampleRate, 24000) };
  if (build === 'basic') return { startHz: START_HZ, endHz: 24000 };
  throw checks.rangeError('build muss "full" oder "basic" sein');
}

/**
 * Windows of orders 1 (the linear response) … maxOrder around their places,
 * as extents in samples before (pre) and after (post) the place. Each stays
 * clear of its neighbours: pre within half the gap to the next order (which
 * lies earlier), post up to where the previous order's window begins.
 */
function orderWindows(length, leads, maxOrder, preSamples, postSamples) {
  const pre = [];
  for (let k = 1; k <= maxOrder + 1; k++) pre[k] = Math.min(preSamples, GAP_SHARE * (leads[k + 1] - leads[k]));
  const windows = [];
  for (let k = 1; k <= maxOrder; k++) {
    // The linear response's tail runs on towards the highest order, wrapped around.
    const room = k === 1 ? length - leads[maxOrder + 1] - pre[maxOrder + 1] : leads[k] - leads[k - 1] - pre[k - 1];
    const post = Math.min(postSamples, room);
    if (!(post >= 1)) throw checks.rangeError('ir ist zu kurz fuer sweepLen und maxOrder');
    windows[k] = { pre: pre[k], post, shrunk: pre[k] < preSamples || post < postSamples };
  }
  return windows;
}

// Flat in the middle, half-Hann over the outer half of each side.
function taper(offset, pre, post) {
  if (offset < -pre / 2) return 0.5 * (1 - Math.cos((Math.PI * (offset + pre)) / (pre / 2)));
  if (offset > post / 2) return 0.5 * (1 + Math.cos((Math.PI * (offset - post / 2)) / (post / 2)));
  return 1;
}

// One order's windowed response, cut from the circular buffer around `centre`.
function windowedOrder(ir, centre, window) {
  const n = ir.length;
  const first = Math.ceil(centre - window.pre);
  const last = Math.max(first, Math.floor(centre + window.post));
  const values = new Float64Array(last - first + 1);
  for (let i = first; i <= last; i++) {
    values[i - first] = ir[((i % n) + n) % n] * taper(i - centre, window.pre, window.post);
  }
  return values;
}

function peakIndex(ir) {
  let peak = 0;
  for (let i = 1; i < ir.length; i++) if (Math.abs(ir[i]) > Math.abs(ir[peak])) peak = i;
  return peak;
}

function readOptions(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sweepLen, sampleRate, build = 'full', maxOrder = 5, smoothing = 1 / 6, fromHz = 20,
    pointsPerOctave = 24, preSec = 0.02, postSec = 0.05 } = options;
  checks.integerIn(sweepLen, 'sweepLen', 1, 2 ** 32 - 1);
  checks.positive(sampleRate, 'sampleRate');
  checks.integerIn(maxOrder, 'maxOrder', 2, MAX_ORDER);
  checks.nonNegative(smoothing, 'smoothing');
  checks.positive(pointsPerOctave, 'pointsPerOctave');
  checks.positive(preSec, 'preSec');
  checks.positive(postSec, 'postSec');
  checks.positive(fromHz, 'fromHz');
  if (!(fromHz < (TOP_FRACTION * sampleRate) / 2)) throw checks.rangeError('fromHz muss < 0.225 × sampleRate sein');
  if (ir.length === 0) throw checks.rangeError('ir darf nicht leer sein');
  return { sweepLen, sampleRate, law: sweepLaw(build, sampleRate), maxOrder, smoothing, fromHz,
    pointsPerOctave, preSec, postSec };
}

/**
 * Levels of harmonics 2 … maxOrder relative to the fundamental, and THD,
 * against the excitation frequency.
 */
function harmonicDistortion(ir, options) {
  const o = readOptions(ir, options);
  const logRatio = Math.log(o.law.endHz / o.law.startHz);
  const leads = [];
  for (let k = 1; k <= o.maxOrder + 2; k++) leads[k] = (o.sweepLen * Math.log(k)) / logRatio;
  const windows = orderWindows(ir.length, leads, o.maxOrder, o.preSec * o.sampleRate, o.postSec * o.sampleRate);
  const peak = peakIndex(ir);

  const freqs = logGridHz(o.fromHz, (TOP_FRACTION * o.sampleRate) / 2, o.pointsPerOctave);
  const top = TOP_FRACTION * o.sampleRate * (1 + 1e-12);
  const powers = [];
  for (let k = 1; k <= o.maxOrder; k++) {
    const segment = windowedOrder(ir, peak - leads[k], windows[k]);
    const spectrum = powerSpectrum(segment, 0, segment.length);
    powers[k] = freqs.map((f) => (k * f <= top ? bandPower(spectrum, o.sampleRate, k * f, o.smoothing) : NaN));
  }
  return distortionResult(freqs, powers, windows, o.sampleRate);
}

function distortionResult(freqs, powers, windows, sampleRate) {
  const fundamental = powers[1];
  const harmonics = [];
  const sum = new Float64Array(freqs.length);
  for (let k = 2; k < powers.length; k++) {
    const levels = powers[k].map((p, i) => levelDb(p) - levelDb(fundamental[i]));
    powers[k].forEach((p, i) => { if (!Number.isNaN(p)) sum[i] += p; });
    const { pre, post, shrunk } = windows[k];
    harmonics.push({ order: k, levelDb: levels, preSec: pre / sampleRate, postSec: post / sampleRate, shrunk });
  }
  const thdPercent = sum.map((s, i) => 100 * Math.sqrt(s / fundamental[i]));
  return { freqs, fundamentalDb: fundamental.map(levelDb), harmonics, thdPercent };
}

module.exports = { harmonicDistortion, sweepLaw };
