// Room acoustics and distortion of sorvanti/analysis on simulated sweep
// measurements (test/js/sweep_simulation.mjs) and closed forms: decay times
// that know the sweep, the ISO 3382-1 energy parameters against their closed
// forms and an independent NumPy/SciPy implementation, harmonics behind a
// static offset and a low-frequency burst, THD+N of a known noise, averaging
// and the correction table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { builds, root } from './support.mjs';
import { RATE, logSweep, simulatedResponse, throughModes, gaussianNoise, stimulusPower, nextPowerOfTwo,
  OCTAVES, ROOM_MODES, t60Of, octaveEdges, dataEnd, trueFloorDb } from './sweep_simulation.mjs';

const require = createRequire(import.meta.url);
const { decayTimes, harmonicDistortion, averageResponses, correctionTable } = require('../../analysis.js');

const dB = (amplitude) => 20 * Math.log10(amplitude);
// What these tests check is the package's JavaScript: under another build tree (the
// sanitizer's run of every test) they would only run again.
const ONCE = { skip: process.env.SORVANTI_BUILD_ROOT !== undefined && 'pure JavaScript, checked with build/' };
// A 2 s sweep with 0.5 s of tail through the room, with the noise apart.
function roomMeasurement(build, sigma, seed) {
  const [sweepLen, tailLen] = [2 * RATE, RATE / 2];
  const system = (x) => throughModes(x, ROOM_MODES);
  const signal = simulatedResponse({ sweepLen, tailLen, build, system });
  const noiseOnly = simulatedResponse({ sweepLen, tailLen, build, system: (x) => new Float64Array(x.length),
    noise: gaussianNoise(sweepLen + tailLen, sigma, seed) });
  const ir = signal.map((v, i) => v + noiseOnly[i]);
  return { ir, signal, noiseOnly, sweepLen, tailLen };
}

test('decay times of a sweep\'s response: each band up to where its data ends', ONCE, () => {
  for (const build of ['full', 'basic']) {
    const { ir, signal, noiseOnly, sweepLen, tailLen } = roomMeasurement(build, 0.04, 5);
    const aware = decayTimes(ir, { sampleRate: RATE, sweepLen, tailLen, build });
    // A single end halfway through the buffer, as one would cut off the harmonics: past each
    // band's data the response is digitally silent, and that is what the noise estimate finds.
    const plain = decayTimes(ir, { sampleRate: RATE, end: ir.length / 2 });
    for (const centreHz of OCTAVES) {
      const band = aware.find((b) => b.centreHz === centreHz);
      const why = `${build}, ${centreHz} Hz`;
      const end = dataEnd(octaveEdges(centreHz)[1], sweepLen, tailLen, build);
      const floor = trueFloorDb(signal, noiseOnly, centreHz, end, 2048);
      assert.ok(floor < -45, `${why}: the decay range is ${-floor} dB`);
      for (const key of ['t20S', 't30S']) {
        assert.ok(Math.abs(band[key] / t60Of(centreHz) - 1) < 0.03, `${why}: ${key} ${band[key]} s, not ${t60Of(centreHz)}`);
      }
      assert.ok(Math.abs(band.noiseFloorDb - floor) < 3, `${why}: floor ${band.noiseFloorDb} dB, not ${floor}`);
      const cut = plain.find((b) => b.centreHz === centreHz);
      assert.ok(cut.noiseFloorDb < floor - 40, `${why}: one end finds a floor of ${cut.noiseFloorDb} dB`);
    }
  }
});

test('a noise 30 dB down: one end reads T30 several times too long, the sweep\'s own ranges give null', ONCE, () => {
  const { ir, sweepLen, tailLen } = roomMeasurement('full', 0.6, 9);
  const aware = decayTimes(ir, { sampleRate: RATE, sweepLen, tailLen });
  const plain = decayTimes(ir, { sampleRate: RATE, end: ir.length / 2 });
  for (const centreHz of [125, 250, 500]) {
    const cut = plain.find((b) => b.centreHz === centreHz);
    assert.ok(cut.t30S > 3 * t60Of(centreHz), `${centreHz} Hz: one end reads T30 ${cut.t30S} s`);
    const band = aware.find((b) => b.centreHz === centreHz);
    assert.equal(band.t30S, null, `${centreHz} Hz: T30 needs 45 dB`);
    assert.ok(band.noiseFloorDb > -45 && band.noiseFloorDb < -30, `${centreHz} Hz: floor ${band.noiseFloorDb} dB`);
  }
});

