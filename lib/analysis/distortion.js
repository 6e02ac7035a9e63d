'use strict';
// Harmonic distortion from the circular impulse response of one exponential
// sweep. The sweep f(t) = f1·exp(t·ln(f2/f1)/T) puts the response of the k-th
// harmonic ahead of the linear one by T·ln(k)/ln(f2/f1) seconds, wrapped to
// the end of the buffer; each order is cut out with a window of its own, and
// what lies outside every window (noise, the deconvolution's own artefacts,
// a long response's tail) is the residual, the floor a harmonic must clear.
const { logGridHz, powerSpectrum, bandPower, levelDb } = require('./spectrum.js');
const { transformSize, paddedSpectrum } = require('./transform.js');
const { sweepBand, FULL_TOP_FRACTION } = require('./sweep.js');
const checks = require('./checks.js');
const FFT = require('fft.js');

// Two neighbouring orders share the gap between them evenly: a memoryless
// system's harmonics come out phase-turned, with tails on both sides.
const GAP_SHARE = 0.5;
const MAX_ORDER = 20;
// Default windows: 20 ms before and 50 ms after each order's place, or a fifth
// and a half of the time the sweep takes per octave where that is longer, so
// that a long sweep's low orders keep their low frequencies.
const DEFAULT_PRE = { seconds: 0.02, perOctave: 1 / 5 };
const DEFAULT_POST = { seconds: 0.05, perOctave: 1 / 2 };
// The linear response is looked for in the response band-limited to 4 × the
// sweep's start … half its top: below lie the bursts a static offset or the
// sweep's fade-in leave; the refined place is the largest sample within 1 ms.
const SEARCH_LOW_FACTOR = 4;
const SEARCH_REFINE_SEC = 0.001;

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

/**
 * One order's window over the circular buffer around `centre`: the first
 * index (unwrapped) and the weights, with Σw² (the share of a steady noise
 * it keeps) and Σ(2w − w²) (the share it takes from the residual).
 */
function windowWeights(centre, window) {
  const first = Math.ceil(centre - window.pre);
  const last = Math.max(first, Math.floor(centre + window.post));
  const weights = new Float64Array(last - first + 1);
  let [kept, taken] = [0, 0];
  for (let i = first; i <= last; i++) {
    const w = taper(i - centre, window.pre, window.post);
    weights[i - first] = w;
    kept += w * w;
    taken += 2 * w - w * w;
  }
  return { first, weights, kept, taken };
}

const wrap = (i, n) => ((i % n) + n) % n;

/**
 * |X[k]|² of the buffer as the circle it is where its length is a power of two
 * (padding would cut the circle open, and a strong part below the band read,
 * the deconvolution's output where the sweep played nothing, would leak from
 * the cut into every bin), else padded as the other spectra are.
 */
function circularPowerSpectrum(samples) {
  const n = samples.length;
  if (n < 4 || (n & (n - 1)) !== 0) return powerSpectrum(samples, 0, n);
  const spectrum = paddedSpectrum(samples, n);
  const power = new Float64Array(n / 2 + 1);
  for (let k = 0; k <= n / 2; k++) power[k] = spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2;
  return { power, size: n };
}

/**
 * ir filtered with the zero-phase gain(f), as a circle where its length is a
 * power of two, otherwise padded: the same length as ir.
 */
function zeroPhaseFiltered(ir, sampleRate, gain) {
  const n = ir.length;
  const size = (n & (n - 1)) === 0 ? Math.max(2, n) : transformSize(n) / 2;
  const spectrum = paddedSpectrum(ir, size);
  const shaped = new Float64Array(2 * size);
  for (let k = 0; k <= size / 2; k++) {
    const g = gain((k * sampleRate) / size);
    shaped[2 * k] = g * spectrum[2 * k];
    shaped[2 * k + 1] = g * spectrum[2 * k + 1];
    if (k > 0 && k < size / 2) {
      shaped[2 * (size - k)] = shaped[2 * k];
      shaped[2 * (size - k) + 1] = -shaped[2 * k + 1];
    }
  }
  const fft = new FFT(size);
  const out = fft.createComplexArray();
  fft.inverseTransform(out, shaped);
  return Float64Array.from({ length: n }, (_, i) => out[2 * i]);
}

