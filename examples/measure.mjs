// The main job: measures an impulse response with a log sweep on the default
// devices (the virtual loopback when no sound hardware is present), writes it
// as a WAV file and an FRD file and draws it: impulse response, magnitude
// response, harmonic distortion, wavelet map and waterfall, as SVG and PNG.
// With --impedance it measures a driver's impedance instead.
//
//   node examples/measure.mjs [--duration 1] [--repetitions 1] [--out out]
//                             [--output-device ID] [--input-device ID] [--ref] [--basic]
//                             [--level DBFS] [--output-channels 1,2] [--input-channel N]
//                             [--reference-channel N] [--rate HZ] [--start-hz HZ]
//                             [--end-hz HZ] [--tail SEC] [--pause SEC] [--seed N]
//                             [--calibration FILE] [--impedance OHMS]
//   node examples/measure.mjs --list     lists the devices; exit status 1 without any
import fs from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import cliProgress from 'cli-progress';
import wavefile from 'wavefile';
import { harmonicDistortion, waterfall } from 'sorvanti/analysis';
import { analysisWindow, magnitudeResponse, writeMeasurementPicture } from './plot.mjs';
import { readCalibrationFile, writeResponseFrd, measuredImpedance, writeImpedanceFiles } from './speaker.mjs';

const DEFAULT_RATE = 48000;
const LOG_SWEEP = 0;

const usage = `usage: node examples/measure.mjs [options]
  --duration SEC        sweep length in seconds (default 1)
  --repetitions N       captures to average (default 1)
  --out DIR             where the WAV, SVG and PNG files go (default out)
  --output-device ID    playback device id (default: the system's default output)
  --input-device ID     recording device id (default: the system's default input)
  --ref                 also record the reference channel (the WAV gets two channels)
  --basic               use the basic build
  --calibration FILE    the measurement microphone's calibration file, applied to input 1
  --impedance OHMS      measure a driver's impedance: input 2 before a series resistor of
                        OHMS, input 1 across the driver; writes impedance.zma and a plot
  --list                list the devices and exit (status 1 when there are none)
The measurement's setup (each absent by default: the module's own defaults):
  --level DBFS          the sweep's peak as played, -120 to -0.5 dBFS (default -3)
  --output-channels L   output channels that play the sweep, e.g. 2 or 1,2 (default 1, and 2 with --ref)
  --input-channel N     input channel recorded as the response (default 1)
  --reference-channel N input channel recorded as the reference with --ref (default 2)
  --rate HZ             sample rate (default 48000)
  --start-hz HZ         sweep start (default 10)
  --end-hz HZ           sweep end, at most half the rate (default 0.45 x rate, at most 24000)
  --tail SEC            recording after the sweep, 0 to 600 s (default 0.5 s or more, as the transform allows)
  --pause SEC           silence between repetitions, 0 to 600 s (default 0.8)
  --seed N              seed of the noise stimuli, 0 to 4294967295 (the sweep draws none)`;

const optionTypes = {
  duration: { type: 'string', default: '1' },
  repetitions: { type: 'string', default: '1' },
  out: { type: 'string', default: 'out' },
  'output-device': { type: 'string' },
  'input-device': { type: 'string' },
  ref: { type: 'boolean', default: false },
  basic: { type: 'boolean', default: false },
  calibration: { type: 'string' },
  impedance: { type: 'string' },
  list: { type: 'boolean', default: false },
  help: { type: 'boolean', short: 'h', default: false },
  level: { type: 'string' },
  'output-channels': { type: 'string' },
  'input-channel': { type: 'string' },
  'reference-channel': { type: 'string' },
  rate: { type: 'string' },
  'start-hz': { type: 'string' },
  'end-hz': { type: 'string' },
  tail: { type: 'string' },
  pause: { type: 'string' },
  seed: { type: 'string' },
};

