// The argument conventions every function shares, seen from JavaScript.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';

const isError = (kind, message) => (error) =>
  error.constructor === kind && (message === undefined || message.test(error.message));

for (const { name, addon } of builds) {
  test(`${name}: a missing or wrongly typed argument throws the first failed read`, async (t) => {
    const cases = [
      // [why, call, error class, message]
      ['no arguments, first read a number', () => addon.startSweep(), TypeError, /number/],
      ['sixth (boolean) missing', () => addon.startSweep(129, 129, 1, 0, 1), TypeError, /boolean/],
      ['first bad wins over a later missing one', () => addon.startSweep('x', 129), TypeError, /number/],
      ['sample array missing: an Error, not a TypeError', () => addon.computeWavelet(), Error, undefined],
      ['sample array of another element type', () => addon.computeWavelet(new Float32Array(4), 48000),
        TypeError, /Float64Array/],
      ['number after a good sample array', () => addon.computeWavelet(new Float64Array(4), '48000'),
        TypeError, /number/],
      ['sample array read first, before a bad number', () => addon.computeWavelet([1, 2], 'x'),
        Error, /./],
    ];
    for (const [why, call, kind, message] of cases) {
      await t.test(why, () => assert.throws(call, isError(kind, message)));
    }
  });

  test(`${name}: returned sample arrays are Float64Arrays over their own buffer`, async () => {
    const samples = new Float64Array(480).map((_, i) => Math.sin(i / 5));
    const result = await addon.computeWavelet(samples, 48000);
    for (const value of Object.values(result)) {
      if (!ArrayBuffer.isView(value)) continue;
      assert.ok(value instanceof Float64Array);
      assert.equal(value.byteOffset, 0);
      assert.equal(value.buffer.byteLength, value.length * 8);
    }
    samples.fill(0); // the call copied its input
    const again = await addon.computeWavelet(new Float64Array(480).map((_, i) => Math.sin(i / 5)), 48000);
    assert.deepEqual(again, result);
  });
}