// Raised-cosine edges an octave wide (on a log axis) below lowHz and above highHz.
function bandGain(lowHz, highHz) {
  return (f) => {
    if (f <= lowHz / 2 || f >= highHz * 2) return 0;
    if (f < lowHz) return 0.5 * (1 - Math.cos(Math.PI * Math.log2(f / (lowHz / 2))));
    if (f > highHz) return 0.5 * (1 + Math.cos(Math.PI * Math.log2(f / highHz)));
    return 1;
  };
}

/**
 * The linear response's place: the largest sample of the response
 * band-limited (zero-phase) to [lowHz, highHz], refined to the largest raw
 * sample within 1 ms of it, so that a clean response keeps its own peak.
 */
function linearPlace(ir, sampleRate, lowHz, highHz) {
  const n = ir.length;
  const limited = zeroPhaseFiltered(ir, sampleRate, bandGain(lowHz, highHz));
  let best = 0;
  for (let i = 1; i < n; i++) if (Math.abs(limited[i]) > Math.abs(limited[best])) best = i;
  const reach = Math.min(n >> 1, Math.max(1, Math.round(SEARCH_REFINE_SEC * sampleRate)));
  let peak = best;
  for (let i = best - reach; i <= best + reach; i++) {
    const j = wrap(i, n);
    if (Math.abs(ir[j]) > Math.abs(ir[peak])) peak = j;
  }
  return peak;
}

function readOptions(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sweepLen, sampleRate, maxOrder = 5, smoothing = 1 / 6, fromHz = 20, pointsPerOctave = 24,
    tailLen = 0, floorMarginDb = 10, peakIndex } = options;
  checks.integerIn(sweepLen, 'sweepLen', 1, 2 ** 32 - 1);
  checks.positive(sampleRate, 'sampleRate');
  const band = sweepBand(options, sampleRate);
  checks.integerIn(maxOrder, 'maxOrder', 2, MAX_ORDER);
  checks.nonNegative(smoothing, 'smoothing');
  checks.pointsPerOctave(pointsPerOctave);
  checks.integerIn(tailLen, 'tailLen', 0, 2 ** 32 - 1);
  checks.finite(floorMarginDb, 'floorMarginDb');
  const octaveSec = (sweepLen * Math.LN2) / (sampleRate * band.logRatio);
  const { preSec = Math.max(DEFAULT_PRE.seconds, DEFAULT_PRE.perOctave * octaveSec),
    postSec = Math.max(DEFAULT_POST.seconds, DEFAULT_POST.perOctave * octaveSec) } = options;
  checks.positive(preSec, 'preSec');
  checks.positive(postSec, 'postSec');
  checks.positive(fromHz, 'fromHz');
  // Harmonics are read up to the sweep's top, at most 0.45 × the rate (the full build's).
  const topHz = Math.min(band.endHz, FULL_TOP_FRACTION * sampleRate);
  if (!(fromHz < topHz / 2)) {
    throw checks.rangeError(topHz === FULL_TOP_FRACTION * sampleRate ? 'fromHz muss < 0.225 × sampleRate sein'
      : 'fromHz muss < endHz / 2 sein');
  }
  if (ir.length === 0) throw checks.rangeError('ir darf nicht leer sein');
  if (peakIndex !== undefined) checks.integerIn(peakIndex, 'peakIndex', 0, ir.length - 1);
  return { sweepLen, sampleRate, band, topHz, maxOrder, smoothing, fromHz, pointsPerOctave, preSec, postSec,
    recorded: Math.min(ir.length, sweepLen + tailLen), floorMarginDb, peakIndex };
}

