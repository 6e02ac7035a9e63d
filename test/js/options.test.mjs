// The options of the two long calls: cancellation by an AbortSignal and
// progress reports, on the loopback server, both builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { builds, stopJack, jackConnect, jackPid, startLoopbackServer, LOOPBACK_ID as ID } from './support.mjs';

const LOOPBACK_DELAY = 2048;
const ABORTED = { startSweep: 'Messung abgebrochen.', computeWavelet: 'Berechnung abgebrochen.' };

function peakIndex(samples) {
  let best = 0;
  for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i]) > Math.abs(samples[best])) best = i;
  return best;
}

// The rejection of `promise`, and how long after `abortedAt()` it came.
async function abortion(promise, abortedAt) {
  try {
    await promise;
  } catch (error) {
    return { error, ms: performance.now() - abortedAt() };
  }
  assert.fail('the call resolved');
}

function assertAbortError(error, fn, reason) {
  assert.ok(error instanceof Error);
  assert.equal(error.name, 'AbortError');
  assert.equal(error.code, 'ABORT_ERR');
  assert.equal(error.message, ABORTED[fn]);
  assert.equal(error.cause, reason);
}

async function measuresCorrectly(addon) {
  const result = await addon.startSweep(ID, ID, 0.2, 0, 1, false);
  assert.equal(peakIndex(result.mic), LOOPBACK_DELAY);
}

