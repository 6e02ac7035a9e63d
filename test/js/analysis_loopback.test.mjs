// sorvanti/analysis on real measurements: the loopback with a known system
// in the path (test/jack/filter.c), a memoryless polynomial for the harmonic
// distortion and a biquad for the magnitude response and group delay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { builds, startJack, stopJack, LOOPBACK_ID } from './support.mjs';
import { startFilter, filterDeviceId } from './jack_filter.mjs';
import { biquadPower, biquadDelaySamples, peakingBiquad } from './closed_forms.mjs';

const require = createRequire(import.meta.url);
const { harmonicDistortion, magnitudeResponse, groupDelay } = require('../../analysis.js');

const RATE = 48000;
const LOOPBACK_DELAY = 2048;
const dB = (amplitude) => 20 * Math.log10(amplitude);

async function measureThrough(system, addon, durationSec) {
  const filter = await startFilter(system);
  try {
    return await addon.startSweep(LOOPBACK_ID, filterDeviceId(addon), durationSec, 0, 1, true);
  } finally {
    await filter.stop();
  }
}

test('through a known system on the loopback', { timeout: 120_000 }, async (t) => {
  startJack();
  t.after(stopJack);

  for (const { name, basic, addon } of builds) {
    await t.test(`${name}: H2 and H3 of y = x + a2·x² + a3·x³ against the closed form within 0.5 dB`, async () => {
      const [a2, a3] = [0.1, 0.05];
      const { mic, ref } = await measureThrough(['poly', a2, a3], addon, 1);
      // The sweep plays at its generated peak of 0.707 in both builds.
      const amplitude = 0.707;
      const fundamental = amplitude + 0.75 * a3 * amplitude ** 3;
      const expected = { 2: dB((a2 * amplitude ** 2) / 2 / fundamental), 3: dB((a3 * amplitude ** 3) / 4 / fundamental) };
      const options = { sweepLen: 48000, sampleRate: RATE, build: name };
      const result = harmonicDistortion(mic, options);
      // The client computes at 48 kHz: harmonics above 24 kHz fold back and land
      // in the windows of H2 above 7 kHz and of H3 above 4 kHz.
      const top = { 2: 7000, 3: 4000 };
      for (const order of [2, 3]) {
        const { levelDb } = result.harmonics[order - 2];
        let checked = 0;
        result.freqs.forEach((f, i) => {
          if (f < 40 || f > top[order]) return;
          checked += 1;
          assert.ok(Math.abs(levelDb[i] - expected[order]) <= 0.5,
            `H${order} at ${f.toFixed(1)} Hz: ${levelDb[i].toFixed(2)} dB, not ${expected[order].toFixed(2)}`);
        });
        assert.ok(checked > 100);
      }
      // The reference channel passes the client unchanged: no distortion above the floor, and
      // almost everywhere none even there (NaN: not a margin above its floor).
      const clean = harmonicDistortion(ref, options);
      for (const { levelDb } of clean.harmonics) {
        let readable = 0;
        result.freqs.forEach((f, i) => {
          if (f < 40 || f > 4000) return;
          assert.ok(Number.isNaN(levelDb[i]) || levelDb[i] < -80, `ref at ${f} Hz: ${levelDb[i]} dB`);
          if (!Number.isNaN(levelDb[i])) readable += 1;
        });
        assert.ok(readable < 20, `ref: ${readable} levels above the floor`);
      }
      assert.ok(basic || mic.length === 2 ** 17);
    });

    await t.test(`${name}: magnitude response and group delay of a biquad against its closed form`, async () => {
      // A dip of 10 dB at 300 Hz, Q 3.
      const section = peakingBiquad(300, 3, -10);
      const { mic } = await measureThrough(['biquad', ...section], addon, 1);
      const at = (f) => ({ levelDb: 10 * Math.log10(biquadPower(section, f)), delaySamples: biquadDelaySamples(section, f) });
      // Unsmoothed, up to where the full build's sweep ends (21.6 kHz).
      const { freqs, mags } = magnitudeResponse(mic, { sampleRate: RATE, smoothing: 0, end: 24000, toHz: 20000 });
      freqs.forEach((f, i) => {
        assert.ok(Math.abs(mags[i] - at(f).levelDb) < 0.1, `${f.toFixed(1)} Hz: ${mags[i].toFixed(3)} dB, not ${at(f).levelDb.toFixed(3)}`);
      });
      const delay = groupDelay(mic, { sampleRate: RATE, end: 24000, toHz: 16000 });
      let checked = 0;
      delay.freqs.forEach((f, i) => {
        const biquadSec = at(f).delaySamples / RATE;
        const measuredSec = delay.seconds[i] - LOOPBACK_DELAY / RATE;
        if (Math.abs(biquadSec) < 1e-4) return;
        checked += 1;
        assert.ok(Math.abs(measuredSec / biquadSec - 1) < 0.01, `${f.toFixed(1)} Hz: ${measuredSec} s, not ${biquadSec}`);
      });
      assert.ok(checked > 10);
      assert.ok(Math.abs(delay.peakSeconds * RATE - LOOPBACK_DELAY) < 0.5);
    });
  }
});
