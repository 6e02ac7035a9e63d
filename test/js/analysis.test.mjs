// sorvanti/analysis against closed forms: magnitude responses of known
// filters, harmonic impulses placed by each build's sweep law, a simulated
// sweep through a known polynomial, pure and fractional delays, biquad group
// delays and exponentially decaying noise with a known decay time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { builds, root } from './support.mjs';
import { biquadPower, biquadDelaySamples, peakingBiquad, lowPassBiquad } from './closed_forms.mjs';
import { LAWS, logSweep, deconvolved } from './sweep_simulation.mjs';

const require = createRequire(import.meta.url);
const analysis = require('../../lib/analysis/index.js');
const { bandPassSections } = require('../../lib/analysis/decay.js');
const { magnitudeResponse, harmonicDistortion, decayTimes, groupDelay } = analysis;

const RATE = 48000;
const dB = (amplitude) => 20 * Math.log10(amplitude);

// Seeded uniform and Gaussian draws (mulberry32, Box–Muller).
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const gaussian = (uniform) => Math.sqrt(-2 * Math.log(1 - uniform())) * Math.cos(2 * Math.PI * uniform());

function impulse(length, at, amplitude = 1) {
  const ir = new Float64Array(length);
  ir[at] = amplitude;
  return ir;
}

// Direct-form biquad over an impulse: the literal recursion.
function biquadImpulseResponse([b0, b1, b2, a1, a2], length, delay = 0) {
  const h = new Float64Array(length);
  let [x1, x2, y1, y2] = [0, 0, 0, 0];
  for (let n = 0; n + delay < length; n++) {
    const x = n === 0 ? 1 : 0;
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    [x2, x1, y2, y1] = [x1, x, y1, y];
    h[n + delay] = y;
  }
  return h;
}

function maxDeviation(values, expected) {
  let worst = 0;
  values.forEach((v, i) => { worst = Math.max(worst, Math.abs(v - expected(i))); });
  return worst;
}

test('magnitude response against closed forms', () => {
  const rows = [
    // A scaled, delayed impulse is flat at 20·log10 of its height, whatever the smoothing.
    { why: 'impulse', ir: impulse(30001, 2048, 0.5), smoothing: 1 / 3, exact: () => dB(0.5), tolerance: 1e-9 },
    // h = [1, 1]: |H|² = 2 + 2cos ω, whose mean over a band has a closed form.
    { why: 'two taps, 1/6 octave', ir: Float64Array.from([1, 1]), smoothing: 1 / 6, exact: (f) => {
      const [lo, hi] = [f * 2 ** (-1 / 12), f * 2 ** (1 / 12)];
      const w = (x) => (2 * Math.PI * x) / RATE;
      return 10 * Math.log10(2 + (2 * (Math.sin(w(hi)) - Math.sin(w(lo)))) / (w(hi) - w(lo)));
    }, tolerance: 1e-4 },
    // Unsmoothed, a one-pole decay r^n: |H|² = 1 / (1 − 2r·cos ω + r²); the power is
    // taken as linear between bins 2.9 Hz apart, which costs 0.001 dB at its peak at DC.
    { why: 'one pole, no smoothing', ir: Float64Array.from({ length: 4001 }, (_, n) => 0.99 ** n), smoothing: 0,
      exact: (f) => -10 * Math.log10(1 - 2 * 0.99 * Math.cos((2 * Math.PI * f) / RATE) + 0.99 ** 2), tolerance: 2e-3 },
  ];
  for (const { why, ir, smoothing, exact, tolerance } of rows) {
    const { freqs, mags } = magnitudeResponse(ir, { sampleRate: RATE, smoothing });
    assert.equal(freqs[0], 20, why);
    assert.equal(freqs[freqs.length - 1], 20000, why);
    assert.ok(freqs.length >= Math.log2(1000) * 24, why);
    const worst = maxDeviation(mags, (i) => exact(freqs[i]));
    assert.ok(worst <= tolerance, `${why}: ${worst} dB off`);
  }
});

