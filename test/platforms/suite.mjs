// The tests of one other platform, run on this machine (targets.mjs): its
// binaries load and pass the JavaScript test files that start no child
// process, they compute what this machine's linux-x64 build computes on the
// same inputs, a measurement through the target's audio path gives the same
// impulse response, and no fused multiply-add made it into the binaries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fusedMultiplyAdds, root, runNode, runToFiles, startServer, targets, windowsPath } from './targets.mjs';

const EXPORTS = ['getAudioDevices', 'startSweep', 'computeWavelet', 'generateFirLite'];
// The test files of test/js that start no child process and no server.
export const IN_PROCESS_TEST_FILES = ['module', 'conventions', 'generateFirLite', 'computeWavelet'];
const runner = path.join(root, 'test/platforms/target_run.mjs');

// glibc's rand() from srand(seed), as the module's generator must give it.
export function glibcRand(seed, count) {
  const state = new Uint32Array(31);
  let word = seed === 0 ? 1 : seed | 0;
  state[0] = word;
  for (let i = 1; i < 31; i++) {
    const hi = Math.trunc(word / 127773);
    const lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    state[i] = word;
  }
  let front = 3;
  let rear = 0;
  const next = () => {
    state[front] += state[rear];
    const value = state[front] >>> 1;
    front = (front + 1) % 31;
    rear = (rear + 1) % 31;
    return value;
  };
  for (let i = 0; i < 310; i++) next();
  return Array.from({ length: count }, next);
}

// A copy: a file's bytes need not lie on an 8-byte boundary of their buffer.
const readArray = (dir, name) => new Float64Array(new Uint8Array(fs.readFileSync(path.join(dir, `${name}.f64`))).buffer);
const peakIndex = (x) => x.reduce((best, v, i) => (Math.abs(v) > Math.abs(x[best]) ? i : best), 0);
const largest = (x) => x.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

// Largest |a[i + shift] - b[i]| over the samples both hold.
function largestDifference(a, b, shift = 0) {
  let worst = 0;
  for (let i = Math.max(0, -shift); i < b.length && i + shift < a.length; i++) {
    worst = Math.max(worst, Math.abs(a[i + shift] - b[i]));
  }
  return worst;
}

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The three runs of target_run.mjs, each in a process of its own: the
// computations, and each build's measurements.
const JOBS = { compute: ['compute'], 'measure-basic': ['measure', 'basic'], 'measure-full': ['measure', 'full'] };
const readResults = (dir, job) => JSON.parse(fs.readFileSync(path.join(dir, `${job}.json`), 'utf8'));

// What is wrong with one build's measurements on the target, compared with
// linux-x64's (null: nothing), and the figures.
function measurementProblem(build, target, native, tolerance) {
  const ours = readArray(target, `${build}-sweep-mic`);
  const theirs = readArray(native, `${build}-sweep-mic`);
  if (ours.length !== theirs.length) return { problem: `${build}: ${ours.length} samples, not ${theirs.length}` };
  // The impulse responses, each after its own latency (the peak's place).
  const latency = peakIndex(ours);
  const peak = largest(theirs);
  const relative = largestDifference(ours, theirs, latency - peakIndex(theirs)) / peak;
  const figures = { latency, relativeToPeak: relative };
  if (relative > tolerance) return { figures, problem: `${build}: the impulse response differs by ${relative} of its peak` };
  if (build === 'basic') {
    // The basic build plays its white noise as generated: after the latency
    // the recording is glibc's rand() sequence from srand(1), in single
    // precision (the servers' sample format). Under Wine the two directions
    // of each stream start apart by their own whole periods, so the noise's
    // latency is found, not taken from the sweep's.
    const noise = readArray(target, 'basic-noise-mic');
    const expected = glibcRand(1, noise.length).map((r) => Math.fround(0.5 * ((r / 2147483647) * 2 - 1)));
    const start = noise.findIndex((_, at) => expected.slice(0, 64).every((value, i) => noise[at + i] === value));
    if (start < 0) return { figures, problem: 'basic: the noise is not glibc\'s sequence from srand(1)' };
    const compared = noise.length - start;
    figures.noise = { latency: start, samples: compared };
    figures.noise.mismatches = expected.slice(0, compared).filter((value, i) => noise[start + i] !== value).length;
    if (figures.noise.mismatches > 0) return { figures, problem: `basic: ${figures.noise.mismatches} noise samples differ` };
  }
  return { figures, problem: null };
}