// Random signs under an exponential envelope: the unfiltered energy is exactly e^(−13.8·t/T).
function exactDecay(t60Sec, lengthSec, delay = 100) {
  const signs = gaussianNoise(Math.round(lengthSec * RATE), 1, 77);
  const ir = new Float64Array(delay + signs.length);
  signs.forEach((s, i) => { ir[delay + i] = Math.sign(s) * 10 ** ((-3 * i) / (RATE * t60Sec)); });
  return ir;
}

test('ISO 3382-1 energy parameters of an exponential decay against their closed forms', ONCE, () => {
  // 13.8 = 6·ln 10: the energy falls by e^(−13.8 t/T).
  const rate = 6 * Math.LN10;
  for (const t60Sec of [0.3, 1, 2.5]) {
    const [broadband] = decayTimes(exactDecay(t60Sec, 1.5 * t60Sec), { sampleRate: RATE, broadband: true }).slice(-1);
    assert.equal(broadband.centreHz, null);
    const clarity = (limitSec) => 10 * Math.log10(Math.exp((rate * limitSec) / t60Sec) - 1);
    const why = `T ${t60Sec} s`;
    assert.ok(Math.abs(broadband.c50Db - clarity(0.05)) < 0.01, `${why}: C50 ${broadband.c50Db}`);
    assert.ok(Math.abs(broadband.c80Db - clarity(0.08)) < 0.01, `${why}: C80 ${broadband.c80Db}`);
    assert.ok(Math.abs(broadband.d50 / (1 - Math.exp((-rate * 0.05) / t60Sec)) - 1) < 1e-3, `${why}: D50 ${broadband.d50}`);
    assert.ok(Math.abs(broadband.tsS / (t60Sec / rate) - 1) < 1e-3, `${why}: Ts ${broadband.tsS}`);
    assert.ok(Math.abs(broadband.t30S / t60Sec - 1) < 1e-3 && Math.abs(broadband.curvaturePercent) < 0.1, why);
  }
});

test('the energy parameters are null where the decay does not allow them', ONCE, () => {
  const rows = [
    // A floor 15 dB down: the onset, 20 dB below the peak, would lie in the noise.
    { why: 'floor 15 dB down', t60Sec: 1, floorDb: -15, present: ['inrDb', 'crossingS'],
      absent: ['c50Db', 'c80Db', 'd50', 'tsS', 't20S', 't30S', 'curvaturePercent'] },
    // 60 dB in 65 ms: the decay meets the floor after 50 ms but before 80 ms.
    { why: 'crossing between 50 and 80 ms', t60Sec: 0.065, floorDb: -60, present: ['c50Db', 'd50', 'tsS', 't20S'],
      absent: ['c80Db'] },
    { why: 'a long clean decay', t60Sec: 1, floorDb: -80, present: ['c50Db', 'c80Db', 'd50', 'tsS', 'inrDb', 'crossingS',
      'curvaturePercent'], absent: [] },
  ];
  for (const { why, t60Sec, floorDb, present, absent } of rows) {
    const ir = exactDecay(t60Sec, Math.max(1, 2 * t60Sec));
    const floor = gaussianNoise(ir.length, 10 ** (floorDb / 20), 3);
    const [band] = decayTimes(ir.map((v, i) => v + floor[i]), { sampleRate: RATE, broadband: true }).slice(-1);
    for (const key of present) assert.notEqual(band[key], null, `${why}: ${key}`);
    for (const key of absent) assert.equal(band[key], null, `${why}: ${key}`);
  }
  // A lone impulse: its band responses decay into digital silence, where the
  // energy after 50 or 80 ms would cancel to nothing against the total.
  const impulse = new Float64Array(RATE);
  impulse[100] = 1;
  for (const band of decayTimes(impulse, { sampleRate: RATE, broadband: true })) {
    for (const key of ['c50Db', 'c80Db']) {
      assert.ok(band[key] === null || Number.isFinite(band[key]), `impulse, ${band.centreHz} Hz: ${key} ${band[key]}`);
    }
  }
  // Two slopes (60 dB per 0.4 s for 30 dB, then per 1.6 s): T30 reaches into the slower one.
  const twoSlope = exactDecay(1, 2).map((v, i) => {
    const t = Math.max(0, (i - 100) / RATE);
    const levelDb = t < 0.2 ? -150 * t : -30 - 37.5 * (t - 0.2);
    return Math.sign(v) * 10 ** (levelDb / 20);
  });
  const [bent] = decayTimes(twoSlope, { sampleRate: RATE, broadband: true }).slice(-1);
  assert.ok(bent.curvaturePercent > 10, `curvature ${bent.curvaturePercent} %`);
  assert.ok(Math.abs(bent.curvaturePercent - 100 * (bent.t30S / bent.t20S - 1)) < 1e-9);
});