// Flag -> startSweep's option member and how its text is read. The module
// checks the ranges; a value it refuses ends the job with its message.
const SETUP_FLAGS = {
  level: ['level', 'number'],
  'output-channels': ['outputChannels', 'list'],
  'input-channel': ['inputChannel', 'integer'],
  'reference-channel': ['referenceChannel', 'integer'],
  rate: ['sampleRate', 'integer'],
  'start-hz': ['startHz', 'number'],
  'end-hz': ['endHz', 'number'],
  tail: ['tailSec', 'number'],
  pause: ['pauseSec', 'number'],
  seed: ['seed', 'integer'],
};

// parseArgs takes "-12" after "--level" for an option of its own; a negative
// number after a flag that takes a value is that flag's value.
function joinNegativeNumbers(args) {
  const joined = [];
  for (let i = 0; i < args.length; i++) {
    const flag = args[i].startsWith('--') ? args[i].slice(2) : null;
    if (optionTypes[flag]?.type === 'string' && /^-(\d|\.\d)/.test(args[i + 1] ?? '')) {
      joined.push(`${args[i]}=${args[++i]}`);
    } else {
      joined.push(args[i]);
    }
  }
  return joined;
}

function parseOptions() {
  try {
    return parseArgs({ args: joinNegativeNumbers(process.argv.slice(2)), options: optionTypes }).values;
  } catch (error) {
    console.error(`measure: ${error.message}\n${usage}`);
    process.exit(2);
  }
}

const options = parseOptions();

function fail(message) {
  console.error(`measure: ${message}`);
  process.exit(1);
}

function number(name, { integer = false } = {}) {
  const value = Number(options[name]);
  if (!Number.isFinite(value) || (integer && !Number.isInteger(value))) {
    fail(`--${name} must be a${integer ? 'n integer' : ' number'}, not "${options[name]}"`);
  }
  return value;
}

// The setup members the command line gave, as startSweep takes them.
function measurementSetup() {
  const setup = {};
  for (const [flag, [member, kind]] of Object.entries(SETUP_FLAGS)) {
    if (options[flag] === undefined) continue;
    if (kind === 'list') {
      setup[member] = options[flag].split(',').map((entry) => {
        const channel = Number(entry);
        if (entry.trim() === '' || !Number.isInteger(channel)) {
          fail(`--${flag} must list channel numbers, like 1,2; not "${options[flag]}"`);
        }
        return channel;
      });
    } else {
      setup[member] = number(flag, { integer: kind === 'integer' });
    }
  }
  return setup;
}

const deviceName = (device) => device.nameRaw.toString('utf8');

function describe(device) {
  const defaults = [device.isDefaultOutput && 'default output', device.isDefaultInput && 'default input']
    .filter(Boolean).join(', ');
  return `${String(device.id).padStart(4)}  ${deviceName(device)}  (in ${device.inputChannels}, ` +
    `out ${device.outputChannels}${defaults ? `; ${defaults}` : ''})`;
}

// The device named by id, or the system's default, or the first that can do the job.
function pickDevice(devices, id, channels, isDefault) {
  if (id !== undefined) {
    const device = devices.find((candidate) => candidate.id === id);
    if (!device) fail(`no device with id ${id}; see --list`);
    if (device[channels] === 0) fail(`device ${id} has no ${channels.replace('Channels', '')} channels`);
    return device;
  }
  return devices.find((device) => device[isDefault] && device[channels] > 0) ??
    devices.find((device) => device[channels] > 0);
}

const levelText = (db) => (db === -Infinity ? '  -inf' : db.toFixed(1).padStart(6));

// The sweep's own peak, 0.707, when no level is chosen.
const SWEEP_LEVEL_DB = 20 * Math.log10(0.707);

// Which channels played and were recorded, as the module's defaults fill them in.
function channelsText(setup, ref, output) {
  const outputs = setup.outputChannels ?? (ref && output.outputChannels > 1 ? [1, 2] : [1]);
  const recorded = `in ${setup.inputChannel ?? 1}` + (ref ? `, ref in ${setup.referenceChannel ?? 2}` : '');
  return `out ${outputs.join('+')} → ${recorded}`;
}

