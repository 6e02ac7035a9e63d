// One call of one build under an address-space limit: the case's inputs are
// made first, then this process's limit is set to what it maps now plus the
// case's headroom (prlimit on itself), and the call is made. Prints one JSON
// line: how the call ended, its message, whether a promise was already settled
// when the call returned, and what the case checks of a result.
//
// Run as a child process by memory_limits.test.mjs, so that an abort is seen
// as the child's death instead of taking the test runner with it.
//   node memory_limit_run.mjs full|basic CASE
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { builds, noise } from '../support.mjs';

const [buildName, caseName] = process.argv.slice(2);
const { addon, basic } = builds.find((build) => build.name === buildName);
const MIB = 2 ** 20;

function limitAddressSpace(headroomBytes) {
  const pages = Number(readFileSync('/proc/self/statm', 'utf8').split(' ')[0]);
  const pageSize = Number(execFileSync('getconf', ['PAGESIZE']));
  const limit = pages * pageSize + headroomBytes;
  execFileSync('prlimit', ['--pid', String(process.pid), `--as=${limit}`]);
}

// At 1 Hz the widest row of the full build's grid reaches 8 samples either
// side, so even ten million samples are analysed in well under a second.
const SLOW_RATE = 1;
const PREFIX = 3000;

const CASES = {
  // The map alone (5.3 times the signal) is more than the limit allows.
  waveletRefused: {
    headroom: 400 * MIB,
    prepare: () => ({ samples: noise(2e7, 1) }),
    call: ({ samples }) => addon.computeWavelet(samples, 48000),
  },
  // Fits while it is computed, but not with a copy of the map beside it: the
  // map's own memory must become the result's buffer.
  waveletHandedOver: {
    headroom: 760 * MIB,
    prepare: async () => {
      // Noise at the start, zeros after it: the frames over the noise are
      // those of the prefix's own map, every later frame is at the floor.
      const samples = new Float64Array(1e7);
      samples.set(noise(PREFIX, 2));
      return { samples, prefix: await addon.computeWavelet(samples.slice(0, PREFIX), SLOW_RATE) };
    },
    call: ({ samples }) => addon.computeWavelet(samples, SLOW_RATE),
    check: (map, { samples, prefix }) => {
      const frames = basic ? Math.floor(samples.length / 15) : Math.max(1, Math.floor(samples.length / 15));
      const own = (array, length) => array instanceof Float64Array && array.length === length &&
        array.byteOffset === 0 && array.buffer.byteLength === 8 * length;
      const problems = [];
      if (JSON.stringify(Object.keys(map)) !== '["z","times","freqs","numFreqs","numTimes"]') problems.push('keys');
      if (!own(map.z, 80 * frames) || !own(map.times, frames) || !own(map.freqs, 80)) problems.push('arrays');
      if (map.numFreqs !== 80 || map.numTimes !== frames) problems.push('counts');
      if (problems.length) return problems;
      const floor = map.z[80 * frames - 1];
      if (!(floor <= Math.min(...prefix.z))) problems.push('floor above a cell over the noise');
      for (let i = 0; i < 80; i++) {
        for (let j = 0; j < prefix.numTimes; j++) {
          if (map.z[i * frames + j] !== prefix.z[i * prefix.numTimes + j]) problems.push(`z[${i}][${j}]`);
        }
        for (const j of [prefix.numTimes + 10, frames >> 1, frames - 1]) {
          if (map.z[i * frames + j] !== floor) problems.push(`z[${i}][${j}] not at the floor`);
        }
        if (map.freqs[i] !== prefix.freqs[i]) problems.push(`freqs[${i}]`);
      }
      if (map.times[frames - 1] !== (15 * (frames - 1)) / SLOW_RATE) problems.push('times');
      // Node marks a buffer over external memory untransferable: a transfer
      // list naming it copies it (Node 20), for which there is no room, or
      // throws (Node 21 on). The buffer of a copied map would simply move.
      try {
        structuredClone(map.z, { transfer: [map.z.buffer] });
        problems.push('z was copied, not handed over');
      } catch {
        if (map.z.length !== 80 * frames) problems.push('z detached by a failed transfer');
      }
      return problems.slice(0, 5);
    },
  },
  // Fits while it is computed (6.1 GiB), not with a copy beside it (8.9 GiB),
  // and its z (4.4 GiB) is more than one external buffer can hold: nothing
  // would take the map, so it must be refused before it is computed.
  waveletTooLargeToHandOver: {
    headroom: 7168 * MIB,
    prepare: () => ({ samples: new Float64Array(1.1e8) }),
    call: ({ samples }) => addon.computeWavelet(samples, SLOW_RATE),
  },
  // Two tables of 320 MB each, the limit 150 MiB above what is mapped: the
  // first copy cannot be had.
  firTables: {
    headroom: 150 * MIB,
    prepare: () => ({ freqs: new Float64Array(4e7).fill(1000), mags: new Float64Array(4e7) }),
    call: ({ freqs, mags }) => addon.generateFirLite(freqs, mags, 48000, 1025, 'hann'),
  },
  // The FIR argument of startSweep, copied before the promise exists.
  sweepFir: {
    headroom: 150 * MIB,
    prepare: () => ({ fir: new Float64Array(4e7) }),
    call: ({ fir }) => addon.startSweep(7, 7, 1, 0, 1, false, fir),
  },
};

const spec = CASES[caseName];
const inputs = await spec.prepare();
limitAddressSpace(spec.headroom);

const report = { build: buildName, case: caseName };
const started = performance.now();
try {
  const value = spec.call(inputs);
  if (value instanceof Promise) {
    let state = 'pending';
    value.then(() => { state = 'resolved'; }, () => { state = 'rejected'; });
    // One microtask turn: the handlers of a promise that was settled when the
    // call returned have run by now, those of pending work have not.
    await null;
    report.settledAtReturn = state !== 'pending';
    try {
      const result = await value;
      report.outcome = 'result';
      if (spec.check) report.problems = await spec.check(result, inputs);
    } catch (error) {
      report.outcome = 'rejection';
      report.message = error.message;
    }
  } else {
    report.outcome = 'result';
  }
} catch (error) {
  report.outcome = 'exception';
  report.message = error.message;
  report.errorClass = error.constructor.name;
}
report.ms = Math.round(performance.now() - started);
process.stdout.write(`${JSON.stringify(report)}\n`);
