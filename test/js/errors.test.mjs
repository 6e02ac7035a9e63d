// Every cause of an error the module raises, with the class, code and exact
// text it comes with, on both builds: what an application branches on. The
// causes that need a server to fail or to be absent are checked where those
// faults are made: a stream that cannot be opened (no server, a stalled one)
// in faults.test.mjs, interrupted and stalled streams in startSweep.test.mjs,
// the setup's errors and its refusals by the devices (a channel, a rate) in
// startSweep_setup.test.mjs; the aborts in options.test.mjs, the loader's
// errors in package.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { builds, stopJack, startLoopbackServer, LOOPBACK_ID as ID } from './support.mjs';
import * as analysis from '../../analysis.mjs';

const OPEN_TEXT = 'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.';
const TOO_SHORT_TEXT = 'Sweep zu kurz fuer die Latenz des Audio-Pfads: die Aufnahme endet, bevor der Sweep ' +
  'zurueckkommt. Ein laengerer Sweep behebt das.';

const f64 = (...values) => new Float64Array(values);
const table = f64(100, 1000);

// [cause, builds it applies to, call, class, code, text]; a call either throws
// or returns a promise that rejects.
const CAUSES = [
  ['a required number missing', 'both', (a) => a.startSweep(), TypeError, 'ERR_INVALID_ARG_TYPE', 'A number was expected'],
  ['a required boolean missing', 'both', (a) => a.startSweep(ID, ID, 1, 0, 1), TypeError, 'ERR_INVALID_ARG_TYPE',
    'A boolean was expected'],
  ['the window name not a string', 'both', (a) => a.generateFirLite(table, table, 48000, 5, 7), TypeError,
    'ERR_INVALID_ARG_TYPE', 'A string was expected'],
  ['samples not a typed array', 'both', (a) => a.computeWavelet([1, 2], 48000), Error, 'ERR_INVALID_ARG_TYPE',
    'Invalid argument'],
  ['samples of another element type', 'both', (a) => a.computeWavelet(new Float32Array(4), 48000), TypeError,
    'ERR_INVALID_ARG_TYPE', 'samples muss ein Float64Array sein'],
  ['a FIR of another element type', 'full', (a) => a.startSweep(ID, ID, 1, 0, 1, false, new Float32Array(3)),
    TypeError, 'ERR_INVALID_ARG_TYPE', 'fir muss ein Float64Array sein'],
  ['a table of another element type', 'both', (a) => a.generateFirLite(table, new Int16Array(2), 48000, 5, 'hann'),
    TypeError, 'ERR_INVALID_ARG_TYPE', 'mags muss ein Float64Array sein'],
  ['options.signal no AbortSignal', 'both', (a) => a.computeWavelet(f64(), 48000, { signal: {} }), TypeError,
    'ERR_INVALID_ARG_TYPE', 'options.signal muss ein AbortSignal sein'],
  ['options.onProgress no function', 'both', (a) => a.computeWavelet(f64(), 48000, { onProgress: 1 }), TypeError,
    'ERR_INVALID_ARG_TYPE', 'options.onProgress muss eine Funktion sein'],
  ['durationSec 0', 'full', (a) => a.startSweep(ID, ID, 0, 0, 1, false), Error, 'ERR_INVALID_ARG_VALUE',
    'durationSec muss > 0 sein'],
  ['a stimulus without samples', 'full', (a) => a.startSweep(ID, ID, 1e-5, 0, 1, false), Error,
    'ERR_INVALID_ARG_VALUE', 'Sweep ist leer'],
  ['more samples than 32 bits count', 'both', (a) => a.startSweep(ID, ID, 1e6, 0, 1, false), Error,
    'ERR_INVALID_ARG_VALUE', 'durationSec ist zu gross'],
  ['a measurement beyond the memory', 'both', (a) => a.startSweep(ID, ID, 80000, 0, 1, true), Error,
    'ERR_OUT_OF_MEMORY', 'Nicht genug Speicher fuer die Berechnung.'],
  ['a wavelet rate of 0', 'both', (a) => a.computeWavelet(f64(1), 0), Error, 'ERR_INVALID_ARG_VALUE',
    'sampleRate muss > 0 sein'],
  ['a wavelet rate too large', 'both', (a) => a.computeWavelet(f64(1), Infinity), Error, 'ERR_INVALID_ARG_VALUE',
    'sampleRate ist zu gross'],
  ['a design rate of 0', 'full', (a) => a.generateFirLite(table, table, 0, 5, 'hann'), Error,
    'ERR_INVALID_ARG_VALUE', 'sampleRate muss > 0 sein'],
  ['tables of different lengths', 'full', (a) => a.generateFirLite(table, f64(0), 48000, 5, 'hann'), Error,
    'ERR_INVALID_ARG_VALUE', 'freqs und mags muessen gleich lang sein'],
  ['a transform past 2^31 points', 'full', (a) => a.generateFirLite(table, table, 48000, 2 ** 29, 'hann'), Error,
    'ERR_INVALID_ARG_VALUE', 'nextPowerOf2: overflow'],
  ['too many taps', 'full', (a) => a.generateFirLite(table, table, 48000, 4194304, 'hann'), Error,
    'ERR_INVALID_ARG_VALUE', 'numTaps muss <= 4194303 sein'],
  ['too many taps', 'basic', (a) => a.generateFirLite(table, table, 48000, 8388609, 'hann'), Error,
    'ERR_INVALID_ARG_VALUE', 'numTaps muss <= 8388608 sein'],
  ['aborted before the call', 'both', (a) => a.computeWavelet(f64(1), 48000, { signal: AbortSignal.abort() }), Error,
    'ABORT_ERR', 'Berechnung abgebrochen.'],
  // The server lists devices, but not this one: told apart from a device that
  // cannot be opened, with the same text.
  ['an output device the server does not list', 'both', (a) => a.startSweep(12345, ID, 0.1, 0, 1, false), Error,
    'ERR_AUDIO_DEVICE_UNKNOWN', OPEN_TEXT],
  ['an input device the server does not list', 'both', (a) => a.startSweep(ID, 12345, 0.1, 0, 1, false), Error,
    'ERR_AUDIO_DEVICE_UNKNOWN', OPEN_TEXT],
  ['device id 0, which NaN reads as', 'both', (a) => a.startSweep(NaN, ID, 0.1, 0, 1, false), Error,
    'ERR_AUDIO_DEVICE_UNKNOWN', OPEN_TEXT],
];

