import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds, startJack, stopJack, LOOPBACK_ID } from '../js/support.mjs';

const RUNS = 50;
const LOOPBACK_DELAY = 2048;

function peakIndex(samples) {
  let best = 0;
  for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i]) > Math.abs(samples[best])) best = i;
  return best;
}

test(`${RUNS} measurements in a row on the loopback`, { timeout: 10 * 60000 }, async (t) => {
  startJack();
  t.after(stopJack);
  for (const { name, addon, basic } of builds) {
    await t.test(`${name}: every one resolves with the loopback's impulse response`, async () => {
      const begin = performance.now();
      for (let run = 0; run < RUNS; run++) {
        const result = await addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, true);
        assert.deepEqual(Object.keys(result), basic ? ['mic', 'ref']
          : ['mic', 'ref', 'firDelay', 'preRoll', 'postRoll', 'sweepLen', 'sampleRate', 'warned'], `run ${run}`);
        assert.equal(result.mic.length, 32768, `run ${run}`);
        assert.equal(peakIndex(result.mic), LOOPBACK_DELAY, `run ${run}: mic`);
        assert.equal(peakIndex(result.ref), LOOPBACK_DELAY, `run ${run}: ref`);
      }
      t.diagnostic(`${name}: ${RUNS} measurements in ${((performance.now() - begin) / 1000).toFixed(1)} s`);
    });
  }
});
