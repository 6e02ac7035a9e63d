// The main job, end to end on the loopback: measure, write the WAV file and the picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import wavefile from 'wavefile';
import { builds, buildRoot, root, startJack, stopJack } from './support.mjs';

const LOOPBACK_DELAY = 2048; // samples, scripts/jack.sh
const script = path.join(root, 'examples/measure.mjs');
// The example loads the package entry, which loads build/ only.
const otherTree = buildRoot !== path.join(root, 'build') && 'the example loads build/ only';

function measure(args) {
  return promisify(execFile)('node', [script, ...args], { cwd: root, env: process.env });
}

test('the main job on the loopback', { skip: otherTree }, async (t) => {
  startJack();
  t.after(stopJack);
  for (const { name, basic } of builds) {
    await t.test(`${name}: writes the impulse response as WAV, the picture as SVG and PNG`, async () => {
      const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-measure-'));
      t.after(() => fs.rmSync(out, { recursive: true, force: true }));
      const { stdout, stderr } = await measure(['--out', out, '--ref',
        ...(basic ? ['--basic'] : [])]);
      assert.match(stdout, new RegExp(`Sorvanti ${name} build`));
      assert.match(stderr, /measuring .*100%/); // the progress bar
      assert.match(stdout, new RegExp(`wrote .*impulse-response.wav`));

      const wav = new wavefile.WaveFile(fs.readFileSync(path.join(out, 'impulse-response.wav')));
      assert.equal(wav.fmt.numChannels, 2);
      assert.equal(wav.fmt.sampleRate, 48000);
      assert.equal(wav.bitDepth, '32f');
      const [mic, ref] = wav.getSamples(false, Float64Array);
      assert.equal(mic.length, 2 ** 17);
      const peak = mic.reduce((best, v, i) => (Math.abs(v) > Math.abs(mic[best]) ? i : best), 0);
      assert.equal(peak, LOOPBACK_DELAY);
      assert.deepEqual(ref, mic); // both loopback channels carry the same stimulus

      const svg = fs.readFileSync(path.join(out, 'measurement.svg'), 'utf8');
      for (const text of ['Impulse response', 'Magnitude response', 'Wavelet map', `at sample ${LOOPBACK_DELAY}`]) {
        assert.ok(svg.includes(text), text);
      }
      const png = fs.readFileSync(path.join(out, 'measurement.png'));
      assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    });
  }
});

test('--list tells main.sh whether there are devices', { skip: otherTree }, async () => {
  stopJack();
  await assert.rejects(measure(['--list']), (error) => error.code === 1);
  startJack();
  try {
    const { stdout } = await measure(['--list']);
    assert.match(stdout, /129 {2}loopback {2}\(in 2, out 2; default output, default input\)/);
  } finally {
    stopJack();
  }
});