test('magnitude response: grid, sample range, target and normalisation', () => {
  const ir = new Float64Array(5000);
  ir[100] = 2; // outside the range below
  ir[3000] = 0.25;
  const target = (f) => Math.log2(f / 1000); // a tilt of 1 dB per octave
  const { freqs, mags } = magnitudeResponse(ir, { sampleRate: RATE, start: 2000, end: 4999, fromHz: 50,
    toHz: 16000, pointsPerOctave: 6, targetDb: target });
  assert.equal(freqs.length, Math.ceil(Math.log2(16000 / 50) * 6) + 1);
  for (let i = 1; i < freqs.length; i++) assert.ok(freqs[i] / freqs[i - 1] <= 2 ** (1 / 6) + 1e-12);
  assert.ok(maxDeviation(mags, (i) => dB(0.25) - target(freqs[i])) < 1e-9);
  const normalised = magnitudeResponse(ir, { sampleRate: RATE, start: 2000, normalizeHz: [200, 2000] });
  assert.ok(maxDeviation(normalised.mags, () => 0) < 1e-9);
});

test('magnitude response in the form generateFirLite takes: the correction flattens a known filter', () => {
  // +6 dB at 1 kHz: the cascade of the filter and its correction is flat.
  const system = peakingBiquad(1000, 1.4, 6);
  const response = magnitudeResponse(biquadImpulseResponse(system, 8192), { sampleRate: RATE });
  for (const { name, basic, addon } of builds) {
    const design = addon.generateFirLite(response.freqs, response.mags, RATE, 4095, 'hann', 150, false);
    const fir = basic ? design : design.fir;
    const cascade = new Float64Array(fir.length + 8192);
    const h = biquadImpulseResponse(system, 8192);
    for (let i = 0; i < fir.length; i++) for (let j = 0; j < 8192; j++) cascade[i + j] += fir[i] * h[j];
    const flat = magnitudeResponse(cascade, { sampleRate: RATE, fromHz: 200, toHz: 5000, normalizeHz: [200, 5000] });
    const worst = maxDeviation(flat.mags, () => 0);
    assert.ok(worst < 0.2, `${name}: the corrected response deviates ${worst} dB`);
  }
});

// --- harmonic distortion ---------------------------------------------------

const leadSamples = (order, sweepLen, build) => (sweepLen * Math.log(order)) / LAWS[build];

// A band-limited impulse at a fractional place p of a circular buffer of odd
// length n: (1/n)·Σ_k e^(jω_k(i − p)), the Dirichlet kernel.
function addPeriodicImpulse(ir, place, amplitude) {
  const n = ir.length;
  for (let i = 0; i < n; i++) {
    const u = i - place;
    const s = Math.sin((Math.PI * u) / n);
    ir[i] += amplitude * (Math.abs(s) < 1e-13 ? 1 : Math.sin(Math.PI * u) / (n * s));
  }
}

function checkHarmonics(result, amplitudes, why) {
  const top = 0.45 * RATE;
  for (const { order, levelDb, floorDb } of result.harmonics) {
    const expected = dB(amplitudes[order] / amplitudes[1]);
    let finite = 0;
    result.freqs.forEach((f, i) => {
      if (order * f > top * (1 + 1e-12)) {
        assert.ok(Number.isNaN(levelDb[i]) && Number.isNaN(floorDb[i]), `${why}: order ${order} at ${f} Hz is above the sweep`);
        return;
      }
      // Left out only where the other orders' skirts could reach within 10 dB of it.
      if (Number.isNaN(levelDb[i])) {
        assert.ok(expected - floorDb[i] < 10, `${why}: order ${order} at ${f} Hz: NaN above a floor of ${floorDb[i]} dB`);
        return;
      }
      finite += 1;
      assert.ok(Math.abs(levelDb[i] - expected) <= 0.1, `${why}: order ${order} at ${f} Hz: ${levelDb[i]} dB, not ${expected}`);
    });
    assert.ok(finite > 100, why);
  }
  const thdExact = (100 * Math.hypot(...amplitudes.slice(2))) / amplitudes[1];
  // THD counts the orders measurable at each frequency: all of them up to 0.45·rate / maxOrder.
  result.freqs.forEach((f, i) => {
    if (f * (amplitudes.length - 1) > top) return;
    assert.ok(Math.abs(result.thdPercent[i] / thdExact - 1) <= 0.01, `${why}: THD ${result.thdPercent[i]} % at ${f} Hz`);
  });
}