test('abort and progress on the loopback', async (t) => {
  await startLoopbackServer();
  t.after(stopJack);
  // Input 2 hears input 1 once more: twice the sweep's peak of 0.707 clips there.
  jackConnect('loopback:capture_1', 'loopback:playback_2');

  for (const { name, addon } of builds) {
    await t.test(`${name}: a measurement's progress`, async () => {
      const reports = [];
      const result = await addon.startSweep(ID, ID, 0.5, 0, 2, true, undefined,
        { onProgress: (report) => reports.push(report) });
      const settled = reports.length;
      await new Promise((resolve) => setTimeout(resolve, 200));
      assert.equal(reports.length, settled, 'no report after the promise settled');
      assert.equal(result.mic.length, 2 ** 16);

      assert.deepEqual(Object.keys(reports[0]), ['phase', 'repetition', 'repetitions', 'framesDone',
        'framesTotal', 'peakDb', 'clipped', 'dropouts']);
      const phases = reports.map((r) => `${r.phase} ${r.repetition}`)
        .filter((phase, i, all) => phase !== all[i - 1]);
      assert.deepEqual(phases, ['opening 1', 'capture 1', 'pause 1', 'capture 2', 'processing 2']);
      // Two captures of 1 s (sweep and tail), a pause of 0.8 s: about 56
      // reports at 50 ms; far fewer means the reports do not run.
      assert.ok(reports.length > 25, `${reports.length} reports`);
      for (let i = 1; i < reports.length; i++) {
        const [a, b] = [reports[i - 1], reports[i]];
        if (a.repetition === b.repetition && a.phase === b.phase) assert.ok(b.framesDone >= a.framesDone);
        assert.ok((b.clipped[1] ?? 0) >= (a.clipped[1] ?? 0) && b.dropouts >= a.dropouts);
      }
      const last = reports.at(-1);
      assert.equal(last.framesDone, last.framesTotal);
      assert.equal(last.framesTotal, 24000 + 24000);
      // The loopback returns the sweep at its own peak, 0.707 (-3.01 dB).
      const loudest = Math.max(...reports.map((r) => r.peakDb[0]));
      assert.ok(Math.abs(loudest - 20 * Math.log10(0.707)) < 0.01, `${loudest} dB`);
      assert.ok(reports.every((r) => r.peakDb.length === (r.phase === 'opening' ? 1 : 2)));
      assert.deepEqual([last.clipped[0] === 0, last.clipped[1] > 0, last.dropouts], [true, true, 0]);
    });

    await t.test(`${name}: aborted wherever the call is`, async () => {
      // [why, function, arguments, when to abort (from the progress reports; null: before the call)]
      const longSignal = new Float64Array(48000 * 60).map((_, i) => Math.sin(i * 0.01));
      const cases = [
        ['before the call', 'startSweep', [ID, ID, 1, 0, 1, false], null],
        ['during the first capture', 'startSweep', [ID, ID, 2, 0, 2, true],
          (r) => r.phase === 'capture' && r.framesDone > 20000],
        ['during the pause', 'startSweep', [ID, ID, 0.2, 2, 3, false], (r) => r.phase === 'pause'],
        ['during processing', 'startSweep', [ID, ID, 1, 0, 1, true], (r) => r.phase === 'processing'],
        ['a wavelet map before the call', 'computeWavelet', [longSignal, 48000], null],
        ['during a wavelet map of a long signal', 'computeWavelet', [longSignal, 48000],
          (r) => r.fractionDone > 0.05],
      ];
      for (const [why, fn, args, when] of cases) {
        const controller = new AbortController();
        const reason = new Error(`stop: ${why}`);
        let abortedAt = 0;
        let reportsAfterAbort = 0;
        const onProgress = (report) => {
          if (abortedAt) reportsAfterAbort++;
          if (when?.(report) && !abortedAt) {
            abortedAt = performance.now();
            controller.abort(reason);
          }
        };
        if (!when) {
          controller.abort(reason);
          abortedAt = performance.now();
        }
        const padded = fn === 'startSweep' ? [...args, undefined] : args;
        const { error, ms } = await abortion(addon[fn](...padded, { signal: controller.signal, onProgress }),
          () => abortedAt);
        assertAbortError(error, fn, reason);
        assert.ok(ms < 100, `${why}: rejected ${ms.toFixed(1)} ms after the abort`);
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.equal(reportsAfterAbort, 0, `${why}: no report after the rejection`);
        if (fn === 'startSweep') await measuresCorrectly(addon);
      }
      const map = await addon.computeWavelet(new Float64Array(3000), 48000);
      assert.equal(map.numTimes, 200);
    });

    await t.test(`${name}: a wavelet map's progress`, async () => {
      const fractions = [];
      const signal = new Float64Array(48000 * 4).map((_, i) => Math.sin(i * 0.02));
      await addon.computeWavelet(signal, 48000, { onProgress: (r) => fractions.push(r.fractionDone) });
      assert.equal(fractions[0], 0);
      assert.equal(fractions.at(-1), 1);
      for (let i = 1; i < fractions.length; i++) assert.ok(fractions[i] >= fractions[i - 1]);
    });

    await t.test(`${name}: dropouts counted when the server stalls, clipping per channel`, async () => {
      const pid = jackPid();
      let last;
      let stalled = false;
      await addon.startSweep(ID, ID, 2, 0, 1, true, undefined, {
        onProgress: (report) => {
          last = report;
          if (!stalled && report.phase === 'capture' && report.framesDone > 30000) {
            stalled = true;
            process.kill(pid, 'SIGSTOP');
            setTimeout(() => process.kill(pid, 'SIGCONT'), 300);
          }
        },
      });
      assert.ok(last.dropouts > 0, 'a stall of 0.3 s is a dropout');
      assert.equal(last.clipped[0], 0);
      assert.ok(last.clipped[1] > 0);
    });

    await t.test(`${name}: an exception thrown by onProgress reaches the host; the call goes on`, () => {
      const code = `
        let uncaught = 0;
        process.on('uncaughtException', () => { uncaught++; });
        require(${JSON.stringify(builds.find((b) => b.name === name).path)})
          .startSweep(${ID}, ${ID}, 0.3, 0, 1, false, undefined, { onProgress() { throw new Error('from onProgress'); } })
          .then((r) => console.log(JSON.stringify({ uncaught, length: r.mic.length })),
                (e) => console.log(JSON.stringify({ uncaught, error: e.message })));`;
      const child = spawnSync(process.execPath, ['-e', code], { env: process.env, timeout: 20000 });
      const lines = child.stdout.toString().trim().split('\n');
      const outcome = JSON.parse(lines.at(-1));
      assert.equal(outcome.length, 2 ** 15);
      assert.ok(outcome.uncaught > 3, `${outcome.uncaught} uncaught exceptions`);
    });

    await t.test(`${name}: options that are not what they say throw; other values are ignored`, () => {
      const fir = new Float64Array([1]);
      for (const options of [null, 5, 'signal', [], {}, { signal: undefined, onProgress: undefined }]) {
        // Nothing to use: the call runs as without options (rejected here for its device).
        const measurement = addon.startSweep(4242, 4242, 0.1, 0, 1, false, fir, options);
        assert.ok(measurement instanceof Promise);
        measurement.catch(() => {});
        assert.ok(addon.computeWavelet(new Float64Array(30), 48000, options) instanceof Promise);
      }
      for (const [options, message] of [
        [{ signal: {} }, 'options.signal muss ein AbortSignal sein'],
        [{ signal: null }, 'options.signal muss ein AbortSignal sein'],
        [{ onProgress: 'no' }, 'options.onProgress muss eine Funktion sein'],
      ]) {
        assert.throws(() => addon.startSweep(4242, 4242, 0.1, 0, 1, false, null, options), { name: 'TypeError', message });
        assert.throws(() => addon.computeWavelet(new Float64Array(30), 48000, options), { name: 'TypeError', message });
      }
    });
  }
});
