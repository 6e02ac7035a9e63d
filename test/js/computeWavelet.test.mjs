import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds, noise } from './support.mjs';

const KEYS = ['z', 'times', 'freqs', 'numFreqs', 'numTimes'];

function tone(length, frequency, sampleRate) {
  const x = new Float64Array(length);
  for (let i = 0; i < length; i++) x[i] = Math.sin((2 * Math.PI * frequency * i) / sampleRate);
  return x;
}

function assertFreshFloat64(array, length, what) {
  assert.ok(array instanceof Float64Array, what);
  assert.equal(array.length, length, what);
  assert.equal(array.byteOffset, 0, what);
  assert.equal(array.buffer.byteLength, 8 * length, what);
}

function assertGrid(freqs, top) {
  for (let i = 0; i < 80; i++) {
    const expected = 40 * (top / 40) ** (i / 79);
    assert.ok(Math.abs(freqs[i] - expected) <= 1e-9 * expected, `freqs[${i}] = ${freqs[i]}, not ${expected}`);
  }
}

for (const { name, basic, addon } of builds) {
  const computeWavelet = addon.computeWavelet;

  test(`${name}: keys in order, shapes and frame counts`, async () => {
    // [length, frames in the full build, frames in the basic build]
    const cases = [[0, 1, 0], [14, 1, 0], [15, 1, 1], [29, 1, 1], [30, 2, 2], [45, 3, 3], [1000, 66, 66]];
    for (const [length, full, reduced] of cases) {
      const frames = basic ? reduced : full;
      const result = await computeWavelet(noise(length, length + 1), 48000);
      assert.deepEqual(Object.keys(result), KEYS);
      assertFreshFloat64(result.z, 80 * frames, `z of ${length}`);
      assertFreshFloat64(result.times, frames, `times of ${length}`);
      assertFreshFloat64(result.freqs, 80, `freqs of ${length}`);
      assert.notEqual(result.z.buffer, result.times.buffer);
      assert.equal(result.numFreqs, 80);
      assert.equal(result.numTimes, frames);
      result.times.forEach((t, j) => assert.equal(t, (15 * j) / 48000));
      assertGrid(result.freqs, 20000);
      assert.ok(Math.max(...result.z) === 0 || frames === 0, `the map's peak is 0 dB`);
    }
    const empty = await computeWavelet(new Float64Array(0), 48000);
    assert.deepEqual(empty.z, new Float64Array(basic ? 0 : 80));
    assert.deepEqual(empty.times, new Float64Array(basic ? 0 : 1));
  });

  test(`${name}: frequency grid follows the sample rate only in the full build`, async () => {
    for (const sampleRate of [48000, 44100, 8000]) {
      const { freqs } = await computeWavelet(noise(30, 7), sampleRate);
      assertGrid(freqs, basic ? 20000 : Math.min(0.45 * sampleRate, 20000));
    }
  });

  test(`${name}: a pure tone's ridge lies at its frequency`, async () => {
    for (const [frequency, sampleRate] of [[1000, 48000], [5000, 44100], [440, 48000]]) {
      const { z, freqs, numTimes } = await computeWavelet(tone(sampleRate, frequency, sampleRate), sampleRate);
      // The rows are not normalised: a row's gain grows with its width, 1 / f,
      // so a tone at f0 peaks where -ln f - 18 (1 - f0 / f)^2 does, 2.6 % below
      // f0, on one of the two rows around it (these tones leave a clear winner).
      const score = (f) => -Math.log(f) - 18 * (1 - frequency / f) ** 2;
      const expected = freqs.reduce((best, f, i) => (score(f) > score(freqs[best]) ? i : best), 0);
      assert.ok(Math.abs(Math.log(freqs[expected] / frequency)) < Math.log(500) / 79);
      for (let j = Math.floor(numTimes / 4); j < (3 * numTimes) / 4; j += 37) {
        let ridge = 0;
        for (let i = 1; i < 80; i++) if (z[i * numTimes + j] > z[ridge * numTimes + j]) ridge = i;
        assert.equal(ridge, expected, `${frequency} Hz at ${sampleRate} Hz, frame ${j}`);
        assert.ok(z[ridge * numTimes + j] > -0.1, `the ridge is near 0 dB: ${z[ridge * numTimes + j]}`);
      }
    }
  });

  test(`${name}: sample rates the analysis cannot serve are rejected in German`, async () => {
    const cases = [
      [0, 'sampleRate muss > 0 sein'],
      [-48000, 'sampleRate muss > 0 sein'],
      [NaN, 'sampleRate muss > 0 sein'],
      [-Infinity, 'sampleRate muss > 0 sein'],
      [Infinity, 'sampleRate ist zu gross'],
      [1e11, 'sampleRate ist zu gross'],
    ];
    for (const [sampleRate, message] of cases) {
      const promise = computeWavelet(noise(100, 3), sampleRate);
      assert.ok(promise instanceof Promise, `${sampleRate} gives a promise`);
      await assert.rejects(promise, (error) => {
        assert.equal(error.constructor, Error);
        assert.equal(error.message, message);
        return true;
      });
    }
  });

  test(`${name}: unreadable arguments throw and give no promise`, () => {
    const x = noise(100, 4);
    const cases = [
      [[], Error, 'samples missing: read as a typed array'],
      [[x], TypeError, 'sampleRate missing: read as a number'],
      [[x, '48000'], TypeError, 'sampleRate not a number'],
      [[[1, 2, 3], 48000], Error, 'a plain array is no typed array'],
      [[new Float32Array(100), 48000], TypeError, 'another element type is refused before reading'],
      [[new Float32Array(100), 'x'], TypeError, 'the first failed read wins'],
      [[null, 48000], Error, 'null samples'],
    ];
    for (const [args, type, why] of cases) {
      assert.throws(() => computeWavelet(...args), (error) => {
        assert.equal(error.constructor, type, why);
        return true;
      }, why);
    }
    assert.throws(() => computeWavelet(new Float32Array(3), 48000), {
      message: 'samples muss ein Float64Array sein',
    });
  });

  test(`${name}: the samples are copied before the call returns`, async () => {
    const x = noise(3000, 5);
    const expected = await computeWavelet(x.slice(), 48000);
    const promise = computeWavelet(x, 48000);
    x.fill(0);
    assert.deepEqual((await promise).z, expected.z);
    // A view into a larger buffer reads its own elements only.
    const wide = noise(3300, 6);
    wide.set(noise(3000, 5), 150);
    assert.deepEqual((await computeWavelet(wide.subarray(150, 3150), 48000)).z, expected.z);
  });

  test(`${name}: 64 calls in flight give what 64 calls one after another give`, async () => {
    // Long enough for each map to spread over threads.
    const signals = Array.from({ length: 64 }, (_, i) => noise(4800 + 15 * i, 100 + i));
    const sequential = [];
    for (const x of signals) sequential.push(await computeWavelet(x, 48000));
    const concurrent = await Promise.all(signals.map((x) => computeWavelet(x, 48000)));
    concurrent.forEach((result, i) => {
      assert.deepEqual(result.z, sequential[i].z, `call ${i}`);
      assert.deepEqual(result.times, sequential[i].times, `call ${i}`);
    });
  });
}