test('harmonic impulses placed by each build\'s sweep law come out at their levels', () => {
  const amplitudes = [0, 0.8, 0.05, 0.02, 0.004, 0.001];
  const rows = [
    // startSweep's own shape: 2^17 samples for a 1 s sweep; impulses on the nearest sample.
    { build: 'full', length: 2 ** 17, sweepLen: 48000, linearAt: 2048, fractional: false },
    { build: 'basic', length: 2 ** 17, sweepLen: 48000, linearAt: 2048, fractional: false },
    // An odd length and a sweep of 0.8 s plus a sample, with band-limited impulses at the exact offsets.
    { build: 'full', length: 80001, sweepLen: 38401, linearAt: 1000.4, fractional: true },
    { build: 'basic', length: 80001, sweepLen: 38401, linearAt: 1000.4, fractional: true },
  ];
  for (const { build, length, sweepLen, linearAt, fractional } of rows) {
    const ir = new Float64Array(length);
    for (let k = 1; k < amplitudes.length; k++) {
      const place = linearAt - leadSamples(k, sweepLen, build);
      if (fractional) addPeriodicImpulse(ir, place, amplitudes[k]);
      else ir[(Math.round(place) + length) % length] += amplitudes[k];
    }
    const result = harmonicDistortion(ir, { sweepLen, sampleRate: RATE, build });
    const why = `${build}, ${length} samples${fractional ? ', fractional' : ''}`;
    assert.deepEqual(result.harmonics.map((h) => h.order), [2, 3, 4, 5], why);
    checkHarmonics(result, amplitudes, why);
    assert.ok(maxDeviation(result.fundamentalDb, () => dB(0.8)) < 0.01, why);
  }
});

test('a simulated sweep through y = x + a2·x² + a3·x³ gives the closed-form harmonics', () => {
  const [a2, a3, peak] = [0.1, 0.05, 0.707];
  // For a sine of amplitude A: H2 = a2·A²/2, H3 = a3·A³/4, fundamental A + 3·a3·A³/4.
  const fundamental = peak + 0.75 * a3 * peak ** 3;
  const expected = { 2: dB((a2 * peak ** 2) / 2 / fundamental), 3: dB((a3 * peak ** 3) / 4 / fundamental) };
  for (const build of ['full', 'basic']) {
    const sweep = logSweep(48000, build);
    const recording = new Float64Array(2 ** 17);
    sweep.forEach((x, i) => { recording[i + 2048] = x + a2 * x * x + a3 * x * x * x; });
    const result = harmonicDistortion(deconvolved(recording, sweep, 2 ** 17, build), { sweepLen: 48000, sampleRate: RATE, build });
    // The polynomial runs at 48 kHz, so harmonics above 24 kHz fold back into the
    // band; the check stops below where they land. Below 63 Hz the onset of each
    // harmonic's own sweep (at k·10 Hz, within the fade-in) colours it by some tenths of a dB.
    for (const order of [2, 3]) {
      const { levelDb } = result.harmonics[order - 2];
      result.freqs.forEach((f, i) => {
        if (f < 63 || f > 4000) return;
        assert.ok(Math.abs(levelDb[i] - expected[order]) <= 0.1, `${build}: H${order} at ${f} Hz: ${levelDb[i]} dB, not ${expected[order]}`);
      });
    }
    const thd = (100 * Math.hypot((a2 * peak ** 2) / 2, (a3 * peak ** 3) / 4)) / fundamental;
    result.freqs.forEach((f, i) => {
      if (f >= 63 && f <= 2000) assert.ok(Math.abs(result.thdPercent[i] / thd - 1) < 0.01, `${build}: THD at ${f} Hz`);
    });
  }
});