test('decay times and energy parameters per band agree with an independent NumPy/SciPy computation', ONCE, () => {
  const { ir, sweepLen, tailLen } = roomMeasurement('full', 0.04, 5);
  const ours = decayTimes(ir, { sampleRate: RATE, sweepLen, tailLen, broadband: true });
  const bands = OCTAVES.map((f) => [...octaveEdges(f), dataEnd(octaveEdges(f)[1], sweepLen, tailLen, 'full')]);
  bands.push([null, null, tailLen]);
  const script = path.join(root, 'test/js/room_reference.py');
  const reference = JSON.parse(execFileSync('/usr/bin/python3', [script, String(RATE), '0', String(ir.length),
    JSON.stringify(bands)], { input: Buffer.from(ir.buffer), maxBuffer: 1 << 24 }).toString());
  // The same method in other code agrees to rounding (1e-12 as measured); filters of other
  // section orders and sums in other orders are all that differ.
  const checks = [['t20S', 't20', 'ratio'], ['t30S', 't30', 'ratio'], ['edtS', 'edt', 'ratio'], ['noiseFloorDb', 'floor', 'difference'],
    ['c50Db', 'c50', 'difference'], ['c80Db', 'c80', 'difference'], ['d50', 'd50', 'ratio'], ['tsS', 'ts', 'ratio']];
  const tolerance = 1e-6;
  const compared = [...OCTAVES, null];
  compared.forEach((centreHz, i) => {
    const band = ours.find((b) => b.centreHz === centreHz);
    for (const [key, theirs, how] of checks) {
      const [a, b] = [band[key], reference[i][theirs]];
      if (b === null) {
        assert.equal(a, null, `${centreHz} Hz: ${key}`);
        continue;
      }
      const off = how === 'ratio' ? Math.abs(a / b - 1) : Math.abs(a - b);
      assert.ok(off < tolerance, `${centreHz ?? 'broadband'} Hz: ${key} ${a}, the reference ${b}`);
    }
  });
});

// --- harmonic distortion ------------------------------------------------------

const polynomial = (offset, a2, a3) => (x) => x.map((v) => offset + v + a2 * v * v + a3 * v * v * v);
// For a sine of amplitude A: H2 = a2·A²/2, H3 = a3·A³/4, fundamental A + 3·a3·A³/4.
function closedFormHarmonics(a2, a3, amplitude = 0.707) {
  const fundamental = amplitude + 0.75 * a3 * amplitude ** 3;
  return { 2: dB((a2 * amplitude ** 2) / 2 / fundamental), 3: dB((a3 * amplitude ** 3) / 4 / fundamental) };
}

function worstDeviation(result, order, expected, fromHz, toHz) {
  const { levelDb } = result.harmonics[order - 2];
  let worst = 0;
  result.freqs.forEach((f, i) => {
    if (f >= fromHz && f <= toHz) worst = Math.max(worst, Number.isNaN(levelDb[i]) ? Infinity : Math.abs(levelDb[i] - expected));
  });
  return worst;
}

