// startSweep's setup options (level, routing, rate, sweep band, tail, pause,
// seed) and the listing's rates, on loopback servers of four channels at
// 48 kHz and of two at 44.1 and 96 kHz, both builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { builds, root, startLoopbackServer, stopJack, LOOPBACK_ID as ID } from './support.mjs';
import { startFilter, filterDeviceId } from './jack_filter.mjs';

const require = createRequire(import.meta.url);
const FFT = require('fft.js');
const { decayTimes } = require('../../analysis.js');

const LOOPBACK_DELAY = 2048;
const DEVICE_KEYS = ['id', 'nameRaw', 'inputChannels', 'outputChannels', 'isDefaultOutput', 'isDefaultInput'];

function peakIndex(samples) {
  let index = 0;
  for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i]) > Math.abs(samples[index])) index = i;
  return index;
}
const peakOf = (samples) => Math.abs(samples[peakIndex(samples)]);

function maxDifference(a, b) {
  assert.equal(a.length, b.length);
  let max = 0;
  for (let i = 0; i < a.length; i++) max = Math.max(max, Math.abs(a[i] - b[i]));
  return max;
}

// Lowest and highest level in dB of an impulse response's magnitude response
// over the bins from lowHz to highHz.
function levelRangeDb(ir, sampleRate, lowHz, highHz) {
  const fft = new FFT(ir.length);
  const spectrum = fft.createComplexArray();
  fft.realTransform(spectrum, Array.from(ir));
  let [low, high] = [Infinity, -Infinity];
  const binHz = sampleRate / ir.length;
  for (let k = Math.ceil(lowHz / binHz); k <= Math.floor(highHz / binHz); k++) {
    const level = 10 * Math.log10(spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2);
    low = Math.min(low, level);
    high = Math.max(high, level);
  }
  return [low, high];
}

const describe = (options) => Object.entries(options)
  .map(([key, value]) => `${key}: ${Array.isArray(value) ? `an array of ${value.length}` : String(value)}`).join(', ');

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the measurement resolved');
}

// The measurement and the loudest input it reported (dB full scale): the
// recorded stimulus' peak, for the kinds whose result is a response too.
async function measureWithPeak(addon, args, options) {
  let loudestDb = -Infinity;
  const onProgress = (report) => { loudestDb = Math.max(loudestDb, report.peakDb[0]); };
  const result = await addon.startSweep(...args, { ...options, onProgress });
  return { result, loudestDb };
}

// What startSweep must return on the loopback, computed with NumPy from the
// signal definitions (test/js/measurement_reference.py).
function reference(build, kind, durationSec, seed) {
  const args = [path.join(root, 'test/js/measurement_reference.py'), build.name, String(kind), String(durationSec)];
  if (seed !== undefined) args.push('--seed', String(seed));
  const bytes = execFileSync('/usr/bin/python3', args, { maxBuffer: 1 << 26 });
  return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
}

// A fresh process: a measurement with the seed, then one without; both
// recordings. The unseeded one draws from rand() as a fresh process does
// unless the seeded one touched it.
function seededThenUnseeded(build, kind, durationSec, seed) {
  const code = `const addon = require(${JSON.stringify(build.path)});
    const encode = (r) => Buffer.from(r.mic.buffer).toString('base64');
    addon.startSweep(${ID}, ${ID}, ${durationSec}, ${kind}, 1, false, null, { seed: ${seed} })
      .then((seeded) => addon.startSweep(${ID}, ${ID}, ${durationSec}, ${kind}, 1, false)
        .then((unseeded) => process.stdout.write(JSON.stringify([encode(seeded), encode(unseeded)]))));`;
  const child = spawnSync(process.execPath, ['-e', code], { env: process.env, maxBuffer: 1 << 26, timeout: 60000 });
  assert.equal(child.status, 0, `child ended by ${child.signal ?? child.status}: ${child.stderr}`);
  return JSON.parse(child.stdout.toString()).map((text) => {
    const bytes = Buffer.from(text, 'base64');
    return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
  });
}

