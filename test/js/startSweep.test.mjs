import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import {
  builds, root, startJack, stopJack, jackConnect, jackPid, startLoopbackServer, LOOPBACK_ID as ID,
} from './support.mjs';

const FULL_KEYS = ['mic', 'firDelay', 'preRoll', 'postRoll', 'sweepLen', 'sampleRate', 'warned'];
const OPEN_FAILED = 'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.';
const INTERRUPTED = 'Hardware-Fehler: Audio-Stream wurde unterbrochen.';
const STALLED = 'Hardware-Fehler: Audio-Stream reagiert nicht mehr.';
const LOOPBACK_DELAY = 2048;

// What startSweep must return on the loopback, computed with NumPy from the
// signal definitions (test/js/measurement_reference.py).
function reference(build, kind, durationSec, fir = []) {
  const args = [path.join(root, 'test/js/measurement_reference.py'), build.name, String(kind),
    String(durationSec)];
  if (fir.length) args.push(fir.join(','));
  const bytes = execFileSync('/usr/bin/python3', args, { maxBuffer: 1 << 26 });
  return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
}

// The noise kinds draw from the unseeded C library sequence, which only a
// fresh process shares with the reference.
function firstMeasurementOfAProcess(build, kind, durationSec) {
  const code = `require(${JSON.stringify(build.path)})
    .startSweep(${ID}, ${ID}, ${durationSec}, ${kind}, 1, false)
    .then((r) => process.stdout.write(Buffer.from(r.mic.buffer).toString('base64')));`;
  const child = spawnSync(process.execPath, ['-e', code], { env: process.env, maxBuffer: 1 << 26 });
  const diagnostics = child.stderr.toString().split('\n').filter((line) => !line.startsWith('ALSA'));
  assert.equal(child.status, 0, `child ended by ${child.signal ?? child.status}: ${diagnostics.join(' | ')}`);
  const out = child.stdout;
  const bytes = Buffer.from(out.toString(), 'base64');
  return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
}

function maxDifference(a, b) {
  assert.equal(a.length, b.length);
  let max = 0;
  for (let i = 0; i < a.length; i++) max = Math.max(max, Math.abs(a[i] - b[i]));
  return max;
}

function peakIndex(samples) {
  let index = 0;
  for (let i = 1; i < samples.length; i++) {
    if (Math.abs(samples[i]) > Math.abs(samples[index])) index = i;
  }
  return index;
}

// Lowest and highest level in dB of an impulse response's magnitude response
// over the bins from lowHz to highHz.
const FFT = createRequire(import.meta.url)('fft.js');
function levelRangeDb(ir, lowHz, highHz) {
  const fft = new FFT(ir.length);
  const spectrum = fft.createComplexArray();
  fft.realTransform(spectrum, Array.from(ir));
  let low = Infinity;
  let high = -Infinity;
  const binHz = 48000 / ir.length;
  for (let k = Math.ceil(lowHz / binHz); k <= Math.floor(highHz / binHz); k++) {
    const level = 10 * Math.log10(spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2);
    low = Math.min(low, level);
    high = Math.max(high, level);
  }
  return [low, high];
}

function scaled(samples, factor) {
  return samples.map((sample) => sample * factor);
}

// Resolves once the measurement's stream is connected to the loopback, that
// is, running.
async function streamRunning() {
  for (let i = 0; i < 250; i++) {
    const ports = execFileSync('jack_lsp', ['-c'], { env: process.env }).toString();
    if (/^\s+RtApiJack:/m.test(ports)) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.fail('the stream did not start');
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof Error);
    return error.message;
  }
  assert.fail('the measurement resolved');
}

// The same with the error's code: "CODE: message".
async function codedRejection(promise) {
  try {
    await promise;
  } catch (error) {
    assert.equal(error.constructor, Error);
    return `${error.code}: ${error.message}`;
  }
  assert.fail('the measurement resolved');
}

