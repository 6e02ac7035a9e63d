import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startJack, stopJack, LOOPBACK_ID } from './support.mjs';
import { runChild, lastJsonLine } from './children/run_child.mjs';

// In a child process, so a thread that takes the process down is reported
// as such. Both builds; the loopback serves the measurements.
test('worker threads: several at once, terminated mid-call, loaded again', async (t) => {
  startJack();
  t.after(stopJack);
  const summary = lastJsonLine(await runChild('worker_threads_run.mjs', [String(LOOPBACK_ID)], { timeoutMs: 300000 }));
  t.diagnostic(JSON.stringify(summary));
  assert.equal(summary.terminatedDuringWavelet, 2 * summary.terminationRounds);
  assert.equal(summary.terminatedDuringMeasurement, 2 * summary.terminationRounds);
  if (!process.env.LD_PRELOAD?.includes('libasan')) assert.equal(summary.terminationRounds, 2);
  // The calls stop with their thread: terminate() returns within a second.
  for (const ms of summary.terminateMs) assert.ok(ms < 1000, `terminate() took ${ms} ms`);
});
