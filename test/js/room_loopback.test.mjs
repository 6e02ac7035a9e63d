// Room acoustics and distortion on real measurements: the loopback with the
// JACK client of test/jack/filter.c in the path, a room whose decay differs
// by band (its "modes" kind, with noise) and a polynomial behind a static
// offset (its "dcpoly" kind).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { builds, startJack, stopJack, LOOPBACK_ID } from './support.mjs';
import { startFilter, filterDeviceId } from './jack_filter.mjs';
import { RATE, simulatedResponse, throughModes, gaussianNoise, OCTAVES, ROOM_MODES, t60Of, octaveEdges, dataEnd,
  trueFloorDb } from './sweep_simulation.mjs';

const require = createRequire(import.meta.url);
const { decayTimes, harmonicDistortion } = require('../../analysis.js');

const dB = (amplitude) => 20 * Math.log10(amplitude);
// The client's noise, rms, added to its output: every octave's decay range is 45 dB or more.
const NOISE = 0.04;

// One sweep through the client; tailLen from the progress reports (no FIR: nothing to take off).
async function measureThrough(system, addon, durationSec) {
  const filter = await startFilter(system);
  let framesTotal = 0;
  try {
    const result = await addon.startSweep(LOOPBACK_ID, filterDeviceId(addon), durationSec, 0, 1, false, undefined,
      { onProgress: (p) => { framesTotal = p.framesTotal; } });
    return { mic: result.mic, sweepLen: result.sweepLen ?? Math.trunc(durationSec * RATE), framesTotal };
  } finally {
    await filter.stop();
  }
}

// The measurement itself is checked under the sanitizer by the startSweep tests; what this
// checks is the analysis, JavaScript: once, with build/.
const again = process.env.SORVANTI_BUILD_ROOT !== undefined && 'the analysis is JavaScript, checked with build/';

test('through a room and a distorting device on the loopback', { timeout: 180_000, skip: again }, async (t) => {
  startJack();
  t.after(stopJack);

  for (const { name, addon } of builds) {
    await t.test(`${name}: T20 and T30 of each octave within 3 %, its noise floor within 3 dB`, async () => {
      const { mic, sweepLen, framesTotal } = await measureThrough(['modes', NOISE, ...ROOM_MODES.flat()], addon, 2);
      const tailLen = framesTotal - sweepLen;
      assert.ok(tailLen >= RATE / 2, `tail ${tailLen}`);
      const bands = decayTimes(mic, { sampleRate: RATE, sweepLen, tailLen, build: name });
      // The floor it should find: the room simulated without its noise, and a noise of that level alone.
      const signal = simulatedResponse({ sweepLen, tailLen, build: name, system: (x) => throughModes(x, ROOM_MODES) });
      const noiseOnly = simulatedResponse({ sweepLen, tailLen, build: name, system: (x) => new Float64Array(x.length),
        noise: gaussianNoise(sweepLen + tailLen, NOISE, 11) });
      for (const centreHz of OCTAVES) {
        const band = bands.find((b) => b.centreHz === centreHz);
        const why = `${centreHz} Hz`;
        for (const key of ['t20S', 't30S']) {
          assert.ok(Math.abs(band[key] / t60Of(centreHz) - 1) < 0.03, `${why}: ${key} ${band[key]} s, not ${t60Of(centreHz)}`);
        }
        const end = dataEnd(octaveEdges(centreHz)[1], sweepLen, tailLen, name);
        const floor = trueFloorDb(signal, noiseOnly, centreHz, end, 2048);
        assert.ok(floor < -45, `${why}: a decay range of ${-floor} dB`);
        assert.ok(Math.abs(band.noiseFloorDb - floor) < 3, `${why}: floor ${band.noiseFloorDb} dB, not ${floor}`);
      }
    });

    await t.test(`${name}: an offset before y = x + a2·x² + a3·x³: H2 and H3 within 0.2 dB, 1 s and 4 s`, async () => {
      const [offset, a2, a3, amplitude] = [0.1, 0.1, 0.05, 0.707];
      const fundamental = amplitude + 0.75 * a3 * amplitude ** 3;
      const expected = { 2: dB((a2 * amplitude ** 2) / 2 / fundamental), 3: dB((a3 * amplitude ** 3) / 4 / fundamental) };
      for (const durationSec of [1, 4]) {
        const { mic, sweepLen, framesTotal } = await measureThrough(['dcpoly', offset, a2, a3], addon, durationSec);
        const result = harmonicDistortion(mic, { sweepLen, sampleRate: RATE, build: name, tailLen: framesTotal - sweepLen });
        for (const order of [2, 3]) {
          const { levelDb } = result.harmonics[order - 2];
          result.freqs.forEach((f, i) => {
            if (f < 63 || f > 4000) return;
            assert.ok(Math.abs(levelDb[i] - expected[order]) <= 0.2,
              `${durationSec} s: H${order} at ${f.toFixed(1)} Hz: ${levelDb[i].toFixed(3)} dB, not ${expected[order].toFixed(3)}`);
          });
        }
      }
    });
  }
});