test('harmonic windows shrink only where the orders crowd each other, and never overlap', () => {
  const ir = impulse(2 ** 21, 0);
  // A 10 s sweep leaves 20 and 50 ms windows all the room they ask for.
  const long = harmonicDistortion(ir, { sweepLen: 480000, sampleRate: RATE, preSec: 0.02, postSec: 0.05 });
  for (const h of long.harmonics) assert.deepEqual([h.preSec, h.postSec, h.shrunk], [0.02, 0.05, false]);
  // By default the windows follow the sweep rate: a fifth and a half of the time per octave,
  // at least 20 and 50 ms; for 4 s of either law H2's window fits whole.
  for (const build of ['full', 'basic']) {
    const octaveSec = (4 * Math.LN2) / LAWS[build];
    const [h2] = harmonicDistortion(impulse(2 ** 19, 2048), { sweepLen: 4 * RATE, sampleRate: RATE, build }).harmonics;
    assert.ok(Math.abs(h2.preSec - octaveSec / 5) < 1e-12 && Math.abs(h2.postSec - octaveSec / 2) < 1e-12, build);
    assert.equal(h2.shrunk, false, build);
    const [short] = harmonicDistortion(impulse(2 ** 17, 2048), { sweepLen: RATE, sampleRate: RATE, build }).harmonics;
    assert.deepEqual([short.preSec, short.postSec], [0.02, 0.05], build);
  }
  for (const build of ['full', 'basic']) {
    const { harmonics } = harmonicDistortion(impulse(2 ** 17, 2048), { sweepLen: 48000, sampleRate: RATE, build, maxOrder: 8 });
    // At 1 s the gap from order 2 to 3 is 53 ms: order 2 keeps its 20 ms lead, the higher ones do not.
    assert.equal(harmonics[0].shrunk, false, build);
    for (const h of harmonics.slice(1)) assert.equal(h.shrunk, true, build);
    for (let i = 1; i < harmonics.length; i++) {
      const [lower, higher] = [harmonics[i - 1], harmonics[i]];
      const gapSec = (leadSamples(higher.order, 48000, build) - leadSamples(lower.order, 48000, build)) / RATE;
      assert.ok(higher.postSec + lower.preSec <= gapSec + 1e-12, `${build}: orders ${lower.order} and ${higher.order} overlap`);
    }
  }
});

// --- group delay and peak time ---------------------------------------------

test('group delay of a pure delay, and of biquads from their closed form', () => {
  for (const [length, delay] of [[4001, 1234], [2 ** 16, 2048], [999, 0]]) {
    const { freqs, seconds, peakSeconds } = groupDelay(impulse(length, delay, -0.3), { sampleRate: RATE });
    assert.ok(freqs.length > 200);
    assert.ok(maxDeviation(seconds, () => delay / RATE) < 1e-6, `${delay} samples`);
    // A peak on a sample is that sample, exactly.
    assert.equal(peakSeconds, delay / RATE, `${delay} samples: peak`);
  }
  const rows = [
    { why: 'Butterworth low-pass at 200 Hz', section: lowPassBiquad(200, Math.SQRT1_2) },
    { why: 'dip of 12 dB at 300 Hz, Q 4', section: peakingBiquad(300, 4, -12) },
    // A delay in front adds itself; the window skips the silent start.
    { why: 'low-pass after 300 samples, window from 250', section: lowPassBiquad(500, 2), delay: 300, start: 250 },
  ];
  for (const { why, section, delay = 0, start = 0 } of rows) {
    const ir = biquadImpulseResponse(section, 30011, delay);
    const { freqs, seconds } = groupDelay(ir, { sampleRate: RATE, start });
    let checked = 0;
    freqs.forEach((f, i) => {
      const exact = (biquadDelaySamples(section, f) + delay) / RATE;
      if (exact < 1e-4) return;
      checked += 1;
      assert.ok(Math.abs(seconds[i] / exact - 1) < 0.01, `${why}: ${f} Hz: ${seconds[i]} s, not ${exact}`);
    });
    assert.ok(checked > 20, why);
  }
  // Where the response has no energy there is no phase to read: NaN, not a guess.
  // Two equal taps are a zero at the Nyquist frequency and half a sample elsewhere.
  const { freqs, seconds } = groupDelay(Float64Array.from([1, 1]), { sampleRate: RATE, toHz: RATE / 2 });
  assert.equal(freqs[freqs.length - 1], RATE / 2);
  assert.ok(Number.isNaN(seconds[seconds.length - 1]));
  assert.ok(maxDeviation(seconds.subarray(0, -1), () => 0.5 / RATE) < 1e-12);
  assert.ok(groupDelay(new Float64Array(64), { sampleRate: RATE }).seconds.every(Number.isNaN));
});