// [options, recordRef, class, message]: each member's wrong types, NaN,
// infinities, values just past its range and huge ones.
const BAD_SETUPS = [
  [{ level: '-6' }, false, TypeError, 'options.level muss eine Zahl sein'],
  [{ level: null }, false, TypeError, 'options.level muss eine Zahl sein'],
  [{ level: NaN }, false, RangeError, 'options.level muss zwischen -120 und -0.5 liegen'],
  [{ level: -0.49 }, false, RangeError, 'options.level muss zwischen -120 und -0.5 liegen'],
  [{ level: -120.01 }, false, RangeError, 'options.level muss zwischen -120 und -0.5 liegen'],
  [{ level: -Infinity }, false, RangeError, 'options.level muss zwischen -120 und -0.5 liegen'],
  [{ outputChannels: 2 }, false, TypeError, 'options.outputChannels muss ein Array von Kanalnummern sein'],
  [{ outputChannels: new Int32Array([1]) }, false, TypeError, 'options.outputChannels muss ein Array von Kanalnummern sein'],
  [{ outputChannels: [1, '2'] }, false, TypeError, 'options.outputChannels muss ein Array von Kanalnummern sein'],
  // A hole reads as undefined; the first entry decides, not the length.
  [{ outputChannels: new Array(2 ** 32 - 1) }, false, TypeError, 'options.outputChannels muss ein Array von Kanalnummern sein'],
  [{ outputChannels: [] }, false, RangeError, 'options.outputChannels darf nicht leer sein'],
  [{ outputChannels: [0] }, false, RangeError, 'options.outputChannels muss ganze Zahlen von 1 bis 1024 enthalten'],
  [{ outputChannels: [1.5] }, false, RangeError, 'options.outputChannels muss ganze Zahlen von 1 bis 1024 enthalten'],
  [{ outputChannels: [1025] }, false, RangeError, 'options.outputChannels muss ganze Zahlen von 1 bis 1024 enthalten'],
  [{ outputChannels: [NaN] }, false, RangeError, 'options.outputChannels muss ganze Zahlen von 1 bis 1024 enthalten'],
  [{ outputChannels: [2, 1, 2] }, false, RangeError, 'options.outputChannels enthaelt einen Kanal doppelt'],
  [{ outputChannels: new Array(1e6).fill(3) }, false, RangeError, 'options.outputChannels enthaelt einen Kanal doppelt'],
  [{ inputChannel: '1' }, false, TypeError, 'options.inputChannel muss eine Zahl sein'],
  [{ inputChannel: 0 }, false, RangeError, 'options.inputChannel muss eine ganze Zahl von 1 bis 1024 sein'],
  [{ inputChannel: 2 ** 32 + 1 }, false, RangeError, 'options.inputChannel muss eine ganze Zahl von 1 bis 1024 sein'],
  [{ referenceChannel: [2] }, true, TypeError, 'options.referenceChannel muss eine Zahl sein'],
  [{ referenceChannel: -1 }, false, RangeError, 'options.referenceChannel muss eine ganze Zahl von 1 bis 1024 sein'],
  // The defaults count: input 1, reference 2.
  [{ referenceChannel: 1 }, true, RangeError, 'options.inputChannel und options.referenceChannel muessen verschieden sein'],
  [{ inputChannel: 2 }, true, RangeError, 'options.inputChannel und options.referenceChannel muessen verschieden sein'],
  [{ sampleRate: '48000' }, false, TypeError, 'options.sampleRate muss eine Zahl sein'],
  [{ sampleRate: 44100.5 }, false, RangeError, 'options.sampleRate muss eine ganze Zahl von 8000 bis 768000 sein'],
  [{ sampleRate: 7999 }, false, RangeError, 'options.sampleRate muss eine ganze Zahl von 8000 bis 768000 sein'],
  [{ sampleRate: 1e308 }, false, RangeError, 'options.sampleRate muss eine ganze Zahl von 8000 bis 768000 sein'],
  [{ startHz: 1n }, false, TypeError, 'options.startHz muss eine Zahl sein'],
  [{ startHz: 0 }, false, RangeError, 'options.startHz muss groesser als 0 und kleiner als endHz sein'],
  // The full build's default end at 48 kHz is 21600 Hz, the basic build's 24000 Hz.
  [{ startHz: 24000 }, false, RangeError, 'options.startHz muss groesser als 0 und kleiner als endHz sein'],
  [{ startHz: 100, endHz: 100 }, false, RangeError, 'options.startHz muss groesser als 0 und kleiner als endHz sein'],
  [{ startHz: 5e-324 }, false, RangeError, 'options.startHz muss groesser als 0 und kleiner als endHz sein'],
  [{ endHz: {} }, false, TypeError, 'options.endHz muss eine Zahl sein'],
  [{ endHz: 24001 }, false, RangeError, 'options.endHz muss groesser als 0 und hoechstens sampleRate / 2 sein'],
  [{ sampleRate: 44100, endHz: 22051 }, false, RangeError, 'options.endHz muss groesser als 0 und hoechstens sampleRate / 2 sein'],
  [{ endHz: Infinity }, false, RangeError, 'options.endHz muss groesser als 0 und hoechstens sampleRate / 2 sein'],
  [{ tailSec: true }, false, TypeError, 'options.tailSec muss eine Zahl sein'],
  [{ tailSec: -0.001 }, false, RangeError, 'options.tailSec muss zwischen 0 und 600 liegen'],
  [{ tailSec: 600.5 }, false, RangeError, 'options.tailSec muss zwischen 0 und 600 liegen'],
  [{ tailSec: NaN }, false, RangeError, 'options.tailSec muss zwischen 0 und 600 liegen'],
  [{ pauseSec: '1' }, false, TypeError, 'options.pauseSec muss eine Zahl sein'],
  [{ pauseSec: -1 }, false, RangeError, 'options.pauseSec muss zwischen 0 und 600 liegen'],
  [{ pauseSec: 1e308 }, false, RangeError, 'options.pauseSec muss zwischen 0 und 600 liegen'],
  [{ seed: 1n }, false, TypeError, 'options.seed muss eine Zahl sein'],
  [{ seed: -1 }, false, RangeError, 'options.seed muss eine ganze Zahl von 0 bis 4294967295 sein'],
  [{ seed: 2 ** 32 }, false, RangeError, 'options.seed muss eine ganze Zahl von 0 bis 4294967295 sein'],
  [{ seed: 0.5 }, false, RangeError, 'options.seed muss eine ganze Zahl von 0 bis 4294967295 sein'],
];
const SETUP_MEMBERS = ['level', 'outputChannels', 'inputChannel', 'referenceChannel', 'sampleRate', 'startHz',
  'endHz', 'tailSec', 'pauseSec', 'seed'];

