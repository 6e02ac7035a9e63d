import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';
import { makeRng } from './children/hostile_values.mjs';

// 64 different signals and rates, so a result delivered to the wrong call
// shows up as a mismatch.
function calls(seed) {
  const rng = makeRng(seed);
  return Array.from({ length: 64 }, (_, index) => {
    const samples = new Float64Array(500 + rng.int(4000));
    for (let i = 0; i < samples.length; i++) samples[i] = (rng() * 2 - 1) * Math.exp(-i / (200 + 40 * index));
    return { samples, sampleRate: 8000 + 1000 * index };
  });
}

for (const { name, addon } of builds) {
  test(`${name}: 64 concurrent wavelet maps equal the same calls made one after another`, async () => {
    const work = calls(64);
    const sequential = [];
    for (const { samples, sampleRate } of work) sequential.push(await addon.computeWavelet(samples, sampleRate));
    const concurrent = await Promise.all(work.map(({ samples, sampleRate }) => addon.computeWavelet(samples, sampleRate)));
    for (let i = 0; i < work.length; i++) {
      assert.deepEqual(concurrent[i], sequential[i], `call ${i}`);
    }
  });
}
