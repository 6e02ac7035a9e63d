'use strict';
// Time windows of the gated responses (a gate with half-Hann flanks, the
// frequency-dependent window, the waterfall's slices) and the DFT of a
// windowed segment at one frequency, for windows whose length changes with it.

/** Half-Hann rise from 0 at x = 0 to 1 at x = 1. */
const rise = (x) => 0.5 * (1 - Math.cos(Math.PI * x));

/**
 * A window over the samples [from, from + length) (from and length in
 * samples, not necessarily whole) with half-Hann flanks of `rising` samples
 * at its start and `falling` at its end: its weights for the whole samples
 * within it and within [lo, hi). Returns { first, weights }, `weights` empty
 * when no sample of [lo, hi) has a weight above 0.
 */
function flankedWindow(from, length, rising, falling, lo, hi) {
  const first = Math.max(lo, Math.ceil(from));
  const last = Math.min(hi - 1, Math.ceil(from + length) - 1);
  const weights = new Float64Array(Math.max(0, last - first + 1));
  for (let n = first; n <= last; n++) {
    const x = n - from;
    let w = 1;
    if (x < rising) w = rise(x / rising);
    if (length - x < falling) w = Math.min(w, rise((length - x) / falling));
    weights[n - first] = w;
  }
  return trimmed(first, weights);
}

/**
 * A Hann window of `length` samples centred on sample `centre`, within
 * [lo, hi): { first, weights } as flankedWindow gives them.
 */
function hannWindow(centre, length, lo, hi) {
  const first = Math.max(lo, Math.floor(centre - length / 2) + 1);
  const last = Math.min(hi - 1, Math.ceil(centre + length / 2) - 1);
  const weights = new Float64Array(Math.max(0, last - first + 1));
  for (let n = first; n <= last; n++) weights[n - first] = 0.5 * (1 + Math.cos((2 * Math.PI * (n - centre)) / length));
  return trimmed(first, weights);
}

// Zero weights at either end dropped: they add nothing and lengthen transforms.
function trimmed(first, weights) {
  let [a, b] = [0, weights.length];
  while (a < b && weights[a] === 0) a++;
  while (b > a && weights[b - 1] === 0) b--;
  return { first: first + a, weights: weights.subarray(a, b) };
}

/** The product of two windows, over the samples both cover. */
function windowProduct(one, other) {
  const first = Math.max(one.first, other.first);
  const end = Math.min(one.first + one.weights.length, other.first + other.weights.length);
  const weights = new Float64Array(Math.max(0, end - first));
  for (let n = first; n < end; n++) weights[n - first] = one.weights[n - one.first] * other.weights[n - other.first];
  return trimmed(first, weights);
}

/** ir under a window: the weighted samples, starting at sample `window.first`. */
function applyWindow(ir, window) {
  const values = new Float64Array(window.weights.length);
  for (let i = 0; i < values.length; i++) values[i] = ir[window.first + i] * window.weights[i];
  return values;
}

// The phasor e^(−jωn) by rotation, re-anchored this often so its error stays
// near the rounding of one step.
const ANCHOR_SAMPLES = 1024;

/**
 * Σ values[m]·e^(−j2πf·(first + m)/sampleRate): the DFT at freqHz of a segment
 * starting at sample `first`, its phase referred to sample 0. [re, im].
 */
function dftAt(values, first, freqHz, sampleRate) {
  const omega = (2 * Math.PI * freqHz) / sampleRate;
  const [stepRe, stepIm] = [Math.cos(omega), -Math.sin(omega)];
  let [re, im] = [0, 0];
  for (let block = 0; block < values.length; block += ANCHOR_SAMPLES) {
    let pRe = Math.cos(omega * (first + block));
    let pIm = -Math.sin(omega * (first + block));
    const end = Math.min(values.length, block + ANCHOR_SAMPLES);
    for (let m = block; m < end; m++) {
      re += values[m] * pRe;
      im += values[m] * pIm;
      [pRe, pIm] = [pRe * stepRe - pIm * stepIm, pRe * stepIm + pIm * stepRe];
    }
  }
  return [re, im];
}

module.exports = { flankedWindow, hannWindow, windowProduct, applyWindow, dftAt };