test('the setup on a four-channel loopback at 48 kHz', async (t) => {
  await startLoopbackServer({ loopbackPorts: 4 });
  t.after(stopJack);

  for (const build of builds) {
    const { name, addon, basic } = build;

    await t.test(`${name}: wrong setup values throw before anything starts`, () => {
      const UNKNOWN = 4242;
      for (const [options, recordRef, type, message] of BAD_SETUPS) {
        // The basic build's sweep ends at 24000 Hz: a start of 24000 Hz is its end too.
        assert.throws(() => addon.startSweep(UNKNOWN, UNKNOWN, 0.1, 0, 1, recordRef, null, options),
          (error) => error instanceof type && error.message === message &&
            error.code === (type === TypeError ? 'ERR_INVALID_ARG_TYPE' : 'ERR_OUT_OF_RANGE'),
          describe(options));
      }
      // A getter's own exception passes as it is.
      for (const member of SETUP_MEMBERS) {
        const thrown = new Error(`from ${member}`);
        const options = Object.defineProperty({}, member, { get() { throw thrown; } });
        assert.throws(() => addon.startSweep(UNKNOWN, UNKNOWN, 0.1, 0, 1, true, null, options), (e) => e === thrown);
      }
      // The limits themselves, and undefined for absent, start a measurement
      // (rejected here for its device).
      for (const options of [{ level: -120 }, { level: -0.5 }, { outputChannels: [1024, 1] }, { inputChannel: 1024 },
        { sampleRate: 8000 }, { sampleRate: 768000 }, { startHz: 1e-300, endHz: 4000 }, { endHz: 24000 },
        { tailSec: 0 }, { tailSec: 600 }, { pauseSec: 0 }, { seed: 0 }, { seed: 2 ** 32 - 1 },
        Object.fromEntries(SETUP_MEMBERS.map((member) => [member, undefined]))]) {
        const measurement = addon.startSweep(UNKNOWN, UNKNOWN, 0.1, 0, 1, false, null, options);
        assert.ok(measurement instanceof Promise, describe(options));
        measurement.catch(() => {});
      }
    });

    await t.test(`${name}: the level is the recorded stimulus' peak; the response stays`, async () => {
      // [why, kind, duration, FIR]
      const fir = new Float64Array([0.05, 0.1, 0.2, 0.3, 0.2, 0.1, 0.05]);
      const cases = [['sweep', 0, 1, null], ['white noise', 2, 0.2, null], ...(basic ? [] : [['the FIR path', 0, 0.2, fir]])];
      for (const [why, kind, durationSec, taps] of cases) {
        const responses = [];
        for (const level of [-40, -20, -6, -0.5]) {
          const { result, loudestDb } = await measureWithPeak(addon, [ID, ID, durationSec, kind, 1, false, taps], { level });
          assert.ok(Math.abs(loudestDb - level) < 0.01, `${why} at ${level} dBFS: ${loudestDb.toFixed(4)} dB`);
          if (kind === 2) assert.ok(Math.abs(20 * Math.log10(peakOf(result.mic)) - level) < 0.01);
          responses.push(result.mic);
        }
        if (why !== 'sweep') continue;
        const plain = await addon.startSweep(ID, ID, durationSec, kind, 1, false);
        const peak = peakOf(plain.mic);
        const worst = Math.max(...responses.map((mic) => maxDifference(mic, plain.mic))) / peak;
        t.diagnostic(`${name}: 1 s sweep at -40 … -0.5 dBFS against no level: largest difference ${worst.toExponential(2)} of the peak`);
        assert.ok(worst < 1e-4, `${worst}`);
        assert.equal(peakIndex(responses[0]), LOOPBACK_DELAY);
      }
    });

    await t.test(`${name}: output and input channels`, async () => {
      // [options, the channel mic hears, the one ref hears (0: silence)]: input
      // N of the loopback returns output N.
      const cases = [
        [{ outputChannels: [2] }, 0, 2],
        [{ outputChannels: [3], inputChannel: 3 }, 3, 0],
        [{ outputChannels: [1, 4], inputChannel: 4, referenceChannel: 1 }, 4, 1],
        [{ outputChannels: [4], inputChannel: 2, referenceChannel: 4 }, 0, 4],
        [{ outputChannels: [2, 3], inputChannel: 3, referenceChannel: 1 }, 3, 0],
      ];
      for (const [options, micHears, refHears] of cases) {
        const why = JSON.stringify(options);
        const { mic, ref } = await addon.startSweep(ID, ID, 0.1, 0, 1, true, null, options);
        const routed = Math.max(peakOf(mic), peakOf(ref));
        assert.ok(routed > 0.9, why);
        for (const [samples, hears] of [[mic, micHears], [ref, refHears]]) {
          if (hears) {
            assert.equal(peakIndex(samples), LOOPBACK_DELAY, why);
            assert.ok(peakOf(samples) > 0.9, why);
          } else {
            assert.ok(peakOf(samples) < routed * 1e-6, `${why}: ${peakOf(samples)}`);
          }
        }
      }
    });

    await t.test(`${name}: channels and rates the device lacks are refused at once`, async () => {
      const cases = [
        [{ outputChannels: [1, 5] }, false, 'ERR_AUDIO_CHANNEL_UNSUPPORTED', 'Ausgangskanal 5 nicht vorhanden (Ausgangskanaele des Geraets: 4)'],
        [{ inputChannel: 5 }, false, 'ERR_AUDIO_CHANNEL_UNSUPPORTED', 'Eingangskanal 5 nicht vorhanden (Eingangskanaele des Geraets: 4)'],
        [{ referenceChannel: 6 }, true, 'ERR_AUDIO_CHANNEL_UNSUPPORTED', 'Eingangskanal 6 nicht vorhanden (Eingangskanaele des Geraets: 4)'],
        [{ sampleRate: 96000 }, false, 'ERR_AUDIO_RATE_UNSUPPORTED', 'Abtastrate 96000 Hz nicht unterstuetzt (Abtastraten des Ausgabegeraets: 48000 Hz)'],
      ];
      for (const [options, recordRef, code, message] of cases) {
        const started = performance.now();
        const error = await rejection(addon.startSweep(ID, ID, 0.2, 0, 1, recordRef, null, options));
        const ms = performance.now() - started;
        assert.equal(error.message, message);
        assert.equal(error.code, code);
        // Retrying the open would take a second of pauses alone.
        assert.ok(ms < 900, `${message}: rejected after ${ms.toFixed(0)} ms`);
      }
    });

    await t.test(`${name}: seeded noise is the same in every process and leaves rand() alone`, () => {
      const kind = 1;  // pink noise
      const durationSec = 0.1;
      const [first, firstThenUnseeded] = seededThenUnseeded(build, kind, durationSec, 42);
      const [again] = seededThenUnseeded(build, kind, durationSec, 42);
      const [other] = seededThenUnseeded(build, kind, durationSec, 43);
      assert.equal(maxDifference(first, again), 0);
      assert.ok(maxDifference(first, other) > 0.01);
      // glibc's rand() seeded with 42, and unseeded as in a fresh process.
      assert.equal(maxDifference(first, reference(build, kind, durationSec, 42)), 0);
      assert.equal(maxDifference(firstThenUnseeded, reference(build, kind, durationSec)), 0);
    });

    await t.test(`${name}: a chosen tail records a long decay whole`, async () => {
      // A reverberant system of T60 = 2 s at every frequency.
      const t60Sec = 2;
      const measure = async (options) => {
        // A fresh client each time: the last measurement's decay must not ring on.
        const filter = await startFilter(['decay', t60Sec]);
        try {
          return await addon.startSweep(ID, filterDeviceId(addon), 1, 0, 1, false, null, options);
        } finally {
          await filter.stop();
        }
      };
      const today = await measure({});
      assert.equal(today.mic.length, 2 ** 17);
      const { mic } = await measure({ tailSec: 3 });
      assert.equal(mic.length, 2 ** 18);
      const band = decayTimes(mic, { sampleRate: 48000 }).find((b) => b.centreHz === 8000);
      t.diagnostic(`${name}: 8 kHz octave of T60 = 2 s: T20 ${band.t20S?.toFixed(3)} s, T30 ${band.t30S?.toFixed(3)} s`);
      for (const seconds of [band.t20S, band.t30S]) assert.ok(Math.abs(seconds / t60Sec - 1) < 0.03, `${seconds} s`);
    });

    await t.test(`${name}: the pause between captures`, async () => {
      // Longer than the default 0.8 s, so that the option is what made it.
      const pauseSec = 1.2;
      let pausedAt;
      let resumedAt;
      await addon.startSweep(ID, ID, 0.05, 2, 2, false, null, {
        pauseSec,
        onProgress: (report) => {
          if (report.phase === 'pause') pausedAt ??= performance.now();
          if (report.phase === 'capture' && report.repetition === 2) resumedAt ??= performance.now();
        },
      });
      assert.ok(resumedAt - pausedAt >= pauseSec * 1000 - 20, `${resumedAt - pausedAt} ms`);
    });

    await t.test(`${name}: the listing's rates`, () => {
      const plain = addon.getAudioDevices();
      const withRates = addon.getAudioDevices({ sampleRates: true });
      assert.deepEqual(Object.keys(plain[0]), DEVICE_KEYS);
      assert.deepEqual(Object.keys(withRates[0]), [...DEVICE_KEYS, 'sampleRates', 'preferredSampleRate']);
      assert.deepEqual(withRates[0].sampleRates, [48000]);
      assert.equal(withRates[0].preferredSampleRate, 48000);
      assert.deepEqual(withRates.map(({ sampleRates, preferredSampleRate, ...entry }) => entry), plain);
      // Only true counts.
      for (const options of [{ sampleRates: 1 }, { sampleRates: 'true' }, {}]) {
        assert.deepEqual(addon.getAudioDevices(options), plain);
      }
      const thrown = new Error('from the getter');
      assert.throws(() => addon.getAudioDevices({ get sampleRates() { throw thrown; } }), (e) => e === thrown);
    });
  }
});

