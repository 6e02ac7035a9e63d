import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { builds, startJack, stopJack, jackPid, LOOPBACK_ID } from './support.mjs';

const OPEN_FAILED = 'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.';
// The documented rejections and the codes they may carry.
const DOCUMENTED = new Map([
  [OPEN_FAILED, ['ERR_AUDIO_DEVICE_OPEN', 'ERR_AUDIO_DEVICE_UNKNOWN']],
  ['Hardware-Fehler: Audio-Stream wurde unterbrochen.', ['ERR_AUDIO_STREAM_INTERRUPTED']],
  ['Hardware-Fehler: Audio-Stream reagiert nicht mehr.', ['ERR_AUDIO_STREAM_STALLED']],
]);
// The loopback returns the stimulus 2048 samples late: the impulse response of
// a sweep peaks there.
const LOOPBACK_DELAY = 2048;

function peakIndex(samples) {
  let best = 0;
  for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i]) > Math.abs(samples[best])) best = i;
  return best;
}

// Settles within boundMs, with a result or one of the documented rejections.
async function settles(promise, boundMs) {
  const begin = performance.now();
  let timer;
  const outcome = await Promise.race([
    promise.then((value) => ({ value }), (error) => ({ error })),
    new Promise((resolve) => { timer = setTimeout(() => resolve({ timedOut: true }), boundMs); }),
  ]);
  clearTimeout(timer);
  assert.ok(!outcome.timedOut, `still pending after ${boundMs} ms`);
  if (outcome.error) {
    const { message, code } = outcome.error;
    assert.ok(DOCUMENTED.get(message)?.includes(code), `${code}: ${message}`);
  }
  return { ...outcome, ms: performance.now() - begin };
}

// The next call works. One retry: on a machine where other JACK servers of the
// same user start and stop, a client now and then fails to connect for a
// moment; the module keeps no state that a retry could hide.
let retries = 0;
async function measuresCorrectly(addon) {
  let result;
  try {
    result = await addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false);
  } catch (error) {
    if (error.message !== OPEN_FAILED || retries++ > 3) throw error;
    result = await addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false);
  }
  assert.equal(peakIndex(result.mic), LOOPBACK_DELAY);
}

test('no audio server at all', async (t) => {
  stopJack();
  for (const { name, addon } of builds) {
    await t.test(`${name}: measurements reject at once, the other functions work, a new server is used`, async () => {
      assert.deepEqual(addon.getAudioDevices(), []);
      for (let round = 0; round < 3; round++) {
        const { error } = await settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false), 5000);
        assert.deepEqual([error?.code, error?.message], ['ERR_AUDIO_DEVICE_OPEN', OPEN_FAILED]);
      }
      const map = await addon.computeWavelet(new Float64Array(300), 48000);
      assert.equal(map.numTimes, 20);
      assert.ok(addon.generateFirLite(new Float64Array(0), new Float64Array(0), 48000, 31, 'hann'));
      startJack();
      try {
        await measuresCorrectly(addon);
      } finally {
        stopJack();
      }
    });
  }
});