test('a static offset and a low-frequency burst above the linear peak: the harmonics stay right', ONCE, () => {
  const [offset, a2, a3] = [0.1, 0.1, 0.05];
  const expected = closedFormHarmonics(a2, a3);
  for (const build of ['full', 'basic']) {
    for (const seconds of [1, 4]) {
      const [sweepLen, tailLen] = [seconds * RATE, RATE / 2];
      // The offset is there all the time, before the sweep arrives too.
      const ir = simulatedResponse({ sweepLen, tailLen, build, system: polynomial(offset, a2, a3),
        noise: new Float64Array(sweepLen + tailLen).fill(offset) });
      // A burst at 6 Hz twice as high as the linear peak, in the response's quiet part.
      const height = 2 * Math.max(...ir.subarray(0, 4096).map(Math.abs));
      const burstLength = RATE / 2;
      for (let i = 0; i < burstLength; i++) {
        ir[20000 + i] += height * Math.sin((Math.PI * i) / burstLength) ** 2 * Math.cos((2 * Math.PI * 6 * i) / RATE);
      }
      const options = { sweepLen, sampleRate: RATE, build, tailLen };
      const result = harmonicDistortion(ir, options);
      const why = `${build}, ${seconds} s`;
      // The offset's step where the recording starts deconvolves at 10–15 Hz just ahead of the
      // linear response, inside its window: with a 1 s sweep's 20 ms before the peak its lobe
      // reaches the fundamental up to about 100 Hz (0.21 dB at 78 Hz); a 4 s sweep's windows keep it out.
      for (const order of [2, 3]) {
        const worst = worstDeviation(result, order, expected[order], 63, 4000);
        assert.ok(worst <= (seconds === 1 ? 0.25 : 0.1), `${why}: H${order} off by ${worst} dB`);
      }
      // The known place gives the same.
      assert.deepEqual(harmonicDistortion(ir, { ...options, peakIndex: 2048 }), result, why);
    }
  }
});

test('a symmetric curve: no even orders, each left out below its floor', ONCE, () => {
  const expected = closedFormHarmonics(0, 0.05);
  for (const build of ['full', 'basic']) {
    const ir = simulatedResponse({ sweepLen: RATE, tailLen: RATE / 2, build, system: polynomial(0, 0, 0.05) });
    const result = harmonicDistortion(ir, { sweepLen: RATE, sampleRate: RATE, build, tailLen: RATE / 2 });
    assert.ok(worstDeviation(result, 3, expected[3], 63, 4000) <= 0.1, build);
    for (const { order, levelDb, floorDb } of result.harmonics.filter((h) => h.order % 2 === 0)) {
      result.freqs.forEach((f, i) => {
        if (f < 63 || f > 4000 || order * f > 0.45 * RATE) return;
        assert.ok(Number.isNaN(levelDb[i]) && Number.isFinite(floorDb[i]), `${build}: H${order} at ${f} Hz: ${levelDb[i]} dB`);
      });
    }
    // THD counts what was measured: H3 (H5 is below its floor too).
    result.freqs.forEach((f, i) => {
      if (f >= 63 && f <= 4000) assert.ok(Math.abs(dB(result.thdPercent[i] / 100) - expected[3]) < 0.1, `${build}: THD at ${f} Hz`);
    });
  }
});

// Σw² and Σ(2w − w²) of a window of extents pre and post, flat in the middle
// and half-Hann over the outer half of each side: (11/16) and (13/16) of its length.
const windowShares = ({ preSec, postSec }) => ({ kept: (11 / 16) * (preSec + postSec) * RATE,
  taken: (13 / 16) * (preSec + postSec) * RATE });

test('THD+N of a linear system with a known recording noise against its closed form', ONCE, () => {
  const [sweepLen, tailLen, sigma] = [RATE, RATE / 2, 1e-3];
  for (const build of ['full', 'basic']) {
    const ir = simulatedResponse({ sweepLen, tailLen, build, system: (x) => x, noise: gaussianNoise(sweepLen + tailLen, sigma, 21) });
    // Octave bands: over a sixth of an octave one noise realisation scatters by a dB at 100 Hz.
    const result = harmonicDistortion(ir, { sweepLen, sampleRate: RATE, build, tailLen, smoothing: 1 });
    // A noise of σ per recorded sample puts σ²/|S(f)|² into each sample of the response at f
    // (S the stimulus's spectrum, as regularised): every window holds its Σw² of it, the residual the recording's
    // length less what the windows took. THD+N² = (Σ_k P_k(k·f) + P_residual(f)) / P_1(f).
    const size = nextPowerOfTwo(2 * sweepLen);
    const power = stimulusPower(logSweep(sweepLen, build), size);
    // |S|²/(|S|² + ε)² with each build's ε (where the stimulus has energy, 1/|S|²).
    const meanPower = (2 * power.reduce((sum, p) => sum + p, 0) - power[0] - power[size / 2]) / size;
    const gain = (p) => (build === 'full' ? p / (p + 1e-6 * meanPower) ** 2 : (p > 1e-10 ? 1 / p : 0));
    const inverseAt = (f) => {
      const [lo, hi] = [f * 2 ** (-1 / 2), f * 2 ** (1 / 2)].map((x) => Math.min(size / 2, Math.round((x * size) / RATE)));
      let sum = 0;
      for (let k = lo; k <= hi; k++) sum += gain(power[k]);
      return sum / (hi - lo + 1);
    };
    const linear = windowShares({ preSec: 0.02, postSec: 0.05 });
    const harmonics = result.harmonics.map((h) => ({ order: h.order, ...windowShares(h) }));
    const residual = sweepLen + tailLen - linear.taken - harmonics.reduce((sum, h) => sum + h.taken, 0);
    let checked = 0;
    // Up to 2 kHz: above, H5's octave band reaches the sweep's fade-out (from 14.7 kHz for 1 s),
    // whose steep edge the windows smear.
    result.freqs.forEach((f, i) => {
      if (f < 100 || f > 2000) return;
      let noise = residual * inverseAt(f);
      for (const h of harmonics) noise += h.kept * inverseAt(h.order * f);
      const expectedDb = 10 * Math.log10((sigma ** 2 * noise) / 10 ** (result.fundamentalDb[i] / 10));
      const measuredDb = dB(result.thdNPercent[i] / 100);
      assert.ok(Math.abs(measuredDb - expectedDb) < 0.5, `${build}: THD+N at ${f} Hz ${measuredDb} dB, not ${expectedDb}`);
      checked += 1;
    });
    assert.ok(checked > 100);
  }
});