// The bar follows the measurement's own progress reports: the frames of every
// capture so far, the phase, and the input's live level. Returns the last
// report, which holds the totals of clipped samples and dropouts.
async function measureWithProgress(start, signal) {
  const bar = new cliProgress.SingleBar({
    format: 'measuring [{bar}] {percentage}% | {phase} {repetition}/{repetitions} | input {level} dBFS',
    noTTYOutput: true, notTTYSchedule: 500, hideCursor: true,
  }, cliProgress.Presets.shades_classic);
  let last = null;
  bar.start(1, 0, { phase: 'opening', repetition: 1, repetitions: 1, level: '' });
  const onProgress = (report) => {
    last = report;
    const done = (report.repetition - 1) * report.framesTotal + report.framesDone;
    bar.setTotal(report.repetitions * report.framesTotal);
    bar.update(done, {
      phase: report.phase.padEnd(10),
      repetition: report.repetition,
      repetitions: report.repetitions,
      level: report.peakDb.map(levelText).join(' '),
    });
  };
  try {
    const result = await start({ signal, onProgress });
    return { result, last };
  } finally {
    bar.stop();
  }
}

async function withProgress(label, work, signal) {
  const bar = new cliProgress.SingleBar({
    format: `${label} [{bar}] {percentage}%`,
    noTTYOutput: true, notTTYSchedule: 500, hideCursor: true,
  }, cliProgress.Presets.shades_classic);
  bar.start(100, 0);
  try {
    return await work({ signal, onProgress: ({ fractionDone }) => bar.update(Math.round(100 * fractionDone)) });
  } finally {
    bar.stop();
  }
}

async function writeWav(file, sampleRate, channels) {
  const wav = new wavefile.WaveFile();
  // 32-bit float keeps the response's own scale: no clipping, no dither.
  wav.fromScratch(channels.length, sampleRate, '32f', channels.length === 1 ? channels[0] : channels);
  await fs.writeFile(file, wav.toBuffer());
}