test('peak time of fractionally delayed impulses within 0.05 samples', () => {
  const length = 4001;
  const rows = [
    // The Dirichlet kernel: an impulse band-limited to the Nyquist frequency;
    // a parabola through three samples misses it by up to 0.11 samples.
    { why: 'full band', make: (d) => { const ir = new Float64Array(length); addPeriodicImpulse(ir, d, 1); return ir; } },
    // Band-limited to 0.3 × the rate, negative.
    { why: 'low-passed, negative', make: (d) => Float64Array.from({ length }, (_, n) => {
      const u = n - d;
      return u === 0 ? -0.6 : -Math.sin(2 * Math.PI * 0.3 * u) / (Math.PI * u);
    }) },
  ];
  for (const { why, make } of rows) {
    for (const fraction of [0, 0.1, 0.25, 0.5, 0.73, 0.95]) {
      const d = 1500 + fraction;
      const { peakSeconds } = groupDelay(make(d), { sampleRate: RATE });
      assert.ok(Math.abs(peakSeconds * RATE - d) < 0.05, `${why}, ${d}: ${peakSeconds * RATE}`);
    }
  }
});

// --- decay times ------------------------------------------------------------

// Gaussian noise under an exponential envelope that falls 60 dB in t60Sec,
// plus a steady floor `floorDb` below its start.
function decayingNoise({ t60Sec, lengthSec, floorDb = -90, seed, envelope }) {
  const uniform = random(seed);
  const floor = 10 ** (floorDb / 20);
  const level = envelope ?? ((t) => 10 ** ((-3 * t) / t60Sec));
  return Float64Array.from({ length: Math.round(lengthSec * RATE) },
    (_, i) => gaussian(uniform) * level(i / RATE) + floor * gaussian(uniform));
}

// Per band centre, the mean of each decay time over `count` realisations.
function meanOver(count, seedBase, makeIr) {
  const sums = new Map();
  for (let s = 0; s < count; s++) {
    for (const band of decayTimes(makeIr(seedBase + s), { sampleRate: RATE })) {
      const sum = sums.get(band.centreHz) ?? { edtS: 0, t20S: 0, t30S: 0 };
      for (const key of Object.keys(sum)) sum[key] += band[key] / count;
      sums.set(band.centreHz, sum);
    }
  }
  return sums;
}

test('T20 and T30 of decaying noise: the mean of 16 realisations within 3 % in the 1–4 kHz octaves', () => {
  for (const t60Sec of [0.5, 1.0, 2.0]) {
    const means = meanOver(16, 100 * t60Sec, (seed) => decayingNoise({ t60Sec, lengthSec: 1.6 * t60Sec, seed }));
    for (const centreHz of [1000, 2000, 4000]) {
      for (const key of ['t20S', 't30S']) {
        const mean = means.get(centreHz)[key];
        assert.ok(Math.abs(mean / t60Sec - 1) < 0.03, `T60 ${t60Sec} s, ${centreHz} Hz: ${key} ${mean} s`);
      }
    }
  }
});

test('EDT of a two-slope decay against the closed-form Schroeder curve', () => {
  // Energy e(t) falls at 60 dB per 0.5 s for 0.15 s (18 dB), then at 60 dB per 2 s.
  const [early, late, knee] = [0.5, 2.0, 0.15];
  const kneeDb = (-60 * knee) / early;
  const levelDb = (t) => (t < knee ? (-60 * t) / early : kneeDb - (60 * (t - knee)) / late);
  const envelope = (t) => 10 ** (levelDb(t) / 20);
  // ∫_t^∞ e: each piece of 10^(−60·t/(10·T)) integrates to T·ln10⁻¹/6 of its level.
  const tail = (t, slopeT) => (10 ** (levelDb(t) / 10) * slopeT) / (6 * Math.LN10);
  const schroeder = (t) => (t < knee ? tail(t, early) - tail(knee, early) + tail(knee, late) : tail(t, late));
  // The reference: a least-squares line through the exact curve from 0 to −10 dB.
  const curveDb = (t) => 10 * Math.log10(schroeder(t) / schroeder(0));
  const points = [];
  for (let t = 0; curveDb(t) > -10; t += 1 / RATE) points.push([t, curveDb(t)]);
  const mx = points.reduce((s, [t]) => s + t, 0) / points.length;
  const my = points.reduce((s, [, y]) => s + y, 0) / points.length;
  const slope = points.reduce((s, [t, y]) => s + (t - mx) * (y - my), 0) /
    points.reduce((s, [t]) => s + (t - mx) ** 2, 0);
  const edtExact = -60 / slope;
  // The late energy lifts the curve's first 10 dB: 0.61 s, neither slope.
  assert.ok(edtExact > 1.1 * early && edtExact < late / 2, `the reference EDT ${edtExact} s`);

  const means = meanOver(16, 7000, (seed) => decayingNoise({ lengthSec: 2, seed, envelope }));
  for (const centreHz of [1000, 2000, 4000]) {
    const { edtS, t30S } = means.get(centreHz);
    assert.ok(Math.abs(edtS / edtExact - 1) < 0.03, `${centreHz} Hz: EDT ${edtS} s, not ${edtExact}`);
    // T30 (−5 to −35 dB) follows mostly the late slope.
    assert.ok(t30S > 1.5 && t30S < late, `${centreHz} Hz: T30 ${t30S} s`);
  }
});

