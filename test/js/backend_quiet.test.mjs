// The audio backends' client libraries must not write to the host's standard
// error (alsa-lib prints about nine "ALSA lib ..." lines for every probe that
// finds no card), while real failures still reach the caller as an empty
// listing or a rejection. RtAudio's own messages are allowed: they are its
// documented diagnostics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds, startJack, stopJack, LOOPBACK_ID } from './support.mjs';
import { runChild, lastJsonLine } from './children/run_child.mjs';

const OPEN_FAILED = 'Hardware-Fehler: Konnte Audio-Stream nicht oeffnen.';

// One listing and one short measurement in a fresh process, which reports
// what the caller saw; its standard error is what a host would see.
async function listAndMeasure(build) {
  const run = await runChild('list_and_measure.mjs', [build.path, String(LOOPBACK_ID)], { timeoutMs: 60000 });
  return { ...lastJsonLine(run), stderr: run.stderr };
}

// Every line the child wrote to standard error that is not RtAudio's own.
const foreignLines = (stderr) =>
  stderr.split('\n').filter((line) => line.trim() !== '' && !line.startsWith('RtApi'));

// Without a server RtAudio falls through JACK and PulseAudio to ALSA, whose
// probe of a machine without sound cards is where alsa-lib speaks.
test('without an audio server: no backend chatter, and the failures still reach the caller', async (t) => {
  stopJack();
  for (const build of builds) {
    await t.test(build.name, async () => {
      const run = await listAndMeasure(build);
      assert.deepEqual(foreignLines(run.stderr), []);
      assert.deepEqual(run.devices, []);
      assert.equal(run.outcome, OPEN_FAILED);
    });
  }
});

test('on the loopback server: a listing and a measurement write nothing to standard error', async (t) => {
  startJack();
  t.after(stopJack);
  for (const build of builds) {
    await t.test(build.name, async () => {
      const run = await listAndMeasure(build);
      assert.equal(run.stderr, '');
      assert.deepEqual(run.devices, [LOOPBACK_ID]);
      // A 0.1 s sweep deconvolves into nextPowerOf2(2 × (4800 + latency)) samples.
      assert.equal(run.outcome, 16384);
    });
  }
});