test('on the loopback server', async (t) => {
  startJack();
  t.after(stopJack);
  t.after(() => t.diagnostic(`measurements retried after a failed connection: ${retries}`));
  for (const { name, addon } of builds) {
    await t.test(`${name}: unknown device ids reject, the next measurement works`, async () => {
      const ids = [[0, 0], [1, 1], [128, 128], [130, 130], [2 ** 32 - 1, 2 ** 32 - 1],
        [LOOPBACK_ID, 5], [5, LOOPBACK_ID]];
      for (const [out, input] of ids) {
        const { error, ms } = await settles(addon.startSweep(out, input, 0.2, 0, 1, true), 5000);
        assert.deepEqual([error?.code, error?.message], ['ERR_AUDIO_DEVICE_UNKNOWN', OPEN_FAILED],
          `devices ${out} and ${input}`);
        // An id that is not listed is refused without the open's retries,
        // which pause 1 s in all; 0 (what NaN and Infinity read as) too.
        assert.ok(ms < 600, `devices ${out} and ${input}: rejected after ${Math.round(ms)} ms`);
      }
      await measuresCorrectly(addon);
    });

    await t.test(`${name}: measurements started while others run on the same device`, async () => {
      // The streams hear each other, so only their ending is checked.
      const first = settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 1, 0, 1, true), 8000);
      await new Promise((resolve) => setTimeout(resolve, 150));
      const more = [0.3, 0.5, 0.2].map((durationSec, kind) =>
        settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, durationSec, kind, 1, false), 8000));
      const outcomes = await Promise.all([first, ...more]);
      for (const outcome of outcomes) if (outcome.value) assert.ok(outcome.value.mic.length > 0);
      t.diagnostic(`${name}: ${outcomes.map((o) => (o.value ? 'result' : o.error.message)).join('; ')}`);
      await measuresCorrectly(addon);
    });

    await t.test(`${name}: server killed during a measurement, three times over`, async () => {
      for (let round = 0; round < 3; round++) {
        const begin = performance.now();
        const measurement = settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 2, round, 2, true), 9000);
        await new Promise((resolve) => setTimeout(resolve, 400 + 300 * round));
        const killedAfter = performance.now() - begin;
        // SIGKILL: the server gets no chance to tell its clients.
        const pidFile = `${process.env.TMPDIR ?? '/tmp'}/sorvanti-jack-${process.env.JACK_DEFAULT_SERVER}.pid`;
        process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGKILL');
        const { error, ms } = await measurement;
        assert.ok(error, 'a measurement whose server died resolved');
        assert.ok(ms > killedAfter, `rejected with "${error.message}" before the server was killed`);
        startJack();
        await measuresCorrectly(addon);
      }
    });
  }
});

// Once the server runs again, the step stuck in it returns and calls work again.
async function recovers(addon) {
  for (let i = 0; i < 100 && !addon.getAudioDevices().some((d) => d.id === LOOPBACK_ID); i++) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await measuresCorrectly(addon);
}

test('a stalled server holds no call past its bound', async (t) => {
  startJack();
  t.after(stopJack);
  const quickly = (call, why) => {
    const begin = performance.now();
    const value = call();
    assert.ok(performance.now() - begin < 500, `${why}: ${Math.round(performance.now() - begin)} ms`);
    return value;
  };
  for (const { name, addon } of builds) {
    await t.test(`${name}: a listing, then a measurement, while the server is stopped`, async () => {
      await measuresCorrectly(addon);
      const pid = jackPid();
      process.kill(pid, 'SIGSTOP');
      try {
        const begin = performance.now();
        assert.deepEqual(addon.getAudioDevices(), []);
        const ms = performance.now() - begin;
        assert.ok(ms < 11000, `the listing held the JavaScript thread ${Math.round(ms)} ms`);
        // Its probe is still stuck in the server: later calls give up at once.
        assert.deepEqual(quickly(() => addon.getAudioDevices(), 'second listing'), []);
        const { error } = await settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false), 2000);
        assert.deepEqual([error?.code, error?.message], ['ERR_AUDIO_DEVICE_OPEN', OPEN_FAILED]);
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await recovers(addon);
    });

    await t.test(`${name}: a measurement started while the server is stopped`, async () => {
      const pid = jackPid();
      process.kill(pid, 'SIGSTOP');
      try {
        const pending = settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false), 12500);
        const { error, ms } = await pending;
        assert.deepEqual([error?.code, error?.message], ['ERR_AUDIO_DEVICE_OPEN', OPEN_FAILED]);
        assert.ok(ms > 9000, `rejected after ${Math.round(ms)} ms, before its bound`);
        // The stuck open is left to its own thread; nothing waits for it.
        assert.deepEqual(quickly(() => addon.getAudioDevices(), 'listing'), []);
        assert.equal((await settles(addon.startSweep(LOOPBACK_ID, LOOPBACK_ID, 0.2, 0, 1, false), 1000)).error?.message,
          OPEN_FAILED);
      } finally {
        process.kill(pid, 'SIGCONT');
      }
      await recovers(addon);
    });
  }
});