test('a steady noise floor: null where the decay range is too short, the floor reported', () => {
  const rows = [
    // 25 dB of decay: too short for T20 (35 dB) and T30 (45 dB), enough for EDT (20 dB).
    { floorDb: -25, edt: true, t20: false, t30: false },
    { floorDb: -40, edt: true, t20: true, t30: false },
    // 55 dB: all three, and T30 still right where the floor cuts the decay off.
    { floorDb: -55, edt: true, t20: true, t30: true },
  ];
  for (const { floorDb, edt, t20, t30 } of rows) {
    const bands = decayTimes(decayingNoise({ t60Sec: 1, lengthSec: 2, floorDb, seed: 42 }), { sampleRate: RATE });
    assert.deepEqual(bands.map((b) => b.centreHz), [63, 125, 250, 500, 1000, 2000, 4000, 8000]);
    for (const band of bands.filter((b) => b.centreHz >= 1000 && b.centreHz <= 4000)) {
      const why = `floor ${floorDb} dB, ${band.centreHz} Hz`;
      assert.ok(Math.abs(band.noiseFloorDb - floorDb) < 3, `${why}: floor ${band.noiseFloorDb} dB`);
      for (const [key, present] of [['edtS', edt], ['t20S', t20], ['t30S', t30]]) {
        if (!present) assert.equal(band[key], null, `${why}: ${key}`);
        else assert.ok(Math.abs(band[key] - 1) < 0.1, `${why}: ${key} ${band[key]} s`);
      }
    }
  }
});

test('decay times of a sample range are those of the range alone', () => {
  const ir = decayingNoise({ t60Sec: 0.5, lengthSec: 1, seed: 7 });
  // A loud click before the range and loud noise after it must not count.
  const padded = new Float64Array(5000 + ir.length + 3000);
  padded[100] = 50;
  padded.set(ir, 5000);
  padded.fill(0.5, 5000 + ir.length);
  const range = { sampleRate: RATE, start: 5000, end: 5000 + ir.length };
  assert.deepEqual(decayTimes(padded, range), decayTimes(ir, { sampleRate: RATE }));
});

test('band filters: third-order Butterworth band-passes against the analog closed form', () => {
  const third = decayTimes(decayingNoise({ t60Sec: 0.3, lengthSec: 0.6, seed: 1 }), { sampleRate: RATE, bands: 'third' });
  assert.deepEqual(third.map((b) => b.centreHz), [63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800,
    1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000]);
  // The digital response at f is the analog one at the prewarped frequency:
  // |H|² = 1 / (1 + ((Ω² − Ω0²) / (Ω·B))^6).
  for (const [lowHz, highHz] of [[44.7, 89.1], [891, 1122], [5623, 11220]]) {
    const sections = bandPassSections(lowHz, highHz, RATE);
    const warp = (f) => 2 * RATE * Math.tan((Math.PI * f) / RATE);
    const [low, high] = [warp(lowHz), warp(highHz)];
    for (const f of [lowHz / 2, lowHz, Math.sqrt(lowHz * highHz), highHz, Math.min(2 * highHz, 20000)]) {
      let power = 1;
      for (const section of sections) power *= biquadPower(section, f);
      const x = (warp(f) ** 2 - low * high) / (warp(f) * (high - low));
      const exact = 1 / (1 + x ** 6);
      assert.ok(Math.abs(10 * Math.log10(power / exact)) < 1e-6, `${lowHz}–${highHz} Hz at ${f} Hz`);
    }
  }
});

// --- arguments and the package entry -----------------------------------------

const CODES = new Map([[TypeError, 'ERR_INVALID_ARG_TYPE'], [RangeError, 'ERR_OUT_OF_RANGE'], [Error, 'ERR_INVALID_ARG_VALUE']]);