/**
 * Levels of harmonics 2 … maxOrder relative to the fundamental with the floor
 * each must clear, THD and THD+N, against the excitation frequency.
 */
function harmonicDistortion(ir, options) {
  const o = readOptions(ir, options);
  const n = ir.length;
  const leads = [];
  for (let k = 1; k <= o.maxOrder + 2; k++) leads[k] = (o.sweepLen * Math.log(k)) / o.band.logRatio;
  const windows = orderWindows(n, leads, o.maxOrder, o.preSec * o.sampleRate, o.postSec * o.sampleRate);
  const peak = o.peakIndex ?? linearPlace(ir, o.sampleRate, SEARCH_LOW_FACTOR * o.band.startHz, o.topHz / 2);

  const freqs = logGridHz(o.fromHz, o.topHz / 2, o.pointsPerOctave);
  const top = o.topHz * (1 + 1e-12);
  const residual = Float64Array.from(ir);
  const powers = [];
  const weights = [];
  const spectra = [];
  for (let k = 1; k <= o.maxOrder; k++) {
    const w = windowWeights(peak - leads[k], windows[k]);
    const segment = new Float64Array(w.weights.length);
    for (let i = 0; i < segment.length; i++) {
      const j = wrap(w.first + i, n);
      segment[i] = ir[j] * w.weights[i];
      residual[j] -= segment[i];
    }
    const spectrum = powerSpectrum(segment, 0, segment.length);
    powers[k] = freqs.map((f) => (k * f <= top ? bandPower(spectrum, o.sampleRate, k * f, o.smoothing) : NaN));
    weights[k] = w;
    spectra[k] = spectrum;
  }
  const residualSpectrum = circularPowerSpectrum(residual);
  const residualAt = (f) => bandPower(residualSpectrum, o.sampleRate, f, o.smoothing);
  const floorBlocks = noiseBlocks(residual, weights, o, windows[1].pre + windows[1].post);
  const floorOf = (k, f) => floorBlocks.densityAt(f) * weights[k].kept +
    skirts(k, f, { peak, leads, weights, spectra, n }, o);
  return distortionResult({ freqs, powers, windows, residualAt, floorOf, top }, o);
}

/**
 * The residual's steady floor: its power spectrum in blocks as long as the
 * linear window, each clear of every order's window and within the span the
 * recording covers at the frequency asked, Hann-tapered (from sweepLen·ln(f/f1)/ln(f2/f1)
 * samples before index 0 to sweepLen + tailLen minus that after it); per
 * frequency the median over those blocks, per sample. The median leaves out
 * what is not steady: a long response's tail, harmonics folded back by a
 * digital nonlinearity, a neighbouring order's skirts.
 */
function noiseBlocks(residual, weights, o, lengthSamples) {
  const n = residual.length;
  // Nothing is read below twice the sweep's start; what lies there would only leak into the
  // blocks' spectra.
  const above = zeroPhaseFiltered(residual, o.sampleRate, bandGain(2 * o.band.startHz, Infinity));
  const blockLength = Math.max(16, Math.round(lengthSamples));
  const taken = [];
  for (let k = 1; k <= o.maxOrder; k++) taken.push([weights[k].first, weights[k].first + weights[k].weights.length]);
  const overlapsWindow = (from, to) => taken.some(([a, b]) => [-n, 0, n].some((s) => from < b + s && a + s < to));
  // A Hann taper keeps a strong neighbour in frequency (the response's own
  // low-frequency skirt) from leaking into the floor.
  const hann = Float64Array.from({ length: blockLength }, (_, i) => 0.5 * (1 - Math.cos((2 * Math.PI * (i + 0.5)) / blockLength)));
  const kept = hann.reduce((sum, w) => sum + w * w, 0);
  const blocks = [];
  // Indices from −sweepLen to `recorded`, the most any frequency's data spans.
  for (let from = -o.sweepLen; from + blockLength <= o.recorded; from += blockLength) {
    if (overlapsWindow(from, from + blockLength)) continue;
    const block = new Float64Array(blockLength);
    for (let i = 0; i < blockLength; i++) block[i] = hann[i] * above[wrap(from + i, n)];
    blocks.push({ from, spectrum: powerSpectrum(block, 0, blockLength) });
  }
  const densityAt = (f) => {
    const lead = (o.sweepLen * Math.log(Math.max(1, f / o.band.startHz))) / o.band.logRatio;
    const powers = blocks.filter((b) => b.from >= -lead && b.from + blockLength <= o.recorded - lead)
      .map((b) => bandPower(b.spectrum, o.sampleRate, f, o.smoothing)).sort((a, b) => a - b);
    if (powers.length === 0) return 0;
    const middle = powers.length >> 1;
    const median = powers.length % 2 ? powers[middle] : (powers[middle - 1] + powers[middle]) / 2;
    return median / kept;
  };
  return { densityAt };
}

