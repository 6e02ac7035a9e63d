// Body of a worker thread: loads one build of the module and runs the tasks
// the parent posts, answering each with its result (or its error).
import { createRequire } from 'node:module';
import { parentPort, workerData } from 'node:worker_threads';

const addon = createRequire(import.meta.url)(workerData.addonPath);

const TASKS = {
  devices: () => addon.getAudioDevices().map((device) => device.id),
  fir: ({ numTaps }) => {
    const freqs = new Float64Array([20, 100, 1000, 10000, 20000]);
    const mags = new Float64Array([3, -2, 0, 4, -6]);
    const design = addon.generateFirLite(freqs, mags, 48000, numTaps, 'hann');
    return Array.from(design.fir ?? design);
  },
  // With `progress`, the call reports progress into this thread all along.
  wavelet: async ({ samples, sampleRate, progress }) => {
    const options = progress ? { onProgress: () => {} } : undefined;
    const map = await addon.computeWavelet(new Float64Array(samples), sampleRate, options);
    return Array.from(map.z);
  },
  measure: async ({ deviceId, durationSec, progress }) => {
    const options = progress ? { onProgress: () => {} } : undefined;
    const result = await addon.startSweep(deviceId, deviceId, durationSec, 0, 1, false, undefined, options);
    return { length: result.mic.length, peakIndex: result.mic.reduce((best, v, i, a) => (Math.abs(v) > Math.abs(a[best]) ? i : best), 0) };
  },
};

parentPort.on('message', async ({ id, task, args }) => {
  // "started" lets the parent terminate this thread while the call runs.
  parentPort.postMessage({ id, started: true });
  try {
    parentPort.postMessage({ id, value: await TASKS[task](args) });
  } catch (error) {
    parentPort.postMessage({ id, error: error.message });
  }
});
