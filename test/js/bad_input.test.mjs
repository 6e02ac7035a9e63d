import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startJack, stopJack } from './support.mjs';
import { runChild, lastJsonLine } from './children/run_child.mjs';

// Fixed seed: a failure names its call and repeats on every run.
const SEED = '20261222';
const RANDOM_CALLS = process.env.SORVANTI_BAD_INPUT_CALLS ?? '3000';

test('every kind of JavaScript value in every argument position of both builds', async (t) => {
  startJack();
  t.after(stopJack);
  const run = await runChild('bad_input_run.mjs', [RANDOM_CALLS, SEED], { timeoutMs: 30 * 60000 });
  const summary = lastJsonLine(run);
  t.diagnostic(`${summary.calls} calls (${summary.sweepCalls} in the sweep over kinds and positions, ` +
    `${summary.randomCalls} random, ${summary.loopbackMeasurements} of them measured on the loopback); ` +
    `slowest ${summary.slowest.ms} ms (${summary.slowest.build} ${summary.slowest.fn}, ${summary.slowest.label})`);
  t.diagnostic(JSON.stringify(summary.outcomes));
  assert.deepEqual(summary.findings.slice(0, 20), [], `${summary.findings.length} calls ended otherwise than documented`);
});