/**
 * What the other harmonics' skirts may put into order k's window at f. A
 * harmonic comes out of the deconvolution phase-turned by an angle that
 * depends on the system, so its response may hold a part that falls off as
 * 1/(π·t) on both sides, a Hilbert transform's (the linear response has no
 * such turn). At d samples from its place that part holds, at angular
 * frequency ω, at most 1/(π·ω·d) of its level: counted at the worst angle,
 * from each other order's level at f in its own window.
 */
function skirts(k, f, { peak, leads, weights, spectra, n }, o) {
  const omega = (2 * Math.PI * f) / o.sampleRate;
  const { first, weights: w } = weights[k];
  let sum = 0;
  for (let j = 2; j <= o.maxOrder; j++) {
    if (j === k) continue;
    const place = peak - leads[j];
    // Distance from order j's place to the nearest sample of window k, on the circle.
    const toFirst = wrap(first - place, n);
    const toLast = wrap(place - (first + w.length - 1), n);
    const distance = Math.max(1, Math.min(toFirst, toLast));
    sum += bandPower(spectra[j], o.sampleRate, f, o.smoothing) / (Math.PI * omega * distance) ** 2;
  }
  return sum;
}

function distortionResult({ freqs, powers, windows, residualAt, floorOf, top }, o) {
  const fundamental = powers[1];
  const harmonics = [];
  const measured = new Float64Array(freqs.length);
  const counted = new Uint8Array(freqs.length);
  const everything = freqs.map((f) => residualAt(f));
  for (let k = 2; k < powers.length; k++) {
    const levels = new Float64Array(freqs.length);
    const floors = new Float64Array(freqs.length);
    freqs.forEach((f, i) => {
      const p = powers[k][i];
      if (!(k * f <= top)) {
        levels[i] = floors[i] = NaN;
        return;
      }
      const floor = floorOf(k, k * f);
      floors[i] = levelDb(floor) - levelDb(fundamental[i]);
      everything[i] += p;
      // Below the floor by less than the margin, the window holds no harmonic one can read.
      if (levelDb(p) - levelDb(floor) < o.floorMarginDb) {
        levels[i] = NaN;
        return;
      }
      levels[i] = levelDb(p) - levelDb(fundamental[i]);
      measured[i] += p;
      counted[i] = 1;
    });
    const { pre, post, shrunk } = windows[k];
    harmonics.push({ order: k, levelDb: levels, floorDb: floors, preSec: pre / o.sampleRate,
      postSec: post / o.sampleRate, shrunk });
  }
  const thdPercent = measured.map((s, i) => (counted[i] ? 100 * Math.sqrt(s / fundamental[i]) : NaN));
  const thdNPercent = everything.map((s, i) => 100 * Math.sqrt(s / fundamental[i]));
  return { freqs, fundamentalDb: fundamental.map(levelDb), harmonics, thdPercent, thdNPercent };
}

module.exports = { harmonicDistortion };