for (const [rate, endHz, topHz, length] of [[44100, 22050, 20000, 2 ** 17], [96000, 45000, 40000, 2 ** 18]]) {
  test(`a loopback at ${rate} Hz`, async (t) => {
    await startLoopbackServer({ rate });
    t.after(stopJack);
    for (const { name, addon, basic } of builds) {
      await t.test(`${name}: a 1 s sweep to ${endHz} Hz measures flat to ${topHz} Hz`, async () => {
        const result = await addon.startSweep(ID, ID, 1, 0, 1, true, null, { sampleRate: rate, endHz });
        assert.equal(result.mic.length, length);
        assert.equal(result.ref.length, length);
        if (!basic) {
          assert.equal(result.sweepLen, rate);
          assert.equal(result.sampleRate, rate);
        }
        assert.equal(peakIndex(result.mic), LOOPBACK_DELAY);
        const [low, high] = levelRangeDb(result.mic, rate, 20, topHz);
        assert.ok(low > -0.01 && high < 0.01, `${low.toFixed(4)} … ${high.toFixed(4)} dB`);
        assert.ok(addon.getAudioDevices({ sampleRates: true })[0].sampleRates.includes(rate));
      });

      await t.test(`${name}: another rate is refused at once; without the option, the open fails as before`, async () => {
        const refused = await rejection(addon.startSweep(ID, ID, 0.1, 0, 1, false, null, { sampleRate: 48000 }));
        assert.equal(refused.code, 'ERR_AUDIO_RATE_UNSUPPORTED');
        assert.equal(refused.message, `Abtastrate 48000 Hz nicht unterstuetzt (Abtastraten des Ausgabegeraets: ${rate} Hz)`);
        // The open's retries take a second; one server shows it.
        if (rate !== 44100) return;
        const failed = await rejection(addon.startSweep(ID, ID, 0.1, 0, 1, false));
        assert.equal(failed.message, 'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.');
      });
    }
  });
}