async function main() {
  if (options.help) {
    console.log(usage);
    return;
  }
  const build = options.basic ? 'basic' : 'full';
  const sorvanti = (await import(options.basic ? 'sorvanti/basic' : 'sorvanti')).default;
  const devices = sorvanti.getAudioDevices();
  if (options.list) {
    for (const device of devices) console.log(describe(device));
    process.exitCode = devices.length ? 0 : 1;
    return;
  }
  const durationSec = number('duration');
  const repetitions = number('repetitions', { integer: true });
  const setup = measurementSetup();
  const referenceOhms = options.impedance === undefined ? null : number('impedance');
  if (referenceOhms !== null && !(referenceOhms > 0)) fail(`--impedance must be > 0 ohms, not "${options.impedance}"`);
  const calibration = options.calibration === undefined ? null : await readCalibrationFile(options.calibration, fail);
  // The impedance needs both inputs: the reference on input 2.
  const recordRef = options.ref || referenceOhms !== null;
  const idOption = (name) => (options[name] === undefined ? undefined : number(name, { integer: true }));
  if (devices.length === 0) {
    fail('no audio devices found: connect a sound card, or start the loopback with ' +
      '"bash scripts/jack.sh run node examples/measure.mjs"');
  }
  const output = pickDevice(devices, idOption('output-device'), 'outputChannels', 'isDefaultOutput');
  const input = pickDevice(devices, idOption('input-device'), 'inputChannels', 'isDefaultInput');
  if (!output || !input) fail('need a device with output channels and one with input channels');

  console.log(`Sorvanti ${build} build`);
  console.log(`output: ${describe(output)}`);
  console.log(`input:  ${describe(input)}`);
  const passes = Math.max(1, repetitions);
  // Ctrl-C aborts: the stream is stopped and closed, and nothing is written.
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  const aborted = (error) => {
    if (error.name !== 'AbortError') return false;
    console.error('measure: aborted; nothing written');
    process.exit(130);
  };
  let result;
  let last;
  try {
    ({ result, last } = await measureWithProgress((callOptions) => sorvanti.startSweep(
      output.id, input.id, durationSec, LOG_SWEEP, repetitions, recordRef, null, { ...setup, ...callOptions }),
    controller.signal));
  } catch (error) {
    aborted(error);
    fail(`the measurement failed: ${error.message}`);
  }
  const ir = result.mic;
  if (ir.length === 0) fail('the measurement returned no samples');
  const clipped = last?.clipped.reduce((sum, count) => sum + count, 0) ?? 0;
  if (clipped > 0) {
    console.warn(`warning: the input clipped (${last.clipped.join(' and ')} samples at full scale): ` +
      'lower the output or input level');
  }
  if (last?.dropouts > 0) {
    console.warn(`warning: the stream dropped out ${last.dropouts} times: the recording has gaps`);
  }
  // The basic build reports no rate: the one asked for.
  const sampleRate = result.sampleRate ?? setup.sampleRate ?? DEFAULT_RATE;
  if (referenceOhms !== null) {
    await writeImpedanceFiles(options.out, measuredImpedance(result, referenceOhms, sampleRate, fail), {
      title: `Impedance: "${deviceName(input)}", reference ${referenceOhms} ohms`,
      subtitle: `log sweep ${durationSec} s, ${Math.max(1, repetitions)} pass(es), ${sampleRate} Hz, ${build} build`,
    }, fail);
    return;
  }

  const window = analysisWindow(ir, sampleRate);
  let wavelet;
  try {
    wavelet = await withProgress('analysing',
      (callOptions) => sorvanti.computeWavelet(ir.slice(window.start, window.end), sampleRate, callOptions),
      controller.signal);
  } catch (error) {
    aborted(error);
    throw error;
  }

  await fs.mkdir(options.out, { recursive: true });
  const wavPath = path.join(options.out, 'impulse-response.wav');
  await writeWav(wavPath, sampleRate, result.ref ? [ir, result.ref] : [ir]);
  const peakMs = (1000 * window.peak) / sampleRate;
  const times = passes === 1 ? '1 pass' : `${passes} passes averaged`;
  // The basic build reports no sweepLen: the stimulus's sample count is the same.
  const sweepLen = result.sweepLen ?? Math.trunc(durationSec * sampleRate);
  const band = Object.fromEntries(['startHz', 'endHz'].filter((key) => key in setup).map((key) => [key, setup[key]]));
  const picture = await writeMeasurementPicture(path.join(options.out, 'measurement'), {
    ir, ref: result.ref, sampleRate, window, wavelet,
    magnitude: magnitudeResponse(ir, sampleRate, { ...window, ...(calibration ? { calibration } : {}) }),
    // The frames recorded after the sweep (no FIR here) tell the noise floor where to look.
    distortion: harmonicDistortion(ir, { sweepLen, sampleRate, build, ...band,
      tailLen: Math.max(0, (last?.framesTotal ?? sweepLen) - sweepLen) }),
    waterfall: waterfall(ir, { sampleRate }),
    calibrated: calibration !== null,
    title: `Impulse response: "${deviceName(output)}" → "${deviceName(input)}"`,
    subtitle: `log sweep ${durationSec} s at ${levelText(setup.level ?? SWEEP_LEVEL_DB).trim()} dBFS, ${times}, ` +
      `${sampleRate} Hz, ${channelsText(setup, Boolean(result.ref), output)}, ${build} build · ` +
      `peak ${ir[window.peak].toFixed(3)} at sample ${window.peak} (${peakMs.toFixed(2)} ms)`,
  });

  console.log(`impulse response: ${ir.length} samples, peak ${ir[window.peak].toFixed(4)} ` +
    `at sample ${window.peak} (${peakMs.toFixed(2)} ms after playback start)`);
  const frdPath = await writeResponseFrd(options.out, ir, sampleRate, window, calibration);
  for (const file of [wavPath, frdPath, picture.svgPath, picture.pngPath]) console.log(`wrote ${file}`);
}

await main();
