// Resident size of this process over many calls of one function of one build.
//   node --expose-gc memory_run.mjs full|basic FUNCTION CALLS DEVICE_ID
// Prints { rssMiB: [...] }: one sample after warming up, then one per tenth.
import { builds } from '../js/support.mjs';

const [buildName, fn, callsText, deviceText] = process.argv.slice(2);
const { addon } = builds.find((build) => build.name === buildName);
const calls = Number(callsText);
const deviceId = Number(deviceText);

const signal = Float64Array.from({ length: 4800 }, (_, i) => Math.sin(i * 0.3) * Math.exp(-i / 2000));
const freqs = new Float64Array([20, 60, 200, 1000, 5000, 20000]);
const mags = new Float64Array([4, -3, 1, 0, -2, 6]);
const ONE_CALL = {
  getAudioDevices: () => addon.getAudioDevices(),
  generateFirLite: (i) => addon.generateFirLite(freqs, mags, 48000, 1001 + (i % 3) * 2, 'hann'),
  computeWavelet: () => addon.computeWavelet(signal, 48000),
  // Short real measurements, with the reference channel and (full build) a FIR.
  // A sweep needs 0.03 s to come back on the loopback, whose stream reports
  // 3072 frames of latency: a shorter one is refused as too short.
  startSweep: (i) => addon.startSweep(deviceId, deviceId, i % 6 === 0 ? 0.03 : 0.01, i % 6, 1, true,
    new Float64Array([0.5, 1, 0.5])),
  // Rejected calls: the error paths must not keep memory either.
  rejected: (i) => addon.startSweep(7, 7, 0.01, i % 6, 1, true).catch(() => {}),
  thrown: (i) => { try { addon.generateFirLite(freqs, mags, -1, 11, 'x'); } catch { /* documented */ } ; try { addon.computeWavelet(i); } catch { /* documented */ } },
};

const rss = () => {
  globalThis.gc();
  return Math.round((process.memoryUsage.rss() / 2 ** 20) * 10) / 10;
};

const run = async (count, offset) => {
  for (let i = 0; i < count; i++) await ONE_CALL[fn](offset + i);
};

await run(Math.ceil(calls / 10), 0);
const rssMiB = [rss()];
for (let tenth = 0; tenth < 10; tenth++) {
  await run(calls / 10, tenth * calls / 10);
  rssMiB.push(rss());
}
process.stdout.write(`${JSON.stringify({ build: buildName, fn, calls, rssMiB })}\n`);