// --- averaging and the correction table ----------------------------------------

test('averages of several positions against closed forms', ONCE, () => {
  const freqs = Float64Array.from({ length: 61 }, (_, i) => 20 * 1000 ** (i / 60));
  const level = (db) => ({ freqs, mags: new Float64Array(freqs.length).fill(db) });
  const rows = [
    // Two levels of 0 and −6 dB: the power mean, the mean in dB, and weighted 3:1.
    { why: 'rms', responses: [level(0), level(-6)], options: { method: 'rms' }, expected: 10 * Math.log10((1 + 10 ** -0.6) / 2) },
    { why: 'db', responses: [level(0), level(-6)], options: { method: 'db' }, expected: -3 },
    { why: 'rms, weights 3 and 1', responses: [level(0), level(-6)], options: { weights: [3, 1] },
      expected: 10 * Math.log10((3 + 10 ** -0.6) / 4) },
    { why: 'a weight of 0 leaves a position out', responses: [level(-2), level(-60)], options: { method: 'db', weights: [1, 0] },
      expected: -2 },
    // The options may be left out, as declared: the power mean, equal weights.
    { why: 'no options', responses: [level(0), level(-6)], options: undefined, expected: 10 * Math.log10((1 + 10 ** -0.6) / 2) },
  ];
  for (const { why, responses, options, expected } of rows) {
    const { freqs: grid, mags } = averageResponses(responses, options);
    assert.deepEqual(grid, freqs, why);
    assert.ok(mags.every((m) => Math.abs(m - expected) < 1e-12), `${why}: ${mags[0]}, not ${expected}`);
  }
  // 'vector' over impulse responses: heights 1 and 0.5 two samples apart give
  // |H|² = (1 + 0.25 + cos(2ω)) / 4, a comb the power mean would not show.
  const [a, b] = [new Float64Array(4000), new Float64Array(4001)];
  a[100] = 1;
  b[102] = 0.5;
  const { freqs: f, mags } = averageResponses([a, b], { method: 'vector', sampleRate: RATE, smoothing: 0 });
  mags.forEach((m, i) => {
    const omega = (2 * Math.PI * f[i]) / RATE;
    const exact = 10 * Math.log10((1.25 + Math.cos(2 * omega)) / 4);
    assert.ok(Math.abs(m - exact) < 1e-3, `vector at ${f[i]} Hz: ${m}, not ${exact}`);
  });
});

