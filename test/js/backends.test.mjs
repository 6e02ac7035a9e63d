// The audio backend and buffer an application chooses (options.api and
// options.bufferFrames), and measurements the way a Linux desktop runs them:
// RtAudio's ALSA backend through ALSA's PulseAudio plugin, and RtAudio's own
// PulseAudio backend, on a PulseAudio server with a null sink whose monitor
// is the default source (scripts/pulse.sh). Both builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  builds, startLoopbackServer, stopJack, startPulse, stopPulse, pulsePid, LOOPBACK_ID,
} from './support.mjs';

const INTERRUPTED = 'Hardware-Fehler: Audio-Stream wurde unterbrochen.';
const STALLED = 'Hardware-Fehler: Audio-Stream reagiert nicht mehr.';
const UNAVAILABLE = { name: 'Error', code: 'ERR_AUDIO_API_UNAVAILABLE',
  message: 'Audio-Schnittstelle nicht verfuegbar: kein Server erreichbar oder keine Geraete' };
const UNKNOWN = { name: 'Error', code: 'ERR_AUDIO_API_UNKNOWN',
  message: 'options.api muss eine der eingebauten Audio-Schnittstellen sein: alsa, jack, pulse' };

function peakIndex(samples) {
  let best = 0;
  for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i]) > Math.abs(samples[best])) best = i;
  return best;
}

// Lowest and highest level in dB of an impulse response's magnitude response
// from lowHz to highHz, by fft.js rather than the module's own transform.
const FFT = createRequire(import.meta.url)('fft.js');
function levelRangeDb(ir, lowHz, highHz) {
  const fft = new FFT(ir.length);
  const spectrum = fft.createComplexArray();
  fft.realTransform(spectrum, Array.from(ir));
  let [low, high] = [Infinity, -Infinity];
  const binHz = 48000 / ir.length;
  for (let k = Math.ceil(lowHz / binHz); k <= Math.floor(highHz / binHz); k++) {
    const level = 10 * Math.log10(spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2);
    [low, high] = [Math.min(low, level), Math.max(high, level)];
  }
  return [low, high];
}

function assertFlat(ir, why) {
  const [low, high] = levelRangeDb(ir, 20, 20000);
  assert.ok(low > -0.05 && high < 0.05, `${why}: ${low.toFixed(4)} … ${high.toFixed(4)} dB`);
}

// The largest difference between `b` moved by `shift` samples (circularly:
// the response of a longer path is the same response further on) and `a`.
function shiftedDifference(a, b, shift) {
  assert.equal(a.length, b.length);
  let max = 0;
  for (let i = 0; i < a.length; i++) max = Math.max(max, Math.abs(a[i] - b[(i + shift + b.length) % b.length]));
  return max;
}

// A measurement with progress; `during(report)` sees every report.
async function measure(addon, devices, durationSec, repetitions, options = {}, during = () => {}) {
  let last;
  const result = await addon.startSweep(devices.out, devices.in, durationSec, 0, repetitions, true,
    undefined, { ...options, onProgress: (report) => { last = report; during(report); } });
  return { ...result, dropouts: last.dropouts };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the measurement resolved');
}

test('options that name no backend or no buffer size are refused', async (t) => {
  for (const { name, addon } of builds) {
    await t.test(`${name}: thrown before anything starts, by both functions`, async () => {
      const sweep = (options) => addon.startSweep(4242, 4242, 0.1, 0, 1, false, undefined, options);
      for (const [options, error] of [
        [{ api: 5 }, { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: 'options.api muss ein String sein' }],
        [{ api: null }, { name: 'TypeError', message: 'options.api muss ein String sein' }],
        [{ api: 'JACK' }, UNKNOWN],          // RtAudio's names are lower case
        [{ api: 'unspecified' }, UNKNOWN],   // RtAudio's own choice is the option's absence
        [{ api: 'dummy' }, UNKNOWN],
        [{ api: 'wasapi' }, UNKNOWN],        // a backend of another platform
        [{ api: '' }, UNKNOWN],
      ]) {
        assert.throws(() => addon.getAudioDevices(options), error, JSON.stringify(options));
        assert.throws(() => sweep(options), error, JSON.stringify(options));
      }
      const outOfRange = { name: 'RangeError', code: 'ERR_OUT_OF_RANGE',
        message: 'options.bufferFrames muss eine Zweierpotenz von 64 bis 16384 sein' };
      const notANumber = { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE',
        message: 'options.bufferFrames muss eine Zahl sein' };
      for (const [bufferFrames, error] of [
        [32, outOfRange], [63, outOfRange], [32768, outOfRange], [0, outOfRange], [-1024, outOfRange],
        [1000, outOfRange], [1024.5, outOfRange], [NaN, outOfRange], [Infinity, outOfRange],
        ['1024', notANumber], [null, notANumber], [1024n, notANumber],
      ]) {
        assert.throws(() => sweep({ bufferFrames }), error, String(bufferFrames));
      }
      // Undefined members, or options that are not an object: the defaults.
      for (const options of [{ api: undefined, bufferFrames: undefined }, 'alsa', null]) {
        assert.ok(Array.isArray(addon.getAudioDevices(options)));
      }
      // Read, and not refused: the call goes as far as its aborted signal.
      const aborted = { api: undefined, bufferFrames: undefined, signal: AbortSignal.abort() };
      await assert.rejects(sweep(aborted), { name: 'AbortError' });
    });
  }
});

