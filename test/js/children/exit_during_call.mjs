// Starts a long call of one build, then ends its environment while the call
// runs, in the way the second argument names. Prints, as its last line, the
// wall-clock time (ms since the epoch) at which the end was asked for, so the
// parent can time how long the process (or the worker) took to go.
//   node exit_during_call.mjs ADDON CASE DEVICE
import { createRequire } from 'node:module';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const startCall = (addon, kind, device) => {
  switch (kind) {
    case 'long sweep': return addon.startSweep(device, device, 12, 0, 1, true);
    case 'a million repetitions': return addon.startSweep(device, device, 0.05, 2, 1e6, false);
    // At ten times the usual rate every row is ten times as wide: tens of CPU-seconds.
    case 'long wavelet': return addon.computeWavelet(new Float64Array(48000 * 60).fill(0.5), 480000);
    default: throw new Error(`unknown call ${kind}`);
  }
};

if (!isMainThread) {
  const addon = createRequire(import.meta.url)(workerData.addonPath);
  startCall(addon, workerData.call, workerData.device).catch(() => {});
  parentPort.postMessage('started');
} else {
  const [addonPath, how, deviceText] = process.argv.slice(2);
  const device = Number(deviceText);
  const [ending, call] = how.split(': ');
  const announce = () => process.stdout.write(`${Date.now()}\n`);
  if (ending === 'worker.terminate()') {
    const worker = new Worker(new URL(import.meta.url), { workerData: { addonPath, call, device } });
    worker.once('message', () => setTimeout(async () => {
      const begin = Date.now();
      await worker.terminate();
      // The worker's end, not the process's, is what is timed here.
      process.stdout.write(`terminated after ${Date.now() - begin} ms\n${Date.now()}\n`);
      process.exit(0);
    }, 1500));
  } else {
    const addon = createRequire(import.meta.url)(addonPath);
    startCall(addon, call, device).catch(() => {});
    process.on('SIGTERM', () => {
      announce();
      process.exit(0);
    });
    setTimeout(() => {
      if (ending === 'process.exit()') {
        announce();
        process.exit(0);
      } else if (ending === 'uncaught exception') {
        announce();
        throw new Error('uncaught on purpose');
      } else if (ending === 'SIGTERM handler') {
        process.kill(process.pid, 'SIGTERM');
      }
    }, 1500);
  }
}
