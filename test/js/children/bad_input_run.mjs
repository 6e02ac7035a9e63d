// Calls the four functions of both builds with every kind of JavaScript value
// in every argument position (a full sweep), then with random mixtures, from
// a fixed seed. Each outcome is classified: a result of the documented shape,
// a documented exception, or a documented rejection, each error with its
// documented class and code; anything else is collected as a finding. Prints one JSON summary line on stdout.
//
// Run as a child process by bad_input.test.mjs, so a crash is seen as the
// child's death instead of taking the test runner with it.
//   node bad_input_run.mjs [randomCalls] [seed]
import { builds, LOOPBACK_ID } from '../support.mjs';
import { KINDS, KIND_NAMES, makeRng } from './hostile_values.mjs';
import { EXPECTED, checkResult, wrongClassOrCode } from './expected_outcomes.mjs';

const randomCalls = Number(process.argv[2] ?? 3000);
const seed = Number(process.argv[3] ?? 20261222);
const rng = makeRng(seed);

// No such device: the call reads everything and runs up to the capture.
const ABSENT_DEVICE = 7;
// Real measurements on the loopback are kept few and short.
const MAX_LOOPBACK_MEASUREMENTS = 40;
const SHORT_DURATION = 0.05;
const SLOW_CALL_MS = 15000;

function validOptions() {
  const options = {};
  if (rng() < 0.5) options.signal = new AbortController().signal;
  if (rng() < 0.5) options.onProgress = () => {};
  return options;
}

// Valid setup members, now and then, kept cheap: no long tail or pause, and
// the loopback's own rate.
function validSetup() {
  const setup = validOptions();
  if (rng() < 0.3) setup.level = -0.5 - rng() * 119.5;
  if (rng() < 0.2) setup.outputChannels = rng() < 0.5 ? [1] : [2, 1];
  if (rng() < 0.2) setup.inputChannel = 1 + rng.int(2);
  if (rng() < 0.2) setup.seed = rng.int(2 ** 32);
  if (rng() < 0.2) setup.tailSec = rng() * 0.1;
  if (rng() < 0.2) setup.pauseSec = rng() * 0.05;
  if (rng() < 0.2) setup.startHz = 20 + rng() * 100;
  return setup;
}

function randomSamples(length) {
  const samples = new Float64Array(length);
  for (let i = 0; i < length; i++) samples[i] = rng() * 2 - 1;
  return samples;
}

const VALID = {
  getAudioDevices: () => [],
  startSweep: () => [ABSENT_DEVICE, ABSENT_DEVICE, SHORT_DURATION, rng.int(8), 1 + rng.int(2),
    rng() < 0.5, new Float64Array([0.25, 0.5, 0.25]), validSetup()],
  computeWavelet: () => [randomSamples(rng.int(64)), 48000, validOptions()],
  generateFirLite: () => {
    const n = rng.int(12);
    const freqs = Float64Array.from({ length: n }, (_, i) => 20 * 1000 ** (i / Math.max(1, n - 1)));
    return [freqs, randomSamples(n).map((v) => v * 12), 48000, 1 + rng.int(400), rng.pick(['hann', 'hamming', 'blackman', '']),
      150, rng() < 0.5, 9];
  },
};
const ARITY = { getAudioDevices: 0, startSweep: 8, computeWavelet: 3, generateFirLite: 8 };
// The options objects, at this argument index, and their members, which get
// every kind of value too.
const OPTIONS_INDEX = { getAudioDevices: 0, startSweep: 7, computeWavelet: 2 };
const OPTION_MEMBERS = {
  getAudioDevices: ['api'],
  startSweep: ['signal', 'onProgress', 'level', 'outputChannels', 'inputChannel', 'referenceChannel', 'sampleRate',
    'startHz', 'endHz', 'tailSec', 'pauseSec', 'seed', 'api', 'bufferFrames'],
  computeWavelet: ['signal', 'onProgress'],
};

// A measurement on a real device plays for durationSec x repetitions: keep
// those short. Without a device the same values are rejected fast.
let loopbackMeasurements = 0;
function boundMeasurement(args) {
  const onDevice = args[0] === LOOPBACK_ID || args[1] === LOOPBACK_ID;
  if (!onDevice) return;
  if (++loopbackMeasurements > MAX_LOOPBACK_MEASUREMENTS) {
    args[0] = ABSENT_DEVICE;
    return;
  }
  if (typeof args[2] === 'number' && Number.isFinite(args[2]) && args[2] > 0.2) args[2] = SHORT_DURATION;
  if (typeof args[4] === 'number' && (args[4] | 0) > 3) args[4] = 2;
}

// The analysis costs about frames x sum over rows of min(2d + 1, N) terms.
// A long signal at an audio rate is minutes of legitimate work; keep each
// call to a fraction of a second.
function waveletTerms(samples, sampleRate) {
  if (!ArrayBuffer.isView(samples) || !(samples instanceof Float64Array) || typeof sampleRate !== 'number') return 0;
  const n = samples.length;
  const frames = Math.max(1, Math.floor(n / 15));
  const top = Number.isNaN(0.45 * sampleRate) ? 20000 : Math.min(0.45 * sampleRate, 20000);
  let terms = 0;
  for (let i = 0; i < 80; i++) {
    const f = 40 * (top / 40) ** (i / 79);
    const halfWidth = Math.trunc(4 * (6 / (2 * Math.PI * f)) * sampleRate);
    terms += Number.isNaN(halfWidth) || halfWidth < 0 ? 0 : Math.min(2 * halfWidth + 1, n);
  }
  return frames * terms;
}
function boundWavelet(args) {
  if (waveletTerms(args[0], args[1]) > 2e7) args[0] = randomSamples(rng.int(200));
}

