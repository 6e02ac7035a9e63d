import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';

const EXPORTS = ['getAudioDevices', 'startSweep', 'computeWavelet', 'generateFirLite'];

for (const { name, addon } of builds) {
  test(`${name}: exports exactly the four functions, unnamed, in order`, () => {
    assert.deepEqual(Object.keys(addon), EXPORTS);
    for (const key of EXPORTS) {
      assert.equal(typeof addon[key], 'function');
      assert.equal(addon[key].name, '');
    }
  });
}