// tolerances: fir (relative to the largest tap), wavelet (dB), response
// (relative to the peak); 0 asks for the same bits. attempts: measurements
// per build until one matches (1: the first must). testFiles: of test/js.
export function platformSuite(platform,
  { tolerances, attempts = 1, renamedNode = null, testFiles = IN_PROCESS_TEST_FILES }) {
  const { buildRoot } = targets[platform];
  const binaries = ['full', 'basic'].map((name) => path.join(buildRoot, name, 'Sorvanti.node'));
  const addons = {
    native: { full: path.join(root, 'build/full/Sorvanti.node'), basic: path.join(root, 'build/basic/Sorvanti.node') },
    target: { full: binaries[0], basic: binaries[1] },
  };
  // Absolute paths are files, in Windows' form for win32-x64.
  const name = (arg) => (platform === 'win32-x64' && arg.startsWith('/') ? windowsPath(arg) : arg);
  const run = {
    native: (args, env) => runToFiles(process.execPath, [runner, ...args], { env }),
    target: (args, env) => runNode(platform, [name(runner), ...args.map(name)], { env, node: renamedNode }),
  };
  async function runJob(side, dir, job, env = {}) {
    const [task, build] = JOBS[job];
    const args = task === 'compute' ? [addons[side].full, addons[side].basic] : [build, addons[side][build]];
    const outcome = await run[side]([dir, task, ...args], env);
    assert.equal(outcome.status, 0, `${side} ${job}:\n${outcome.stdout}\n${outcome.stderr}`);
    return readResults(dir, job);
  }

  test(`${platform}: the JavaScript test files that start no child process pass against both builds`, async () => {
    for (const file of testFiles) {
      const script = path.join(root, 'test/js', `${file}.test.mjs`);
      const outcome = await runNode(platform, [name(script)], { env: { SORVANTI_BUILD_ROOT: path.relative(root, buildRoot) } });
      assert.equal(outcome.status, 0, `${file}:\n${outcome.stdout}\n${outcome.stderr}`);
      assert.match(outcome.stdout, /^# fail 0$/m, file);
    }
  });

  test(`${platform}: the same taps, maps and impulse responses as linux-x64, through its own audio path`,
    { timeout: 600_000 }, async (t) => {
      const native = tempDir(t, 'sorvanti-native-');
      const target = tempDir(t, 'sorvanti-target-');
      const figures = {};

      const nativeServer = startServer(null, 'native');
      try {
        for (const job of Object.keys(JOBS)) await runJob('native', native, job, nativeServer.env);
      } finally {
        nativeServer.stop();
      }

      const computed = await runJob('target', target, 'compute');
      assert.deepEqual(computed.keys, { full: EXPORTS, basic: EXPORTS });
      assert.deepEqual(computed.arrays, readResults(native, 'compute').arrays);
      for (const array of computed.arrays) {
        const ours = readArray(target, array);
        const theirs = readArray(native, array);
        assert.equal(ours.length, theirs.length, array);
        const difference = largestDifference(ours, theirs);
        const [bound, scale] = /wavelet-z/.test(array) ? [tolerances.wavelet, 1] : [tolerances.fir, largest(theirs) || 1];
        figures[array] = difference / scale;
        assert.ok(difference <= bound * scale, `${array}: differs by ${difference} (bound ${bound * scale})`);
      }

      const server = startServer(platform, platform);
      try {
        for (const build of ['basic', 'full']) {
          for (let attempt = 1; ; attempt++) {
            const measured = await runJob('target', target, `measure-${build}`, server.env);
            const devices = measured.devices;
            assert.ok(devices.some((device) => device.outputChannels >= 2), JSON.stringify(devices));
            assert.ok(devices.some((device) => device.inputChannels >= 2), JSON.stringify(devices));
            if (build === 'full') assert.equal(measured.sweep.dropouts, 0);
            const outcome = measurementProblem(build, target, native, tolerances.response);
            figures[`${build}-measurement`] = { ...outcome.figures, attempt };
            if (outcome.problem === null) break;
            if (attempt === attempts) assert.fail(`${outcome.problem} (attempt ${attempt} of ${attempts})`);
            t.diagnostic(`${outcome.problem}: measuring again`);
          }
        }
      } finally {
        server.stop();
      }
      t.diagnostic(`${platform} against linux-x64: ${JSON.stringify(figures)}`);
    });

  test(`${platform}: no fused multiply-add instruction in either build`, () => {
    for (const file of binaries) assert.deepEqual(fusedMultiplyAdds(platform, file).slice(0, 5), [], file);
  });
}
