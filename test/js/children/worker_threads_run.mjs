// The module in Node worker threads: several threads of both builds at once,
// each calling every function; threads terminated while a wavelet or a
// measurement runs; the module loaded again afterwards. Prints a JSON summary.
//   node worker_threads_run.mjs deviceId
import { Worker } from 'node:worker_threads';
import assert from 'node:assert/strict';
import { builds } from '../support.mjs';

const deviceId = Number(process.argv[2]);
const summary = { threads: 0, calls: 0, terminatedDuringWavelet: 0, terminatedDuringMeasurement: 0, terminateMs: [] };

function startThread(build) {
  summary.threads++;
  const worker = new Worker(new URL('./worker_body.mjs', import.meta.url), { workerData: { addonPath: build.path } });
  let next = 0;
  const waiting = new Map();
  worker.on('message', (message) => waiting.get(message.id)?.(message));
  worker.on('error', (error) => { throw error; });
  // Resolves with the answer; onStarted fires once the call is under way.
  worker.run = (task, args, onStarted) => new Promise((resolve, reject) => {
    const id = next++;
    waiting.set(id, (message) => {
      if (message.started) return onStarted?.();
      waiting.delete(id);
      summary.calls++;
      if ('error' in message) reject(new Error(message.error)); else resolve(message.value);
    });
    worker.postMessage({ id, task, args });
  });
  return worker;
}

const signal = Array.from({ length: 3000 }, (_, i) => Math.sin(i * 0.05) * Math.exp(-i / 900));

async function everyFunction(build, worker, index) {
  const devices = await worker.run('devices');
  // Both threads see the loopback; the rest of a JACK listing may differ
  // between the two moments (the other threads' streams are clients too).
  assert.ok(devices.includes(deviceId), `the thread lists ${devices}`);
  assert.ok(build.addon.getAudioDevices().some((device) => device.id === deviceId));
  const fir = await worker.run('fir', { numTaps: 101 + 2 * index });
  const design = build.addon.generateFirLite(new Float64Array([20, 100, 1000, 10000, 20000]),
    new Float64Array([3, -2, 0, 4, -6]), 48000, 101 + 2 * index, 'hann');
  assert.deepEqual(fir, Array.from(design.fir ?? design));
  const z = await worker.run('wavelet', { samples: signal, sampleRate: 44100 + index });
  assert.deepEqual(z, Array.from((await build.addon.computeWavelet(new Float64Array(signal), 44100 + index)).z));
  const measured = await worker.run('measure', { deviceId, durationSec: 0.2 });
  assert.ok(measured.length > 0);
}

// Four threads per build at once, all calling everything.
for (const build of builds) {
  const workers = Array.from({ length: 4 }, () => startThread(build));
  await Promise.all(workers.map((worker, index) => everyFunction(build, worker, index)));
  await Promise.all(workers.map((worker) => worker.terminate()));
}

// Terminated while a long call runs: the call stops with its thread, which
// must end promptly and must not take the process with it.
async function terminateDuring(build, task, args) {
  const worker = startThread(build);
  await new Promise((started) => { worker.run(task, args, started).catch(() => {}); });
  await new Promise((resolve) => setTimeout(resolve, 200));
  const begin = performance.now();
  await worker.terminate();
  summary.terminateMs.push(Math.round(performance.now() - begin));
}

// Under the sanitizer runtime the termination rounds are left out: its
// allocator turns a use-after-free in Node's teardown of a terminated thread
// into a crash, which a 30-line node-addon-api addon with one AsyncWorker
// shows as well (docs/reliability.md); plain Node runs them.
const underSanitizer = /libasan/.test(process.env.LD_PRELOAD ?? '');
summary.terminationRounds = underSanitizer ? 0 : 2;
const longSignal = Array.from({ length: 48000 * 60 }, (_, i) => Math.sin(i * 0.01));
for (const build of builds) {
  for (let round = 0; round < summary.terminationRounds; round++) {
    // Every other round the call sends progress into the dying thread.
    const progress = round % 2 === 1;
    await terminateDuring(build, 'wavelet', { samples: longSignal, sampleRate: 48000, progress });
    summary.terminatedDuringWavelet++;
    await terminateDuring(build, 'measure', { deviceId, durationSec: 5, progress });
    summary.terminatedDuringMeasurement++;
  }
  // Loaded again afterwards, in a new thread and here.
  const again = startThread(build);
  await everyFunction(build, again, 0);
  await again.terminate();
}

process.stdout.write(`${JSON.stringify(summary)}\n`);
