// The main job, end to end on the loopback: measure, write the WAV file and the picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import wavefile from 'wavefile';
import { builds, buildRoot, root, startJack, stopJack, jackConnect } from './support.mjs';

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
      for (const text of ['Impulse response', 'Magnitude response', 'Wavelet map', `at sample ${LOOPBACK_DELAY}`,
        'input 2 (reference)', 'Harmonic distortion', 'THD of H2–H5', '>H3<']) {
        assert.ok(svg.includes(text), text);
      }
      // What is drawn is thinned to what the picture shows: 2.45 MB before.
      assert.ok(svg.length < 600_000, `the SVG has ${svg.length} bytes`);
      const png = fs.readFileSync(path.join(out, 'measurement.png'));
      assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    });
  }

  await t.test('the setup flags reach the measurement and the subtitle', async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-measure-'));
    t.after(() => fs.rmSync(out, { recursive: true, force: true }));
    const { stdout: help } = await measure(['--help']);
    for (const flag of ['--level', '--output-channels', '--input-channel', '--reference-channel', '--rate',
      '--start-hz', '--end-hz', '--tail', '--pause', '--seed']) {
      assert.match(help, new RegExp(`^  ${flag} `, 'm'), flag);
    }
    // Output 2 alone, heard on input 2; a negative level as its own argument.
    await measure(['--out', out, '--duration', '0.5', '--level', '-20', '--output-channels', '2',
      '--input-channel', '2', '--rate', '48000', '--start-hz', '20', '--end-hz', '20000', '--tail', '0.2',
      '--seed', '3']);
    const wav = new wavefile.WaveFile(fs.readFileSync(path.join(out, 'impulse-response.wav')));
    const mic = wav.getSamples(false, Float64Array);  // one channel: the samples themselves
    const peak = mic.reduce((best, v, i) => (Math.abs(v) > Math.abs(mic[best]) ? i : best), 0);
    assert.equal(peak, LOOPBACK_DELAY);
    const svg = fs.readFileSync(path.join(out, 'measurement.svg'), 'utf8');
    assert.ok(svg.includes('log sweep 0.5 s at -20.0 dBFS, 1 pass, 48000 Hz, out 2 → in 2, full build'));
    // A value the module refuses ends the job with its text.
    await assert.rejects(measure(['--out', out, '--level', '3']), (error) => error.code === 1 &&
      error.stderr.includes('options.level muss zwischen -120 und -0.5 liegen'));
  });
});

test('the main job aborts on Ctrl-C and warns of clipping', { skip: otherTree }, async (t) => {
  startJack();
  t.after(stopJack);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-measure-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  // Interrupted in its first capture: status 130, nothing written.
  const child = spawn('node', [script, '--out', out, '--duration', '5'], { cwd: root, env: process.env });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (/\| capture/.test(stderr) && !child.interrupted) {
      child.interrupted = true;
      child.kill('SIGINT');
    }
  });
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.equal(code, 130, stderr.slice(-2000));
  assert.match(stderr, /aborted; nothing written/);
  assert.deepEqual(fs.readdirSync(out), []);
  // Input 2 hears input 1 once more: twice the sweep's peak clips there. The
  // device is free again after the abort.
  jackConnect('loopback:capture_1', 'loopback:playback_2');
  const { stderr: warned } = await measure(['--out', out, '--ref', '--duration', '0.5']);
  assert.match(warned, /warning: the input clipped \(0 and \d+ samples at full scale\)/);
  assert.doesNotMatch(warned, /dropped out/);
});

test('main.sh prints the setup and build only when they fail', { skip: otherTree, timeout: 300_000 }, async (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-main-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const main = (env) => promisify(execFile)('bash', [path.join(root, 'scripts/main.sh'), '--out', out],
    { cwd: root, env: { ...process.env, ...env } });
  startJack();
  try {
    const { stdout } = await main({});
    const lines = stdout.split('\n');
    assert.match(lines[0], /^main: installing what is missing and building both variants/);
    assert.match(lines[1], /^main: built in \d+ s$/);
    assert.equal(lines[2], 'Sorvanti full build');
  } finally {
    stopJack();
  }
  // A cmake that fails: its output, and only then, reaches the terminal.
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-bin-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  fs.writeFileSync(path.join(bin, 'cmake'), '#!/bin/sh\necho "cmake: made to fail" >&2\nexit 3\n', { mode: 0o755 });
  await assert.rejects(main({ PATH: `${bin}:${process.env.PATH}` }), (error) => error.code === 1 &&
    error.stderr.includes('cmake: made to fail') && error.stderr.includes('main: the setup or the build failed') &&
    !error.stdout.includes('Sorvanti'));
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