test('the correction table: a known tilt and offset, the boost limit, the band edges held', ONCE, () => {
  const freqs = Float64Array.from({ length: 241 }, (_, i) => 10 * 2400 ** (i / 240));
  const tilt = (dbPerOctave) => (f) => dbPerOctave * Math.log2(f / 1000);
  const response = (curve) => ({ freqs, mags: Float64Array.from(freqs, curve) });
  // A response that follows the target up to a level is no correction at all.
  const same = correctionTable(response((f) => 4 + tilt(-3)(f)), { target: -3 });
  assert.ok(same.mags.every((m) => Math.abs(m) < 1e-12));
  // A flat response against a tilt of +1 dB per octave: the deviation −log2(f / 1 kHz), less its
  // mean over the band in log frequency (at the band's geometric centre), held outside the band.
  const [fromHz, toHz] = [50, 8000];
  const flat = correctionTable(response(() => 0), { target: 1, fromHz, toHz });
  const centre = Math.log2(Math.sqrt(fromHz * toHz) / 1000);
  flat.freqs.forEach((f, i) => {
    const g = Math.min(toHz, Math.max(fromHz, f));
    assert.ok(Math.abs(flat.mags[i] - (-Math.log2(g / 1000) + centre)) < 1e-9, `tilt at ${f} Hz: ${flat.mags[i]}`);
  });
  // A target table equal to the response, and a 20 dB notch: cut only to the boost limit.
  const notch = (f) => (Math.abs(Math.log2(f / 1000)) < 0.25 ? -20 : 0);
  const limited = correctionTable(response(notch), { target: { freqs, mags: new Float64Array(freqs.length) }, maxBoostDb: 6 });
  const mean = -20 * (0.5 / Math.log2(20000 / 20));
  limited.freqs.forEach((f, i) => {
    if (f < 20 || f > 20000) return;
    const expected = Math.max(-6, notch(f) - mean);
    assert.ok(Math.abs(limited.mags[i] - expected) < 0.2, `notch at ${f} Hz: ${limited.mags[i]}, not ${expected}`);
  });
  // The table is what generateFirLite takes, in either build.
  for (const { name, basic, addon } of builds) {
    const design = addon.generateFirLite(limited.freqs, limited.mags, RATE, 255, 'hann');
    assert.equal((basic ? design : design.fir).length, 255, name);
  }
});

test('averaging and the correction table refuse bad input with a clear error', ONCE, () => {
  const grid = Float64Array.from([100, 1000, 10000]);
  const table = { freqs: grid, mags: new Float64Array(3) };
  const rows = [
    [() => averageResponses(table, {}), TypeError, 'responses muss ein Array sein'],
    [() => averageResponses([], {}), Error, 'responses darf nicht leer sein'],
    [() => averageResponses([table], { method: 'mean' }), RangeError, 'method muss "rms", "vector" oder "db" sein'],
    [() => averageResponses([table, { freqs: grid.map((f) => 2 * f), mags: grid }], {}), Error,
      'responses[1] hat ein anderes Frequenzraster als responses[0]'],
    [() => averageResponses([table, table], { weights: [1] }), Error, 'weights muss so lang sein wie responses'],
    [() => averageResponses([table, table], { weights: [0, 0] }), Error, 'weights darf nicht nur aus Nullen bestehen'],
    [() => averageResponses([table], { weights: [-1] }), RangeError, 'weights[0] muss eine endliche Zahl >= 0 sein'],
    [() => averageResponses([new Float64Array(4)], { method: 'vector' }), TypeError, 'sampleRate muss eine endliche Zahl > 0 sein'],
    [() => averageResponses([[1, 2]], { method: 'vector', sampleRate: RATE }), TypeError, 'responses[0] muss ein Float64Array sein'],
    [() => correctionTable({ freqs: grid, mags: new Float64Array(2) }), Error, 'response: freqs und mags muessen gleich lang sein'],
    [() => correctionTable({ freqs: grid.slice().reverse(), mags: new Float64Array(3) }), Error, 'response.freqs muss aufsteigend und > 0 sein'],
    [() => correctionTable(table, { target: '3' }), TypeError, 'target muss eine Zahl (dB pro Oktave) oder ein Objekt { freqs, mags } sein'],
    [() => correctionTable(table, { target: NaN }), RangeError, 'target muss eine endliche Zahl sein'],
    [() => correctionTable(table, { fromHz: 1000, toHz: 100 }), RangeError, 'fromHz und toHz muessen 0 < fromHz < toHz erfuellen'],
    [() => correctionTable(table, { maxBoostDb: -1 }), RangeError, 'maxBoostDb muss eine endliche Zahl >= 0 sein'],
  ];
  const codes = new Map([[TypeError, 'ERR_INVALID_ARG_TYPE'], [RangeError, 'ERR_OUT_OF_RANGE'], [Error, 'ERR_INVALID_ARG_VALUE']]);
  for (const [call, type, message] of rows) {
    assert.throws(call, (error) => error.constructor === type && error.message === message && error.code === codes.get(type), message);
  }
});