// The analysis module's own argument errors, the same in both builds.
const ANALYSIS_CAUSES = [
  ['an impulse response of another type', () => analysis.magnitudeResponse(new Float32Array(8), { sampleRate: 48000 }),
    TypeError, 'ERR_INVALID_ARG_TYPE', 'ir muss ein Float64Array sein'],
  ['no options object', () => analysis.groupDelay(f64(1, 0), null), TypeError, 'ERR_INVALID_ARG_TYPE',
    'options muss ein Objekt sein'],
  // The same text for a wrong type and a value out of range; the class and code tell them apart.
  ['a sample rate given as a string', () => analysis.magnitudeResponse(f64(1, 0), { sampleRate: '48000' }), TypeError,
    'ERR_INVALID_ARG_TYPE', 'sampleRate muss eine endliche Zahl > 0 sein'],
  ['a sample rate of 0', () => analysis.magnitudeResponse(f64(1, 0), { sampleRate: 0 }), RangeError,
    'ERR_OUT_OF_RANGE', 'sampleRate muss eine endliche Zahl > 0 sein'],
  ['an FRD text without data', () => analysis.parseFrd('* only a comment'), Error, 'ERR_INVALID_ARG_VALUE',
    'text enthaelt keine Datenzeile'],
  ['an empty impulse response', () => analysis.decayTimes(f64(), { sampleRate: 48000 }), RangeError,
    'ERR_OUT_OF_RANGE', 'ir darf nicht leer sein'],
];

// The error `call` ends in, thrown or as its promise's rejection; whether it threw.
async function failureOf(call) {
  let value;
  try {
    value = call();
  } catch (error) {
    return { error, thrown: true };
  }
  assert.ok(value instanceof Promise, 'neither thrown nor a promise');
  try {
    await value;
  } catch (error) {
    return { error, thrown: false };
  }
  assert.fail('the call succeeded');
}

function assertCoded(error, type, code, text, why) {
  assert.equal(error.constructor, type, why);
  assert.deepEqual([error.code, error.message], [code, text], why);
}

const streamPorts = () => execFileSync('jack_lsp', { env: process.env, encoding: 'utf8' })
  .split('\n').filter((port) => port && !port.startsWith('loopback:'));

test('each cause of an error gives its class, code and exact text', async (t) => {
  await startLoopbackServer();
  t.after(stopJack);
  for (const { name, addon } of builds) {
    await t.test(name, async () => {
      for (const [why, only, call, type, code, text] of CAUSES) {
        if (only !== 'both' && only !== name) continue;
        const { error } = await failureOf(() => call(addon));
        assertCoded(error, type, code, text, why);
      }
    });
  }

  await t.test('the analysis module', async () => {
    for (const [why, call, type, code, text] of ANALYSIS_CAUSES) {
      const { error, thrown } = await failureOf(call);
      assert.ok(thrown, why);
      assertCoded(error, type, code, text, why);
    }
  });
});

test('a sweep too short for its path is refused before anything plays', async (t) => {
  // With a period of 8192 frames the loopback delays by 16384 frames and the
  // stream reports 24576. Where a sweep is just long enough: the pipeline's
  // tests (test_measurement.cpp).
  await startLoopbackServer({}, 8192);
  t.after(stopJack);
  for (const { name, addon } of builds) {
    await t.test(name, async () => {
      // 0.17 s: 8160 samples, recorded with their tail up to 16384 frames.
      const reports = [];
      const { error } = await failureOf(() => addon.startSweep(ID, ID, 0.17, 0, 1, true, undefined,
        { onProgress: (report) => reports.push(report) }));
      const ports = streamPorts();
      assertCoded(error, Error, 'ERR_SWEEP_TOO_SHORT', TOO_SHORT_TEXT);
      assert.deepEqual(ports, [], 'the stream is closed at the rejection');
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.deepEqual(reports, [], 'no capture began');
    });
  }
});
