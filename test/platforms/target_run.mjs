// Run by Node.js of any platform with the same arguments, so that the results
// can be compared with this machine's linux-x64 build:
//   node target_run.mjs OUT_DIR compute FULL_ADDON BASIC_ADDON
//       FIR designs and wavelet maps of both builds
//   node target_run.mjs OUT_DIR measure BUILD ADDON
//       on the loopback server: the basic build first measures its white noise
//       (the first draws of that module's sequence), then either build a sweep
// Writes OUT_DIR/<task>-<build>.json (keys, listings, measurement metadata)
// and one OUT_DIR/<name>.f64 file of raw doubles per result array. A process
// measures with one build only: under Wine, measurements that alternate
// between the two builds' modules in one process now and then lose a period.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const [outDir, task, ...rest] = process.argv.slice(2);
const results = { keys: {}, arrays: [] };

function save(name, array) {
  fs.writeFileSync(path.join(outDir, `${name}.f64`), new Uint8Array(array.buffer, array.byteOffset, array.byteLength));
  results.arrays.push(name);
}

// A level table from 20 Hz to 20 kHz with peaks and dips, log-spaced.
const points = 200;
const freqs = Float64Array.from({ length: points }, (_, i) => 20 * 1000 ** (i / (points - 1)));
const mags = freqs.map((f) => 6 * Math.sin(3 * Math.log(f)) - 4 * Math.exp(-((Math.log2(f / 60)) ** 2)));

// Half a second of noise decaying by 60 dB, as a room's response would, with
// a click at its start: content in every band and frame.
let state = 12345;
const signal = Float64Array.from({ length: 24000 }, (_, i) => {
  state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
  return (i === 480 ? 1 : 0) + 0.3 * (state / 2 ** 31 - 1) * 10 ** (-3 * i / 24000);
});

const FIR_CASES = {
  full: [
    ['hann-8191', [freqs, mags, 48000, 8191, 'hann']],
    ['hybrid-4095', [freqs, mags, 48000, 4095, 'hamming', 150, true, 6]],
    ['blackman-1001', [freqs, mags, 44100, 1001, 'blackman', 200, false, 12]],
  ],
  basic: [
    ['hann-8191', [freqs, mags, 48000, 8191, 'hann']],
    ['hamming-1024', [freqs, mags, 48000, 1024, 'hamming']],
  ],
};

async function compute(fullPath, basicPath) {
  for (const [name, file] of [['full', fullPath], ['basic', basicPath]]) {
    const addon = require(file);
    results.keys[name] = Object.keys(addon);
    for (const [label, args] of FIR_CASES[name]) {
      const design = addon.generateFirLite(...args);
      const fir = design instanceof Float64Array ? design : design.fir;
      save(`${name}-fir-${label}`, fir);
      if (!(design instanceof Float64Array)) {
        for (const [key, value] of Object.entries(design)) {
          if (key !== 'fir' && value instanceof Float64Array) save(`${name}-fir-${label}-${key}`, value);
        }
      }
    }
    const map = await addon.computeWavelet(signal, 48000);
    save(`${name}-wavelet-z`, map.z);
    save(`${name}-wavelet-freqs`, map.freqs);
  }
}

async function measure(name, file) {
  const addon = require(file);
  const devices = addon.getAudioDevices();
  results.devices = devices.map((device) => ({ ...device, nameRaw: device.nameRaw.toString('latin1') }));
  const output = devices.find((device) => device.outputChannels > 0);
  const input = devices.find((device) => device.inputChannels > 0);
  if (name === 'basic') save('basic-noise-mic', (await addon.startSweep(output.id, input.id, 1.0, 2, 1, false)).mic);
  // The full build's last report counts the dropouts, which would spoil the comparison.
  let report = null;
  const options = { onProgress: (progress) => { report = progress; } };
  const extra = name === 'full' ? [undefined, options] : [];
  const { mic, ...meta } = await addon.startSweep(output.id, input.id, 1.0, 0, 1, false, ...extra);
  save(`${name}-sweep-mic`, mic);
  results.sweep = { ...meta, dropouts: report?.dropouts };
}

if (task === 'compute') {
  await compute(...rest);
} else {
  await measure(...rest);
}
fs.writeFileSync(path.join(outDir, `${task}${task === 'measure' ? `-${rest[0]}` : ''}.json`), JSON.stringify(results));
