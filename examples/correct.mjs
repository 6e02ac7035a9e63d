// The round trip: measure a response, design a linear-phase correction FIR
// for a chosen target with generateFirLite, measure again through the FIR
// (startSweep's seventh argument) and show before and after.
//
//   node examples/correct.mjs [--output-device ID] [--input-device ID|NAME] [--duration 1]
//                             [--taps 8191] [--tilt 0] [--out out]
//
// The target is a straight line on a log frequency axis: `--tilt` dB per
// octave around 1 kHz (0: flat). correctionTable turns the measured response
// into the table generateFirLite takes: the deviation from the target with a
// mean of 0 dB over the band, so the correction keeps the overall level, and
// boosts limited to 9 dB. Before and after are shown relative to their median
// from 100 Hz to 10 kHz. On the virtual
// loopback, examples/correct-loopback.sh puts a known filter in the path.
// Full build only: the basic build's startSweep takes no FIR.
import fs from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import sorvanti from 'sorvanti';
import { magnitudeResponse, correctionTable } from 'sorvanti/analysis';
import { analysisWindow, renderSvg, svgToPng } from './plot.mjs';

const SAMPLE_RATE = 48000;
const LOG_SWEEP = 0;
const NORMALIZE_HZ = [100, 10000];
// What the FIR corrects: generateFirLite's band, and its default boost limit.
const BAND_HZ = [20, 20000];
const MAX_BOOST_DB = 9;

const usage = `usage: node examples/correct.mjs [options]
  --output-device ID       playback device id (default: the system's default output)
  --input-device ID|NAME   recording device, by id or name (default: the system's default input)
  --duration SEC           sweep length in seconds (default 1)
  --taps N                 FIR length in taps (default 8191)
  --tilt DB                target slope in dB per octave around 1 kHz (default 0, flat)
  --out DIR                where correction.svg and .png go (default out)`;

function parseOptions() {
  try {
    return parseArgs({ options: {
      'output-device': { type: 'string' }, 'input-device': { type: 'string' },
      duration: { type: 'string', default: '1' }, taps: { type: 'string', default: '8191' },
      tilt: { type: 'string', default: '0' }, out: { type: 'string', default: 'out' },
      help: { type: 'boolean', short: 'h', default: false },
    } }).values;
  } catch (error) {
    console.error(`correct: ${error.message}\n${usage}`);
    process.exit(2);
  }
}

function fail(message) {
  console.error(`correct: ${message}`);
  process.exit(1);
}

function numberOption(options, name) {
  const value = Number(options[name]);
  if (!Number.isFinite(value)) fail(`--${name} must be a number, not "${options[name]}"`);
  return value;
}

function pickDevice(devices, wanted, channels, isDefault) {
  if (wanted !== undefined) {
    const device = devices.find((d) => String(d.id) === wanted || d.nameRaw.toString('utf8') === wanted);
    if (!device || device[channels] === 0) fail(`no device "${wanted}" with ${channels.replace('Channels', '')} channels`);
    return device;
  }
  const device = devices.find((d) => d[isDefault] && d[channels] > 0) ?? devices.find((d) => d[channels] > 0);
  if (!device) fail('need a device with output channels and one with input channels');
  return device;
}

/** The smoothed response over the corrected band, `options` added (a target, a normalisation). */
function response(ir, options = {}) {
  // 10 ms before the peak to 200 ms after it: keeps the circular response's wrapped end out.
  const { start, end } = analysisWindow(ir, SAMPLE_RATE, { minAfterSec: 0.2, maxAfterSec: 0.2 });
  return magnitudeResponse(ir, { sampleRate: SAMPLE_RATE, start, end, fromHz: BAND_HZ[0],
    toHz: BAND_HZ[1], smoothing: 1 / 6, ...options });
}

/** Levels re the target, shifted to a median of 0 dB from 100 Hz to 10 kHz: what is shown. */
const deviation = (ir, targetDb) => response(ir, { targetDb, normalizeHz: NORMALIZE_HZ });

function summary({ freqs, mags }) {
  let [sumSquares, worst] = [0, 0];
  for (let i = 0; i < mags.length; i++) {
    sumSquares += mags[i] ** 2;
    if (Math.abs(mags[i]) > Math.abs(mags[worst])) worst = i;
  }
  return `RMS ${Math.sqrt(sumSquares / mags.length).toFixed(2)} dB, largest ${mags[worst].toFixed(2)} dB ` +
    `at ${Math.round(freqs[worst])} Hz`;
}