test('on the JACK loopback, without a PulseAudio server', async (t) => {
  await startLoopbackServer();
  t.after(stopJack);
  for (const { name, addon, basic } of builds) {
    await t.test(`${name}: RtAudio's choice is JACK here; ALSA and PulseAudio are unavailable`, async () => {
      const jack = addon.getAudioDevices({ api: 'jack' });
      assert.deepEqual(jack, addon.getAudioDevices());
      assert.deepEqual(jack.map((d) => d.id), [LOOPBACK_ID]);
      for (const api of ['alsa', 'pulse']) assert.throws(() => addon.getAudioDevices({ api }), UNAVAILABLE, api);
      // The device ids of one backend mean nothing to another.
      const error = await rejection(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.1, 0, 1, false, undefined, { api: 'pulse' }));
      assert.deepEqual({ name: error.name, code: error.code, message: error.message }, UNAVAILABLE);
      // JACK takes its server's period whatever the request: the same result.
      const plain = await addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false);
      const chosen = await addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false, undefined,
        { api: 'jack', bufferFrames: 256 });
      assert.deepEqual(chosen, plain);
      assert.equal(peakIndex(chosen.mic), 2048, basic ? 'basic' : 'full');
    });
  }
});

// Per backend: the devices a desktop application would pick on this server.
const DESKTOP = [
  { api: 'alsa', devices: (list) => {
    const device = list.find((d) => d.nameRaw.toString() === 'Default ALSA Device');
    return { out: device.id, in: device.id };
  } },
  { api: 'pulse', devices: (list) => ({
    out: list.find((d) => d.isDefaultOutput).id,
    in: list.find((d) => d.isDefaultInput).id,
  }) },
];

