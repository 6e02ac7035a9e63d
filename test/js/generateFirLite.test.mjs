import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';

const KEYS = ['fir', 'iirBass', 'sampleRate', 'numTaps', 'crossoverFreq', 'hybridMode'];
const empty = () => new Float64Array(0);
const constant = (levelDb) => [new Float64Array([10, 1000, 30000]), new Float64Array([levelDb, levelDb, levelDb])];

// The full build returns an object, the basic build the bare taps.
const tapsOf = (result, basic) => (basic ? result : result.fir);

// Zero-phase response in dB of a symmetric filter at frequency f.
function responseDb(taps, f, sampleRate) {
  const centre = (taps.length - 1) / 2;
  let sum = 0;
  for (let l = 0; l < taps.length; l++) sum += taps[l] * Math.cos((2 * Math.PI * f * (l - centre)) / sampleRate);
  return 20 * Math.log10(Math.abs(sum));
}

const argmax = (taps) => taps.reduce((best, v, i) => (v > taps[best] ? i : best), 0);

function throwsWith(fn, errorClass, message) {
  assert.throws(fn, (error) => {
    assert.equal(error.constructor, errorClass);
    if (message !== undefined) assert.equal(error.message, message);
    return true;
  });
}

for (const { name, basic, addon } of builds) {
  const design = addon.generateFirLite;

  test(`${name}: result layout`, () => {
    const result = design(empty(), empty(), 48000, 11, 'hann');
    const taps = tapsOf(result, basic);
    assert.ok(taps instanceof Float64Array);
    assert.equal(taps.length, 11);
    assert.equal(taps.buffer.byteLength, 88);
    assert.equal(taps.byteOffset, 0);
    if (basic) return;
    assert.deepEqual(Object.keys(result), KEYS);
    assert.ok(result.iirBass instanceof Float64Array);
    assert.equal(result.iirBass.length, 10);
    assert.equal(result.sampleRate, 48000);
    assert.equal(result.numTaps, 11);
    assert.equal(result.crossoverFreq, 150);
    assert.equal(result.hybridMode, true);
  });

  test(`${name}: tap counts and time zero`, () => {
    // [requested, full build's designed count, basic build's count]
    const cases = [
      [0, 3, 0], [1, 3, 1], [2, 3, 2], [3, 3, 3], [4, 5, 4], [-5, 3, 0], [1024, 1025, 1024], [1025, 1025, 1025],
      // The int32 conversion: NaN reads as 0, 2^32 + 6 as 6.
      [NaN, 3, 0], [2 ** 32 + 6, 7, 6],
    ];
    for (const [requested, full, bare] of cases) {
      const result = design(empty(), empty(), 48000, requested, '');
      const taps = tapsOf(result, basic);
      assert.equal(taps.length, basic ? bare : full, `${requested}`);
      if (!basic) assert.equal(result.numTaps, full);
      // Time zero: the centre tap, or tap floor(T/2) in the basic build.
      if (taps.length >= 2) assert.equal(argmax(taps), Math.floor(taps.length / 2), `${requested}`);
    }
    if (basic) assert.deepEqual([...design(empty(), empty(), 48000, 1, 'hann')], [0]);
  });

  test(`${name}: flat target closed form`, () => {
    // No table: every bin 1 but DC and Nyquist, N = 65536.
    const taps = tapsOf(design(empty(), empty(), 48000, 9, ''), basic);
    const n = 65536;
    const expected = [-2 / n, 0, -2 / n, 0, (n - 2) / n, 0, -2 / n, 0, -2 / n];
    for (let l = 0; l < 9; l++) assert.ok(Math.abs(taps[l] - expected[l]) < 1e-15, `${l}: ${taps[l]}`);
  });

  test(`${name}: response to constant tables`, () => {
    // [level dB, [frequency, full build's response dB, basic build's]]: the
    // full build corrects from the 150 Hz crossover and boosts up to 9 dB; the
    // basic build corrects from 20 Hz and shifts the curve to peak at 0 dB.
    const cases = [
      [6, [[60, 0, -6], [1000, -6, -6], [23000, 0, 0]]],
      [-20, [[1000, 9, 0], [22000, 0, -9]]],
    ];
    for (const [levelDb, points] of cases) {
      const [freqs, mags] = constant(levelDb);
      const taps = tapsOf(design(freqs, mags, 48000, 8191, 'hann'), basic);
      for (const [f, full, bare] of points) {
        const db = responseDb(taps, f, 48000);
        assert.ok(Math.abs(db - (basic ? bare : full)) < 0.05, `${levelDb} dB at ${f} Hz: ${db}`);
      }
    }
  });

  test(`${name}: boost limit and hybrid mode arguments`, () => {
    const [freqs, mags] = constant(-20);
    const at1k = (...extra) => responseDb(tapsOf(design(freqs, mags, 48000, 8191, 'hann', ...extra), basic), 1000, 48000);
    const at60 = (...extra) => responseDb(tapsOf(design(freqs, mags, 48000, 8191, 'hann', ...extra), basic), 60, 48000);
    if (basic) {
      // No hybrid mode and no boost limit argument: both are ignored.
      assert.ok(Math.abs(at1k(150, true, 3)) < 0.05);
      assert.ok(Math.abs(at60(150, true, 3)) < 0.05);
      return;
    }
    assert.ok(Math.abs(at1k(150, true, 3) - 3) < 0.05);
    assert.ok(Math.abs(at1k(150, true, -2) - -2) < 0.05);
    assert.ok(Math.abs(at60(150, true)) < 0.05);
    assert.ok(Math.abs(at60(150, false) - 9) < 0.05);
    const off = design(freqs, mags, 48000, 11, 'hann', 150, false);
    assert.equal(off.hybridMode, false);
    assert.equal(off.iirBass.length, 0);
  });

  test(`${name}: optional arguments of another type are ignored`, () => {
    const [freqs, mags] = constant(-20);
    const reference = design(freqs, mags, 48000, 101, 'hann');
    const wrongTypes = [
      [undefined, undefined, undefined],
      ['300', 1, '3'],
      [null, 'false', true],
      [{}, [], 3n],
    ];
    for (const extra of wrongTypes) {
      assert.deepEqual(design(freqs, mags, 48000, 101, 'hann', ...extra), reference);
    }
    // In the basic build even a valid crossover takes no part in the taps.
    if (basic) assert.deepEqual(design(freqs, mags, 48000, 101, 'hann', 1000), reference);
  });

  test(`${name}: crossover limits of the bass section`, () => {
    if (basic) return;  // the basic build has no bass section
    const bassAt = (crossover) => design(empty(), empty(), 48000, 3, '', crossover).iirBass;
    const low = design(empty(), empty(), 48000, 3, '', 0.5);
    assert.equal(low.crossoverFreq, 0.5);
    assert.deepEqual(low.iirBass, bassAt(1));
    const high = design(empty(), empty(), 48000, 3, '', 30000);
    assert.equal(high.crossoverFreq, 30000);
    assert.deepEqual(high.iirBass, bassAt(0.49 * 48000));
    // Each section: unit gain at DC, -3 dB (Q = 0.7071) at the crossover.
    const [b0, b1, b2, a1, a2] = bassAt(150);
    assert.ok(Math.abs((b0 + b1 + b2) / (1 + a1 + a2) - 1) < 1e-12);
  });

  test(`${name}: windows by exact name`, () => {
    // The first tap is -2/N unwindowed; a window weighs it by its edge value.
    const first = (window) => tapsOf(design(empty(), empty(), 48000, 13, window), basic)[0];
    const plain = first('');
    const weights = { hann: 0, hamming: 0.08, blackman: basic ? 1 : 0, Hann: 1, HAMMING: 1, 'hann ': 1, rectangular: 1 };
    for (const [window, weight] of Object.entries(weights)) {
      assert.ok(Math.abs(first(window) - weight * plain) < 1e-16, `${window}`);
    }
  });

  test(`${name}: checks and their messages`, () => {
    const freqs = new Float64Array([10, 1000, 30000]);
    const mags = new Float64Array([4, -3, 2]);
    const short = mags.subarray(0, 2);
    // The basic build checks nothing: no positive rate leaves every bin outside
    // the corrected band (the flat design), and tables of different lengths
    // use the points both have.
    const flat = ['flat', [empty(), empty(), 48000, 11, 'hann']];
    const commonPoints = ['the common points', [freqs.subarray(0, 2), short, 48000, 11, 'hann']];
    // [arguments, full build's message, basic build's message, or for a result
    // what it equals]
    const cases = [
      [[freqs, mags, 0, 11, 'hann'], 'sampleRate muss > 0 sein', flat],
      [[freqs, short, -1, 11, 'hann'], 'sampleRate muss > 0 sein', flat],
      [[freqs, short, 48000, 11, 'hann'], 'freqs und mags muessen gleich lang sein', commonPoints],
      [[empty(), mags, 48000, 11, 'hann'], 'freqs und mags muessen gleich lang sein', flat],
      [[freqs, short, 48000, 2 ** 29, 'hann'], 'freqs und mags muessen gleich lang sein', 'numTaps muss <= 8388608 sein'],
      [[freqs, mags, 48000, 2 ** 29, 'hann'], 'nextPowerOf2: overflow', 'numTaps muss <= 8388608 sein'],
      [[freqs, mags, 48000, 2 ** 31 - 1, 'hann'], 'nextPowerOf2: overflow', 'numTaps muss <= 8388608 sein'],
      [[freqs, mags, 48000, 2 ** 29 - 1, 'hann'], 'numTaps muss <= 4194303 sein', 'numTaps muss <= 8388608 sein'],
      [[freqs, mags, 48000, 4194304, 'hann'], 'numTaps muss <= 4194303 sein', undefined],
    ];
    for (const [args, full, bare] of cases) {
      const message = basic ? bare : full;
      if (message === undefined) continue; // a valid but long design in this build
      if (Array.isArray(message)) {
        const [what, same] = message;
        assert.deepEqual(design(...args), design(...same), `${args.slice(2)}: ${what}`);
      } else {
        throwsWith(() => design(...args), Error, message);
      }
    }
  });

  test(`${name}: unreadable arguments throw the first read's error`, () => {
    const f = empty();
    const cases = [
      [[], Error],
      [[f], Error],
      [[f, f], TypeError],
      [[f, f, 48000], TypeError],
      [[f, f, 48000, 11], TypeError],
      [[f, f, '48000', 11, 'hann'], TypeError],
      [[f, f, 48000, 11, 7], TypeError],
      [[[1, 2], f, 48000, 11, 'hann'], Error],
      [[f, 'x', 'y', 11, 'hann'], Error], // mags is read before sampleRate
      [[f, f, 0, 'x', 'hann'], TypeError], // a read error, not the check
    ];
    for (const [args, errorClass] of cases) throwsWith(() => design(...args), errorClass);
    throwsWith(() => design(new Float32Array(3), new Float64Array(3), 48000, 11, 'hann'), TypeError, 'freqs muss ein Float64Array sein');
  });

  test(`${name}: inputs are copied, results are new`, () => {
    const [freqs, mags] = constant(6);
    const before = [[...freqs], [...mags]];
    const first = tapsOf(design(freqs, mags, 48000, 31, 'hann'), basic);
    assert.deepEqual([[...freqs], [...mags]], before);
    first.fill(7);
    const second = tapsOf(design(freqs, mags, 48000, 31, 'hann'), basic);
    assert.notEqual(second[15], 7);
  });
}