function pictureSpec(before, after, targetDb, subtitle) {
  const values = [];
  const add = (series, { freqs, mags }) => freqs.forEach((f, i) => {
    values.push({ f, db: mags[i] + targetDb(f), series });
  });
  add('before', before);
  add('after, through the FIR', after);
  add('target', { freqs: before.freqs, mags: new Float64Array(before.freqs.length) });
  return {
    $schema: 'https://vega.github.io/schema/vega-lite/v6.json',
    title: { text: 'Correction: before and after', subtitle, anchor: 'start' },
    config: { font: 'DejaVu Sans, Helvetica, Arial, sans-serif', view: { stroke: '#888' } },
    background: 'white', padding: 16, width: 820, height: 320,
    data: { values },
    mark: { type: 'line', strokeWidth: 1.5, clip: true },
    encoding: {
      x: { field: 'f', type: 'quantitative', scale: { type: 'log', domain: BAND_HZ, nice: false },
        axis: { title: 'frequency (Hz)', values: [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000], format: '~s', grid: true } },
      y: { field: 'db', type: 'quantitative', axis: { title: 'level (dB re the 100 Hz–10 kHz median, 1/6 octave)', grid: true } },
      color: { field: 'series', type: 'nominal', title: null, legend: { labelLimit: 0, orient: 'top-right', fillColor: 'white', padding: 6 },
        scale: { domain: ['before', 'after, through the FIR', 'target'], range: ['#b3401a', '#1f5fa8', '#888888'] } },
      strokeDash: { field: 'series', type: 'nominal', title: null,
        scale: { domain: ['before', 'after, through the FIR', 'target'], range: [[1, 0], [1, 0], [4, 3]] } },
    },
  };
}

async function main() {
  const options = parseOptions();
  if (options.help) {
    console.log(usage);
    return;
  }
  const durationSec = numberOption(options, 'duration');
  const taps = numberOption(options, 'taps');
  const tiltDb = numberOption(options, 'tilt');
  const targetDb = (f) => tiltDb * Math.log2(f / 1000);
  const devices = sorvanti.getAudioDevices();
  if (devices.length === 0) fail('no audio devices found');
  const output = pickDevice(devices, options['output-device'], 'outputChannels', 'isDefaultOutput');
  const input = pickDevice(devices, options['input-device'], 'inputChannels', 'isDefaultInput');
  const name = (device) => device.nameRaw.toString('utf8');
  console.log(`output: ${output.id} ${name(output)}; input: ${input.id} ${name(input)}`);

  const measure = (fir) => sorvanti.startSweep(output.id, input.id, durationSec, LOG_SWEEP, 1, false, fir)
    .catch((error) => fail(`the measurement failed: ${error.message}`));
  const { mic } = await measure();
  const before = deviation(mic, targetDb);
  console.log(`before: ${summary(before)}`);
  const table = correctionTable(response(mic), { target: tiltDb, fromHz: BAND_HZ[0], toHz: BAND_HZ[1],
    maxBoostDb: MAX_BOOST_DB });
  // Hybrid mode off: the FIR corrects the whole band from 20 Hz.
  const { fir, numTaps } = sorvanti.generateFirLite(table.freqs, table.mags, SAMPLE_RATE, taps, 'hann', 150, false,
    MAX_BOOST_DB);
  const after = deviation((await measure(fir)).mic, targetDb);
  console.log(`after:  ${summary(after)} (FIR of ${numTaps} taps)`);

  await fs.mkdir(options.out, { recursive: true });
  const subtitle = `"${name(output)}" → "${name(input)}", log sweep ${durationSec} s, target ${tiltDb} dB/octave, ` +
    `FIR ${numTaps} taps (hann)`;
  const svg = await renderSvg(pictureSpec(before, after, targetDb, subtitle));
  const base = path.join(options.out, 'correction');
  await fs.writeFile(`${base}.svg`, svg);
  await fs.writeFile(`${base}.png`, svgToPng(svg));
  console.log(`wrote ${base}.svg\nwrote ${base}.png`);
}

await main();