test('measurements on the loopback', async (t) => {
  await startLoopbackServer();
  t.after(stopJack);
  // Input 2 hears input 1 once more, so "ref" is twice "mic" when it really is
  // the second input.
  jackConnect('loopback:capture_1', 'loopback:playback_2');

  for (const build of builds) {
    const { name, addon, basic } = build;

    await t.test(`${name}: one-second sweep with the reference channel`, async () => {
      const result = await addon.startSweep(ID, ID, 1.0, 0, 1, true);
      const keys = basic ? ['mic', 'ref'] : ['mic', 'ref', ...FULL_KEYS.slice(1)];
      assert.deepEqual(Object.keys(result), keys);
      assert.ok(result.mic instanceof Float64Array);
      assert.equal(result.mic.length, 2 ** 17);
      assert.equal(result.ref.length, result.mic.length);
      if (!basic) {
        assert.equal(result.sweepLen, 48000);
        assert.equal(result.sampleRate, 48000);
        assert.deepEqual([result.firDelay, result.preRoll, result.postRoll], [0, 0, 0]);
        assert.equal(result.warned, false);
      }
      const expected = reference(build, 0, 1.0);
      assert.ok(maxDifference(result.mic, expected) < 1e-9);
      assert.ok(maxDifference(result.ref, scaled(result.mic, 2)) < 1e-12);
      assert.equal(peakIndex(result.mic), LOOPBACK_DELAY);
    });

    await t.test(`${name}: the whole sweep is recorded, whatever its length`, async () => {
      // [duration, FIR taps or none, reference channel]; the lengths are those
      // of the recording without its tail: 2^17 for 1 s, 2^15 for 0.25 s, and
      // with 7 taps nextPowerOf2(2 x (L + 6 - 3)). The reference deconvolves
      // the whole delayed sweep, so any part cut off would show as an
      // artefact before the direct sound and a loss at the top.
      const taps = [0.05, 0.1, 0.2, 0.3, 0.2, 0.1, 0.05];
      const cases = [[1.0, null, true, 2 ** 17], [0.25, null, false, 2 ** 15],
        [0.25, taps, true, 2 ** 15], [1.0, taps, false, 2 ** 17]];
      for (const [durationSec, fir, recordRef, length] of cases) {
        const why = `${durationSec} s${fir ? ' with a FIR' : ''}${recordRef ? ', reference' : ''}`;
        const result = await addon.startSweep(ID, ID, durationSec, 0, 1, recordRef,
          fir ? new Float64Array(fir) : undefined);
        const expected = reference(build, 0, durationSec, basic || !fir ? [] : fir);
        assert.equal(result.mic.length, length, why);
        const peak = Math.abs(result.mic[LOOPBACK_DELAY]);
        assert.equal(peakIndex(result.mic), LOOPBACK_DELAY, why);
        assert.ok(maxDifference(result.mic, expected) < 1e-6 * peak, why);
        if (recordRef) assert.ok(maxDifference(result.ref, scaled(result.mic, 2)) < 1e-12, why);
        if (!fir || basic) {
          const [low, high] = levelRangeDb(result.mic, 20, 20000);
          assert.ok(low > -0.01 && high < 0.01, `${why}: ${low.toFixed(4)} … ${high.toFixed(4)} dB`);
        }
      }
    });

    await t.test(`${name}: without reference; a plain array as seventh argument is ignored`, async () => {
      const result = await addon.startSweep(ID, ID, 0.5, 0, 1, false, [0.5, 0.25, 0.125]);
      assert.deepEqual(Object.keys(result), basic ? ['mic'] : FULL_KEYS);
      if (!basic) assert.equal(result.firDelay, 0);
      assert.ok(maxDifference(result.mic, reference(build, 0, 0.5)) < 1e-9);
    });

    await t.test(`${name}: arguments`, async () => {
      assert.throws(() => addon.startSweep(ID, ID, 1.0, 0, 1), TypeError);
      assert.throws(() => addon.startSweep(ID, ID, 1.0, 0, 1, undefined, new Float64Array(3)),
        TypeError);
      assert.throws(() => addon.startSweep('129', ID, 1.0, 0, 1, false), TypeError);
      const taps = new Float32Array([0, 1, 0]);
      if (basic) {
        // Further arguments are ignored whatever their type.
        const result = await addon.startSweep(ID, ID, 0.05, 2, 1, false, taps);
        assert.deepEqual(Object.keys(result), ['mic']);
      } else {
        assert.throws(() => addon.startSweep(ID, ID, 0.05, 2, 1, false, taps),
          { name: 'TypeError', message: 'fir muss ein Float64Array sein' });
      }
    });

    await t.test(`${name}: noise kinds and the multitone return the played stimulus, delayed`, () => {
      // [kind, duration, largest difference]: the band-limited pink noise and
      // the multitone go through other filter and sine code in the reference,
      // whose rounding may move a sample to the neighbouring 32-bit float of
      // the loopback. 3000 samples are more than one fade and less than two.
      const cases = [[1, 0.5, 0], [2, 0.5, 0], [3, 0.5, 1e-7], [4, 0.0625, 1e-7],
        [5, 0.5, 1e-7], [5, 0.0625, 1e-7]];
      for (const [kind, durationSec, tolerance] of cases) {
        const mic = firstMeasurementOfAProcess(build, kind, durationSec);
        assert.equal(mic.length, durationSec * 48000);
        const difference = maxDifference(mic, reference(build, kind, durationSec));
        assert.ok(difference <= tolerance, `kind ${kind}, ${durationSec} s: ${difference}`);
      }
    });

    await t.test(`${name}: an unknown kind plays the sweep and returns the recording`, async () => {
      const result = await addon.startSweep(ID, ID, 0.5, 7, 1, false);
      assert.equal(result.mic.length, 24000);
      if (!basic) assert.equal(result.sweepLen, 24000);
      assert.equal(maxDifference(result.mic, reference(build, 7, 0.5)), 0);
    });

    await t.test(`${name}: three repetitions give the result of one`, async () => {
      const one = await addon.startSweep(ID, ID, 0.5, 0, 1, true);
      const three = await addon.startSweep(ID, ID, 0.5, 0, 3, true);
      assert.ok(maxDifference(three.mic, one.mic) < 1e-12);
      assert.ok(maxDifference(three.ref, one.ref) < 1e-12);
    });

    await t.test(`${name}: FIR pre-filter`, async () => {
      const taps = [0.05, 0.1, 0.2, 0.3, 0.2, 0.1, 0.05];  // delay 3
      const fir = new Float64Array(taps);
      const sweep = await addon.startSweep(ID, ID, 0.5, 0, 1, false, fir);
      if (basic) {
        // No seventh argument: the stimulus plays unfiltered, nothing is trimmed.
        assert.deepEqual(Object.keys(sweep), ['mic']);
        assert.ok(maxDifference(sweep.mic, reference(build, 0, 0.5)) < 1e-9);
        const recording = await addon.startSweep(ID, ID, 0.5, 7, 1, false, fir);
        assert.equal(maxDifference(recording.mic, reference(build, 7, 0.5)), 0);
        return;
      }
      assert.deepEqual([sweep.firDelay, sweep.preRoll, sweep.postRoll], [3, 3, 3]);
      assert.equal(sweep.sweepLen, 24000);
      assert.ok(maxDifference(sweep.mic, reference(build, 0, 0.5, taps)) < 1e-9);
      assert.equal(peakIndex(sweep.mic), LOOPBACK_DELAY);
      // Recordings keep L + M - 1 - (M - 1) / 2 samples.
      const recording = await addon.startSweep(ID, ID, 0.5, 7, 1, false, fir);
      assert.equal(recording.mic.length, 24000 + 7 - 1 - 3);
      // Fast and direct convolution differ by rounding, which may move a
      // sample to the neighbouring 32-bit float of the loopback.
      assert.ok(maxDifference(recording.mic, reference(build, 7, 0.5, taps)) < 1e-7);
    });

    await t.test(`${name}: warned once the FIR delay passes half the stimulus`, { skip: basic && 'no FIR' }, async () => {
      for (const [taps, warned] of [[481, false], [483, true]]) {
        const fir = new Float64Array(taps);
        fir[(taps - 1) / 2] = 1;
        const result = await addon.startSweep(ID, ID, 0.01, 1, 1, false, fir);
        assert.equal(result.firDelay, (taps - 1) / 2);
        assert.equal(result.warned, warned, `${taps} taps on 480 samples`);
      }
    });

    await t.test(`${name}: rejections and durations without samples`, async () => {
      if (basic) {
        for (const [durationSec, recordRef, keys] of [[0, false, ['mic']], [NaN, true, ['mic', 'ref']],
          [1e-5, false, ['mic']], [-1, true, ['mic', 'ref']]]) {
          const result = await addon.startSweep(ID, ID, durationSec, 0, 1, recordRef);
          assert.deepEqual(Object.keys(result), keys);
          for (const key of keys) assert.equal(result[key].length, 0);
        }
      } else {
        for (const [durationSec, text] of [[0, 'durationSec muss > 0 sein'],
          [-1, 'durationSec muss > 0 sein'], [1e-5, 'Sweep ist leer'], [NaN, 'Sweep ist leer']]) {
          assert.equal(await rejection(addon.startSweep(ID, ID, durationSec, 0, 1, false)), text);
        }
      }
      assert.equal(await rejection(addon.startSweep(12345, ID, 0.1, 0, 1, false)), OPEN_FAILED);
      assert.equal(await rejection(addon.startSweep(ID, 12345, 0.1, 0, 1, false)), OPEN_FAILED);
      // Sizes are refused before anything is allocated.
      assert.equal(await rejection(addon.startSweep(ID, ID, 1e6, 0, 1, false)),
        'durationSec ist zu gross');
      assert.equal(await rejection(addon.startSweep(ID, ID, 80000, 0, 1, true)),
        'Nicht genug Speicher fuer die Berechnung.');
    });
  }
});