test('bad arguments throw a clear error before any work', () => {
  const ir = impulse(2 ** 17, 2048);
  const rows = [
    [() => magnitudeResponse([0, 1], { sampleRate: RATE }), TypeError, 'ir muss ein Float64Array sein'],
    [() => magnitudeResponse(new Float32Array(4), { sampleRate: RATE }), TypeError, 'ir muss ein Float64Array sein'],
    [() => magnitudeResponse(ir), TypeError, 'options muss ein Objekt sein'],
    // A missing or non-number value is a wrong type, a number out of range a RangeError: one text.
    [() => magnitudeResponse(ir, {}), TypeError, 'sampleRate muss eine endliche Zahl > 0 sein'],
    [() => magnitudeResponse(ir, { sampleRate: '48000' }), TypeError, 'sampleRate muss eine endliche Zahl > 0 sein'],
    [() => magnitudeResponse(ir, { sampleRate: NaN }), RangeError, 'sampleRate muss eine endliche Zahl > 0 sein'],
    [() => magnitudeResponse(new Float64Array(0), { sampleRate: RATE }), RangeError, 'ir darf nicht leer sein'],
    [() => magnitudeResponse(ir, { sampleRate: RATE, toHz: 30000 }), RangeError, 'fromHz und toHz muessen 0 < fromHz < toHz <= sampleRate / 2 erfuellen'],
    [() => magnitudeResponse(ir, { sampleRate: RATE, smoothing: -1 }), RangeError, 'smoothing muss eine endliche Zahl >= 0 sein'],
    [() => magnitudeResponse(ir, { sampleRate: RATE, start: 10, end: 10 }), RangeError, `end muss eine ganze Zahl von 11 bis ${ir.length} sein`],
    [() => magnitudeResponse(ir, { sampleRate: RATE, start: 0.5 }), RangeError, `start muss eine ganze Zahl von 0 bis ${ir.length - 1} sein`],
    [() => magnitudeResponse(ir, { sampleRate: RATE, targetDb: '3' }), TypeError, 'targetDb muss eine endliche Zahl oder eine Funktion sein'],
    [() => magnitudeResponse(ir, { sampleRate: RATE, normalizeHz: [5, 6] }), RangeError, 'normalizeHz enthaelt keine Frequenz des Rasters'],
    [() => magnitudeResponse(ir, { sampleRate: RATE, normalizeHz: [1000, 100] }), RangeError, 'normalizeHz muss [von, bis] mit von <= bis sein'],
    [() => harmonicDistortion(ir, { sampleRate: RATE }), TypeError, 'sweepLen muss eine ganze Zahl von 1 bis 4294967295 sein'],
    [() => harmonicDistortion(ir, { sweepLen: 48000, sampleRate: RATE, build: 'Full' }), RangeError, 'build muss "full" oder "basic" sein'],
    [() => harmonicDistortion(ir, { sweepLen: 48000, sampleRate: RATE, maxOrder: 1 }), RangeError, 'maxOrder muss eine ganze Zahl von 2 bis 20 sein'],
    // The grid ends at 0.45 × sampleRate / 2, where the second harmonic reaches the sweep's top.
    [() => harmonicDistortion(ir, { sweepLen: 48000, sampleRate: RATE, fromHz: 10800 }), RangeError, 'fromHz muss < 0.225 × sampleRate sein'],
    // Order 6 of a 20 s sweep lies 4.7 s ahead, beyond the whole buffer of 2.7 s.
    [() => harmonicDistortion(ir, { sweepLen: 960000, sampleRate: RATE }), RangeError, 'ir ist zu kurz fuer sweepLen und maxOrder'],
    [() => decayTimes(ir, { sampleRate: RATE, bands: 'thirds' }), RangeError, 'bands muss "octave" oder "third" sein'],
    [() => groupDelay(ir, { sampleRate: RATE, fromHz: 0 }), RangeError, 'fromHz muss eine endliche Zahl > 0 sein'],
  ];
  for (const [call, type, message] of rows) {
    assert.throws(call, (error) => error instanceof type && error.message === message && error.code === CODES.get(type), message);
  }
});

