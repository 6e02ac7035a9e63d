// The designer's workflow on the loopback: a driver's impedance measured with
// the reference channel through a JACK client that applies the voltage
// divider of a known driver model (test/jack/filter.c), its Thiele/Small
// parameters, and the main job's impedance mode and calibration file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builds, buildRoot, root, startJack, stopJack, LOOPBACK_ID } from './support.mjs';
import { startFilter, filterDeviceId } from './jack_filter.mjs';
import { WOOFER, driverSystem, driverImpedance } from './driver_model.mjs';

const require = createRequire(import.meta.url);
const { impedance, thieleSmall, parseFrd } = require('../../analysis.js');

const RATE = 48000;
const script = path.join(root, 'examples/measure.mjs');
// The example loads the package entry, which loads build/ only.
const otherTree = buildRoot !== path.join(root, 'build') && 'the example loads build/ only';
const degrees = (radians) => (180 / Math.PI) * radians;

// Within 1 % of the model's |Z| and 1° of its phase at every point from 20 Hz to 20 kHz.
function checkAgainstModel({ freqs, ohms, phaseDeg }, why) {
  assert.ok(freqs[0] <= 20.001 && freqs[freqs.length - 1] >= 19999 && freqs.length > 400, why);
  freqs.forEach((f, i) => {
    const [re, im] = driverImpedance(WOOFER, f);
    assert.ok(Math.abs(ohms[i] / Math.hypot(re, im) - 1) < 0.01, `${why}, ${f.toFixed(1)} Hz: ${ohms[i]} Ω, not ${Math.hypot(re, im)}`);
    assert.ok(Math.abs(phaseDeg[i] - degrees(Math.atan2(im, re))) < 1, `${why}, ${f.toFixed(1)} Hz: ${phaseDeg[i]}°`);
  });
}

function checkParameters(result, why) {
  const expected = { reOhms: WOOFER.reOhms, fsHz: WOOFER.fsHz, qms: WOOFER.qms, qes: WOOFER.qes,
    qts: (WOOFER.qms * WOOFER.qes) / (WOOFER.qms + WOOFER.qes) };
  for (const [key, value] of Object.entries(expected)) {
    assert.ok(Math.abs(result[key] / value - 1) < 0.02, `${why}: ${key} ${result[key]}, not ${value}`);
  }
}

test('impedance and Thiele/Small parameters of a driver model through the loopback', { timeout: 120_000 }, async (t) => {
  startJack();
  t.after(stopJack);
  const filter = await startFilter(driverSystem(WOOFER));
  t.after(() => filter.stop());
  for (const { name, addon } of builds) {
    await t.test(`${name}: within 1 % and 1° of the model, Re, fs, Qms, Qes, Qts within 2 %`, async () => {
      const { mic, ref } = await addon.startSweep(LOOPBACK_ID, filterDeviceId(addon), 1, 0, 1, true);
      const z = impedance(mic, ref, { sampleRate: RATE, referenceOhms: WOOFER.referenceOhms });
      checkAgainstModel(z, name);
      checkParameters(thieleSmall(z), `${name}, fit`);
      checkParameters(thieleSmall(z, { method: 'classic' }), `${name}, Small's method`);
    });
  }

  await t.test('the main job\'s impedance mode writes the model\'s curve as impedance.zma', { skip: otherTree }, async () => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-impedance-'));
    t.after(() => fs.rmSync(out, { recursive: true, force: true }));
    const device = filterDeviceId(builds[0].addon);
    const { stdout } = await promisify(execFile)('node', [script, '--out', out, '--impedance', String(WOOFER.referenceOhms),
      '--input-device', String(device)], { cwd: root, env: process.env });
    assert.match(stdout, /Thiele\/Small: Re 6\.\d\d ohms, fs 4[78]\.\d\d Hz/);
    const zma = parseFrd(fs.readFileSync(path.join(out, 'impedance.zma'), 'utf8'));
    checkAgainstModel({ freqs: zma.freqs, ohms: zma.mags, phaseDeg: zma.phaseDeg }, 'impedance.zma');
    checkParameters(thieleSmall({ freqs: zma.freqs, ohms: zma.mags, phaseDeg: zma.phaseDeg }), 'from impedance.zma');
    assert.ok(fs.readFileSync(path.join(out, 'impedance.svg'), 'utf8').includes('Impedance magnitude'));
    assert.deepEqual(fs.readdirSync(out).sort(), ['impedance.png', 'impedance.svg', 'impedance.zma']);
  });
});

test('the main job with a calibration file: response.frd is its inverse on the flat loopback', { skip: otherTree, timeout: 120_000 }, async (t) => {
  startJack();
  t.after(stopJack);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-calibration-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const file = path.join(out, 'mic.txt');
  const points = [[10, 0.5], [100, 0], [1000, -0.25], [10000, 1.5], [20000, 3]];
  fs.writeFileSync(file, `"Sens Factor =-1.2dB, SERNO: 7001234"\r\n* a microphone\r\n${points.map((p) => p.join('\t')).join('\r\n')}\r\n`);
  const run = (args) => promisify(execFile)('node', [script, '--out', out, ...args], { cwd: root, env: process.env });
  await run(['--calibration', file]);
  const frd = parseFrd(fs.readFileSync(path.join(out, 'response.frd'), 'utf8'));
  const calibrationDb = (f) => {
    const i = points.findIndex((_, k) => k + 1 < points.length && f <= points[k + 1][0]);
    const [[f0, d0], [f1, d1]] = [points[i], points[i + 1]];
    return d0 + (Math.log(f / f0) / Math.log(f1 / f0)) * (d1 - d0);
  };
  // The loopback is flat within 0.01 dB; the print has three decimals.
  frd.freqs.forEach((f, i) => {
    assert.ok(Math.abs(frd.mags[i] + calibrationDb(f) - 1.2) < 0.02, `${f} Hz: ${frd.mags[i]} dB`);
    assert.ok(Math.abs(frd.phaseDeg[i]) < 0.5, `${f} Hz: ${frd.phaseDeg[i]}°`);
  });
  const svg = fs.readFileSync(path.join(out, 'measurement.svg'), 'utf8');
  for (const text of ['with the microphone', 'Cumulative spectral decay']) assert.ok(svg.includes(text), text);
  // A malformed file stops the job before it measures, naming its line.
  fs.writeFileSync(file, '* a microphone\n20 0\n10 1\n');
  await assert.rejects(run(['--calibration', file]), (error) => error.code === 1 &&
    error.stderr.includes('Zeile 3: Frequenz 10 ist nicht groesser als die der vorigen Datenzeile') && !/measuring/.test(error.stderr));
});