test('a loopback of 8192 samples latency measures flat as well', async (t) => {
  startJack(4096);
  t.after(stopJack);
  for (const { name, addon } of builds) {
    await t.test(name, async () => {
      let result;
      for (let attempt = 0; attempt < 20 && !result; attempt++) {
        try {
          result = await addon.startSweep(ID, ID, 1.0, 0, 1, false);
        } catch (error) {
          // Right after its start the server now and then refuses the first client.
          if (attempt === 19) throw error;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }
      assert.equal(result.mic.length, 2 ** 17);
      assert.equal(peakIndex(result.mic), 8192);
      const [low, high] = levelRangeDb(result.mic, 20, 20000);
      assert.ok(low > -0.01 && high < 0.01, `${low.toFixed(4)} … ${high.toFixed(4)} dB`);
    });
  }
});

test('the audio server fails during a measurement', async (t) => {
  t.after(stopJack);
  for (const { name, addon } of builds) {
    await t.test(`${name}: killed server rejects at once, the next measurement succeeds`, async () => {
      await startLoopbackServer();
      const pending = codedRejection(addon.startSweep(ID, ID, 2.0, 0, 1, true));
      await streamRunning();
      await new Promise((resolve) => setTimeout(resolve, 200));
      process.kill(jackPid(), 'SIGKILL');
      const killedAt = Date.now();
      assert.equal(await pending, `ERR_AUDIO_STREAM_INTERRUPTED: ${INTERRUPTED}`);
      assert.ok(Date.now() - killedAt < 1000, `rejected ${Date.now() - killedAt} ms after the kill`);
      stopJack();
      await startLoopbackServer();
      const result = await addon.startSweep(ID, ID, 0.2, 0, 1, true);
      assert.equal(peakIndex(result.mic), LOOPBACK_DELAY);
      stopJack();
    });

    await t.test(`${name}: stalled server rejects within its bound`, async () => {
      await startLoopbackServer();
      const pid = jackPid();
      const pending = codedRejection(addon.startSweep(ID, ID, 0.5, 0, 1, false));
      await streamRunning();
      process.kill(pid, 'SIGSTOP');
      const stalledAt = Date.now();
      let message;
      let bound;
      try {
        message = await pending;
        bound = Date.now() - stalledAt;
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      // Once the server runs again the stalled stream is stopped; stopping the
      // server only after that avoids RtAudio's own race between its shutdown
      // handler and a stop in progress.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(message, `ERR_AUDIO_STREAM_STALLED: ${STALLED}`);
      // The bound: the capture's 1 s (the 0.5 s sweep and its 0.5 s tail) and
      // a margin of 2 s from its start.
      assert.ok(bound < 3500, `rejected ${bound} ms after the stall`);
      stopJack();
      await startLoopbackServer();
      const result = await addon.startSweep(ID, ID, 0.2, 2, 1, false);
      assert.equal(result.mic.length, 9600);
      stopJack();
    });
  }
});