test('every option given every kind of value: a result, a TypeError or a RangeError, nothing else', () => {
  const ir = impulse(8191, 300);
  const calls = {
    magnitudeResponse: [magnitudeResponse, { sampleRate: RATE }, ['sampleRate', 'smoothing', 'fromHz', 'toHz',
      'pointsPerOctave', 'start', 'end', 'targetDb', 'normalizeHz']],
    harmonicDistortion: [harmonicDistortion, { sweepLen: 4000, sampleRate: RATE }, ['sweepLen', 'sampleRate',
      'build', 'maxOrder', 'smoothing', 'fromHz', 'pointsPerOctave', 'preSec', 'postSec', 'startHz', 'endHz',
      'tailLen', 'floorMarginDb', 'peakIndex']],
    decayTimes: [decayTimes, { sampleRate: RATE }, ['sampleRate', 'bands', 'start', 'end', 'broadband']],
    sweepDecayTimes: [decayTimes, { sampleRate: RATE, sweepLen: 4000, tailLen: 1000 }, ['sweepLen', 'tailLen', 'build',
      'startHz', 'endHz']],
    groupDelay: [groupDelay, { sampleRate: RATE }, ['sampleRate', 'fromHz', 'toHz', 'pointsPerOctave', 'start', 'end']],
  };
  // Each kind of JavaScript value, and the numbers at the edges of every range.
  const values = [null, true, 'x', '100', Symbol('s'), {}, [], [100, 1000], () => 0, 0n, 0, -1, 0.5, 1.5, 3,
    100, 30000, 2 ** 40, -0, NaN, Infinity, -Infinity];
  let results = 0;
  for (const [name, [call, base, keys]] of Object.entries(calls)) {
    for (const key of keys) {
      for (const value of values) {
        try {
          call(ir, { ...base, [key]: value });
          results += 1;
        } catch (error) {
          assert.ok((error instanceof TypeError || error instanceof RangeError) && error.code === CODES.get(error.constructor),
            `${name}, ${key} = ${String(value)}: ${error.constructor.name}: ${error.message}`);
          // A value of the wrong type is never reported as out of range (a string is the right type of a choice).
          const rightType = typeof value === (key === 'build' || key === 'bands' ? 'string' : 'number') ||
            Array.isArray(value) || typeof value === 'function';
          if (!rightType) assert.ok(error instanceof TypeError,
            `${name}, ${key} = ${String(value)}: ${error.constructor.name}: ${error.message}`);
        }
      }
    }
    for (const bad of [undefined, null, [0, 1], new Float32Array(8), 'ir', { length: 4 }]) {
      assert.throws(() => call(bad, base), TypeError, name);
    }
  }
  assert.ok(results > 50, `${results} calls gave a result`);
});

// A sanitizer runtime preloaded into node (scripts/sanitize.sh) stays out of the children.
const { LD_PRELOAD, ...plainEnv } = process.env;

test('sorvanti/analysis resolves through the package exports, CommonJS and ES module, and ships', async () => {
  const requireHere = createRequire(path.join(root, 'package.json'));
  const viaRequire = requireHere('sorvanti/analysis');
  assert.equal(viaRequire.harmonicDistortion, harmonicDistortion);
  const viaImport = await import('sorvanti/analysis');
  assert.deepEqual(Object.keys(viaImport).sort(), ['averageResponses', 'correctionTable', 'decayTimes', 'default',
    'groupDelay', 'harmonicDistortion', 'impedance', 'magnitudeResponse', 'parseCalibration', 'parseFrd', 'thieleSmall',
    'toFrd', 'toZma', 'waterfall']);
  assert.equal(viaImport.default, viaRequire);
  assert.equal(viaImport.groupDelay, groupDelay);
  // Loading the helpers loads no addon.
  const loaded = execFileSync('node', ['-e', "require('sorvanti/analysis');" +
    "console.log(Object.keys(require.cache).some((f) => f.endsWith('.node')))"], { cwd: root, encoding: 'utf8', env: plainEnv });
  assert.equal(loaded.trim(), 'false');
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'],
    { cwd: root, encoding: 'utf8', env: plainEnv }));
  const files = packed.files.map((file) => file.path);
  for (const file of ['analysis.js', 'analysis.mjs', 'analysis.d.ts', 'lib/analysis/index.js', 'lib/analysis/decay.js']) {
    assert.ok(files.includes(file), `${file} is in the tarball`);
  }
  assert.ok('fft.js' in requireHere('sorvanti/package.json').dependencies, 'fft.js is a run-time dependency');
});
