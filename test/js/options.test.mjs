// The options of the two long calls: cancellation by an AbortSignal and
// progress reports, on the loopback server, both builds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync, execFileSync } from 'node:child_process';
import { builds, stopJack, jackConnect, jackPid, startLoopbackServer, LOOPBACK_ID as ID } from './support.mjs';

const LOOPBACK_DELAY = 2048;
const ABORTED = { startSweep: 'Messung abgebrochen.', computeWavelet: 'Berechnung abgebrochen.' };

function peakIndex(samples) {
  let best = 0;
  for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i]) > Math.abs(samples[best])) best = i;
  return best;
}

// Ports on the server other than the loopback's own: a measurement's stream.
const streamPorts = () => execFileSync('jack_lsp', { env: process.env, encoding: 'utf8' })
  .split('\n').filter((port) => port && !port.startsWith('loopback:'));

// The rejection of `promise`, how long after `abortedAt()` it came, and the
// stream's ports on the server right then.
async function abortion(promise, abortedAt) {
  try {
    await promise;
  } catch (error) {
    return { error, ms: performance.now() - abortedAt(), ports: streamPorts() };
  }
  assert.fail('the call resolved');
}

async function portsGoneWithin(ms) {
  for (const end = performance.now() + ms; performance.now() < end;) {
    if (streamPorts().length === 0) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return false;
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
      // From the first report on: the capture's whole length (sweep and tail)
      // and an entry per recorded channel.
      assert.deepEqual(reports[0], { phase: 'opening', repetition: 1, repetitions: 2, framesDone: 0,
        framesTotal: 24000 + 24000, peakDb: [-Infinity, -Infinity], clipped: [0, 0], dropouts: 0 });
      for (const r of reports) {
        assert.deepEqual([r.framesTotal, r.peakDb.length, r.clipped.length], [24000 + 24000, 2, 2], r.phase);
      }
      // The loopback returns the sweep at its own peak, 0.707 (-3.01 dB).
      const loudest = Math.max(...reports.map((r) => r.peakDb[0]));
      assert.ok(Math.abs(loudest - 20 * Math.log10(0.707)) < 0.01, `${loudest} dB`);
      assert.deepEqual([last.clipped[0] === 0, last.clipped[1] > 0, last.dropouts], [true, true, 0]);
    });

    await t.test(`${name}: aborted wherever the call is`, async () => {
      const longSignal = new Float64Array(48000 * 60).map((_, i) => Math.sin(i * 0.01));
      const stopsPropagation = (signal) => signal.addEventListener('abort', (event) => event.stopImmediatePropagation());
      const getBuiltinModule = process.getBuiltinModule;
      const cases = [
        // when: from the progress reports, 'timer' 30 ms after the call, null before it.
        { why: 'before the call', fn: 'startSweep', args: [ID, ID, 1, 0, 1, false], when: null },
        // No report comes before the stream is open: the opener closes it once its open returns.
        { why: 'during the open', fn: 'startSweep', args: [ID, ID, 1, 0, 1, false], when: 'timer' },
        { why: 'during the first capture', fn: 'startSweep', args: [ID, ID, 2, 0, 2, true],
          when: (r) => r.phase === 'capture' && r.framesDone > 20000 },
        { why: 'during the pause', fn: 'startSweep', args: [ID, ID, 0.2, 2, 3, false], when: (r) => r.phase === 'pause' },
        { why: 'during processing', fn: 'startSweep', args: [ID, ID, 1, 0, 1, true], when: (r) => r.phase === 'processing' },
        { why: 'a listener added first stops the event', fn: 'startSweep', args: [ID, ID, 1, 0, 1, false],
          when: (r) => r.phase === 'capture', prepare: stopsPropagation },
        // Hosts without process.getBuiltinModule get an ordinary listener.
        { why: 'an older host', fn: 'startSweep', args: [ID, ID, 1, 0, 1, false],
          when: (r) => r.phase === 'capture', prepare: () => { delete process.getBuiltinModule; } },
        { why: 'a wavelet map before the call', fn: 'computeWavelet', args: [longSignal, 48000], when: null },
        { why: 'during a wavelet map of a long signal', fn: 'computeWavelet', args: [longSignal, 48000],
          when: (r) => r.fractionDone > 0.05 },
        { why: 'a wavelet map whose signal stops the event', fn: 'computeWavelet', args: [longSignal, 48000],
          when: (r) => r.fractionDone > 0.05, prepare: stopsPropagation },
      ];
      for (const { why, fn, args, when, prepare } of cases) {
        const controller = new AbortController();
        const reason = new Error(`stop: ${why}`);
        let abortedAt = 0;
        let reportsAfterAbort = 0;
        const abort = () => {
          abortedAt = performance.now();
          controller.abort(reason);
        };
        const onProgress = (report) => {
          if (abortedAt) reportsAfterAbort++;
          if (typeof when === 'function' && when(report) && !abortedAt) abort();
        };
        prepare?.(controller.signal);
        if (!when) abort();
        const padded = fn === 'startSweep' ? [...args, undefined] : args;
        const call = addon[fn](...padded, { signal: controller.signal, onProgress });
        process.getBuiltinModule = getBuiltinModule;
        if (when === 'timer') setTimeout(abort, 30);
        const { error, ms, ports } = await abortion(call, () => abortedAt);
        const cpuAfter = process.cpuUsage();
        assertAbortError(error, fn, reason);
        // Well under 100 ms on an idle machine (the figures on the reference
        // page); the close's own bound of 0.25 s caps it on a busy one, and a
        // call that let its work finish would take seconds here.
        assert.ok(ms < 400, `${why}: rejected ${ms.toFixed(1)} ms after the abort`);
        if (fn === 'startSweep' && when !== 'timer') assert.deepEqual(ports, [], `${why}: the stream is closed at the rejection`);
        await new Promise((resolve) => setTimeout(resolve, fn === 'computeWavelet' ? 200 : 100));
        assert.equal(reportsAfterAbort, 0, `${why}: no report after the rejection`);
        if (fn === 'computeWavelet' && when) {
          // Before the map's threads left at their next piece, they went on for
          // 25-50 ms on every core (0.4-0.7 CPU-seconds on 15); now what is
          // left is the release of the map's memory (about 12 ms for this one).
          const { user, system } = process.cpuUsage(cpuAfter);
          assert.ok(user + system < 60000, `${why}: ${((user + system) / 1000).toFixed(1)} ms of CPU after the rejection`);
        }
        if (fn === 'startSweep') {
          assert.ok(await portsGoneWithin(1000), `${why}: the stream's ports are gone`);
          await measuresCorrectly(addon);
        }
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
        // Passes instanceof, but is no signal: its getters throw on it.
        [{ signal: Object.create(AbortSignal.prototype) }, 'options.signal muss ein AbortSignal sein'],
        [{ signal: new EventTarget() }, 'options.signal muss ein AbortSignal sein'],
        [{ onProgress: 'no' }, 'options.onProgress muss eine Funktion sein'],
      ]) {
        assert.throws(() => addon.startSweep(4242, 4242, 0.1, 0, 1, false, null, options), { name: 'TypeError', message });
        assert.throws(() => addon.computeWavelet(new Float64Array(30), 48000, options), { name: 'TypeError', message });
      }
    });
  }
});