const summary = { seed, calls: 0, sweepCalls: 0, randomCalls: 0, loopbackMeasurements: 0, outcomes: {}, findings: [], slowest: { ms: 0 } };

function describe(value) {
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) {
    return typeof value === 'symbol' ? 'symbol' : typeof value === 'bigint' ? `${value}n` : String(value);
  }
  if (!ArrayBuffer.isView(value)) return value?.constructor?.name ?? 'object';
  return `${value.constructor.name}(${value.byteLength} bytes)`;
}

function record(build, fn, label, outcome, detail) {
  const key = `${build.name} ${fn} ${outcome}`;
  summary.outcomes[key] = (summary.outcomes[key] ?? 0) + 1;
  if (outcome === 'finding') summary.findings.push({ build: build.name, fn, label, detail });
}

function classifyError(build, fn, how, error) {
  const allowed = EXPECTED[build.basic ? 'basic' : 'full'][fn][how];
  if (!(error instanceof Error)) return `non-Error ${how}: ${describe(error)}`;
  if (!allowed.some((text) => (text instanceof RegExp ? text.test(error.message) : text === error.message))) {
    return `undocumented ${how} "${error.message}" (${error.constructor.name})`;
  }
  const wrong = wrongClassOrCode(error);
  return wrong && `${how} "${error.message}": ${wrong}`;
}

async function call(build, fn, args, label) {
  if (fn === 'startSweep') boundMeasurement(args);
  if (fn === 'computeWavelet') boundWavelet(args);
  summary.calls++;
  const started = performance.now();
  let outcome = 'result';
  let detail = null;
  try {
    const value = build.addon[fn](...args);
    if (fn === 'startSweep' || fn === 'computeWavelet') {
      if (!(value instanceof Promise)) {
        detail = `returned ${describe(value)} instead of a promise`;
      } else {
        try {
          detail = checkResult(build, fn, await value);
        } catch (error) {
          outcome = 'rejection';
          detail = classifyError(build, fn, 'rejection', error);
        }
      }
    } else {
      detail = checkResult(build, fn, value);
    }
  } catch (error) {
    outcome = 'exception';
    detail = classifyError(build, fn, 'exception', error);
  }
  const ms = performance.now() - started;
  if (ms > summary.slowest.ms) summary.slowest = { ms: Math.round(ms), build: build.name, fn, label };
  if (ms > SLOW_CALL_MS) detail ??= `took ${Math.round(ms)} ms`;
  record(build, fn, label, detail ? 'finding' : outcome, detail);
}

// Every kind in every position (one past the arity too), the rest valid.
for (const build of builds) {
  for (const fn of Object.keys(ARITY)) {
    for (let position = 0; position <= ARITY[fn]; position++) {
      for (const kind of KIND_NAMES) {
        const args = VALID[fn]();
        args[position] = KINDS[kind](rng);
        await call(build, fn, args, `argument ${position + 1} = ${kind}`);
        summary.sweepCalls++;
      }
    }
  }
}

// Every kind as each member of the options object, the rest valid.
for (const build of builds) {
  for (const fn of Object.keys(OPTIONS_INDEX)) {
    for (const member of OPTION_MEMBERS[fn]) {
      for (const kind of KIND_NAMES) {
        const args = VALID[fn]();
        args[OPTIONS_INDEX[fn]] = { ...args[OPTIONS_INDEX[fn]], [member]: KINDS[kind](rng) };
        await call(build, fn, args, `options.${member} = ${kind}`);
        summary.sweepCalls++;
      }
    }
  }
}

// Each member of the options object behind a getter that throws.
for (const build of builds) {
  for (const fn of Object.keys(OPTIONS_INDEX)) {
    for (const member of OPTION_MEMBERS[fn]) {
      const args = VALID[fn]();
      args[OPTIONS_INDEX[fn]] = Object.defineProperty({ ...args[OPTIONS_INDEX[fn]] }, member,
        { get() { throw new Error('getter called'); }, enumerable: true });
      await call(build, fn, args, `options.${member} behind a throwing getter`);
      summary.sweepCalls++;
    }
  }
}

// Random mixtures: any argument count, each position valid or hostile,
// real devices now and then.
for (let i = 0; i < randomCalls; i++) {
  const build = rng.pick(builds);
  // A device listing probes the audio server (tens of ms); list less often.
  const fn = rng() < 0.05 ? 'getAudioDevices' : rng.pick(['startSweep', 'computeWavelet', 'generateFirLite']);
  const args = VALID[fn]();
  if (fn === 'startSweep' && rng() < 0.3) args[0] = args[1] = LOOPBACK_ID;
  args.length = Math.max(0, ARITY[fn] + rng.int(4) - 2);
  const kinds = [];
  for (let position = 0; position < args.length; position++) {
    if (rng() < 0.4) {
      const kind = rng.pick(KIND_NAMES);
      kinds.push(`${position + 1}=${kind}`);
      args[position] = KINDS[kind](rng);
    }
  }
  await call(build, fn, args, `random #${i}: ${args.length} arguments, ${kinds.join(', ') || 'all valid'}`);
  summary.randomCalls++;
}

summary.loopbackMeasurements = Math.min(loopbackMeasurements, MAX_LOOPBACK_MEASUREMENTS);
process.stdout.write(`${JSON.stringify(summary)}\n`);
