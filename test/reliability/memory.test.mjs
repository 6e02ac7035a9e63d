import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { builds, startJack, stopJack, LOOPBACK_ID } from '../js/support.mjs';

const CALLS = 1000;
// Allowance for the allocator's and V8's own fluctuation; a leak of even one
// 4800-sample copy per call would grow the process by 37 MiB.
const ALLOWED_GROWTH_MIB = 8;
// 1000 short measurements take about 5 minutes on the loopback.
const TIMEOUT_MS = 15 * 60000;

function measure(build, fn) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', fileURLToPath(new URL('./memory_run.mjs', import.meta.url)),
      build, fn, String(CALLS), String(LOOPBACK_ID)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
    // A call that never settles must fail the run, not stall it.
    const timer = setTimeout(() => child.kill('SIGKILL'), TIMEOUT_MS);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (code === 0) resolve(JSON.parse(stdout));
      else reject(new Error(`${build} ${fn}: ${signal === 'SIGKILL' ? `no end after ${TIMEOUT_MS} ms` : signal ?? code}\n${stderr}`));
    });
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test(`resident size stays flat over ${CALLS} calls of each function, both builds`, async (t) => {
  startJack();
  t.after(stopJack);
  // One process per function and build. Calls that use the audio server run
  // one at a time: with several clients coming and going at once, JACK's
  // client library was seen to deadlock in jack_client_close() while RtAudio
  // probed (docs/reliability.md); the rest run beside them.
  const names = builds.map(({ name }) => name);
  const runs = (await Promise.all([
    ...names.flatMap((name) => ['generateFirLite', 'computeWavelet', 'thrown'].map((fn) => measure(name, fn))),
    (async () => {
      const inOrder = [];
      for (const fn of ['startSweep', 'getAudioDevices', 'rejected']) {
        for (const name of names) inOrder.push(await measure(name, fn));
      }
      return inOrder;
    })(),
  ])).flat();
  const growths = runs.map(({ build, fn, rssMiB }) => {
    const growth = median(rssMiB.slice(-3)) - median(rssMiB.slice(1, 4));
    t.diagnostic(`${build} ${fn}: RSS ${rssMiB.join(' ')} MiB; growth ${growth.toFixed(1)} MiB`);
    return { build, fn, growth };
  });
  for (const { build, fn, growth } of growths) {
    assert.ok(growth <= ALLOWED_GROWTH_MIB, `${build} ${fn} grew by ${growth} MiB over ${CALLS} calls`);
  }
});