test('on a PulseAudio server', async (t) => {
  startPulse();
  t.after(stopPulse);

  for (const { name, addon } of builds) {
    await t.test(`${name}: the listings of both backends; RtAudio's choice is ALSA`, () => {
      const alsa = addon.getAudioDevices({ api: 'alsa' });
      assert.deepEqual(alsa.map((d) => [d.nameRaw.toString(), d.inputChannels, d.outputChannels]),
        [['Default ALSA Device', 32, 32], ['PulseAudio Sound Server', 32, 32]]);
      assert.deepEqual(addon.getAudioDevices(), alsa);
      const pulse = addon.getAudioDevices({ api: 'pulse' });
      assert.deepEqual(pulse.map((d) => [d.nameRaw.toString(), d.inputChannels, d.outputChannels,
        d.isDefaultOutput, d.isDefaultInput]),
      [['Null Output', 0, 2, true, false], ['Monitor of Null Output', 2, 0, false, true]]);
      assert.throws(() => addon.getAudioDevices({ api: 'jack' }), UNAVAILABLE);
    });
  }

  for (const { api, devices: pick } of DESKTOP) {
    for (const { name, addon } of builds) {
      const label = `${name}, ${api}`;
      // After a stream whose close outlasted its bound (a loaded machine),
      // listings give up at once and come back empty until the close returns.
      const devices = async () => {
        for (let i = 0; i < 100; i++) {
          const list = addon.getAudioDevices({ api });
          if (list.length > 0) {
            if (i > 0) t.diagnostic(`${label}: the listing waited ${i * 100} ms for the backend`);
            return pick(list);
          }
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        assert.fail(`${label}: no devices listed for 10 s`);
      };

      await t.test(`${label}: flat, captures aligned, the reference on the microphone's sample`, async () => {
        const once = await measure(addon, await devices(), 1, 1, { api });
        const thrice = await measure(addon, await devices(), 1, 3, { api, pauseSec: 0.1 });
        for (const [result, why] of [[once, 'one capture'], [thrice, 'three captures']]) {
          assert.equal(result.dropouts, 0, why);
          assertFlat(result.mic, why);
          assert.equal(peakIndex(result.ref), peakIndex(result.mic), why);
          // Through ALSA's PulseAudio plugin the two directions start one
          // after the other, as far apart as a busy machine delays the
          // second (0.32 s seen on two loaded cores); the response is whole
          // as long as its peak lies inside the recording.
          const bound = api === 'alsa' ? 24000 : 4 * 1024;
          assert.ok(peakIndex(result.mic) < bound, `${why}: peak at ${peakIndex(result.mic)}`);
        }
        // The latency moves between measurements (through ALSA its two
        // directions start apart), not between the captures of one: the
        // average of three is the one capture's response, moved.
        const shift = peakIndex(thrice.mic) - peakIndex(once.mic);
        const peak = Math.abs(once.mic[peakIndex(once.mic)]);
        const difference = shiftedDifference(once.mic, thrice.mic, shift);
        assert.ok(difference < 1e-6 * peak, `${difference / peak} of the peak, shifted by ${shift}`);
        t.diagnostic(`${label}: peak at ${peakIndex(once.mic)} and ${peakIndex(thrice.mic)}, `
          + `three captures off one by ${(difference / peak).toExponential(1)} of the peak`);
      });

      await t.test(`${label}: bufferFrames sets the stream's buffer`, async () => {
        // Both paths hold two to three periods (under four at the default
        // 1024, checked above): the latency grows with the buffer.
        const large = await measure(addon, await devices(), 0.5, 1, { api, bufferFrames: 4096 });
        assert.ok(peakIndex(large.mic) >= 2 * 4096, `4096 frames: peak at ${peakIndex(large.mic)}`);
        assertFlat(large.mic, 'bufferFrames 4096');
      });

      await t.test(`${label}: channels that start past the first are played and recorded`, async () => {
        // RtAudio's PulseAudio backend opens no range that starts past
        // channel 1; the null sink's monitor hears output 2 on input 2 only.
        const result = await measure(addon, await devices(), 0.3, 1,
          { api, outputChannels: [2], inputChannel: 2, referenceChannel: 1 });
        assertFlat(result.mic, 'output 2 to input 2');
        assert.ok(result.ref.every((x) => x === 0), 'input 1 hears nothing of output 2');
      });

      await t.test(`${label}: dropouts counted when the server stops for 0.3 s`, async () => {
        const pid = pulsePid();
        let stopped = false;
        const result = await measure(addon, await devices(), 1, 1, { api }, (report) => {
          if (!stopped && report.phase === 'capture' && report.framesDone > 12000) {
            stopped = true;
            process.kill(pid, 'SIGSTOP');
            setTimeout(() => process.kill(pid, 'SIGCONT'), 300);
          }
        });
        assert.ok(result.dropouts > 0, 'a stop of 0.3 s is a dropout');
        // Whatever was lost, both input channels lost it alike.
        assert.equal(peakIndex(result.ref), peakIndex(result.mic));
      });

      await t.test(`${label}: a killed server and a stalled one, as on JACK`, async () => {
        let killedAt;
        // Sweeps of 1 s: after a server restart, a stop or on a busy machine the
        // stream may report a latency that a shorter sweep's transform has no
        // room for (a 0.3 or 0.5 s sweep was then refused as too short).
        const killed = measure(addon, await devices(), 1, 1, { api }, (report) => {
          if (killedAt === undefined && report.phase === 'capture' && report.framesDone > 4800) {
            killedAt = performance.now();
            process.kill(pulsePid(), 'SIGKILL');
          }
        });
        assert.equal((await rejection(killed)).message, INTERRUPTED);
        assert.ok(performance.now() - killedAt < 1000, `${Math.round(performance.now() - killedAt)} ms after the kill`);
        startPulse();

        const pid = pulsePid();
        let stalledAt;
        const stalled = measure(addon, await devices(), 1, 1, { api }, (report) => {
          if (stalledAt === undefined && report.phase === 'capture' && report.framesDone > 4800) {
            stalledAt = performance.now();
            process.kill(pid, 'SIGSTOP');
          }
        });
        let error;
        try {
          error = await rejection(stalled);
        } finally {
          process.kill(pid, 'SIGCONT');
        }
        assert.equal(error.message, STALLED);
        // The bound: the capture's 1.5 s (the sweep and its tail) and 2 s.
        assert.ok(performance.now() - stalledAt < 4000, `${Math.round(performance.now() - stalledAt)} ms after the stop`);
        // Once the server runs again the stalled stream is closed, and a
        // measurement works again.
        assertFlat((await measure(addon, await devices(), 1, 1, { api })).mic, 'after the stall');
      });
    }
  }
});
