import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';
import { analysisWindow, magnitudeResponse, measurementSpec, renderSvg, svgToPng } from '../../examples/plot.mjs';

const RATE = 48000;

function delta(length, at, amplitude) {
  const ir = new Float64Array(length);
  ir[at] = amplitude;
  return ir;
}

test('magnitude response against closed forms', () => {
  const cases = [
    // A delayed, scaled impulse is flat at 20·log10 of its height.
    { ir: delta(30000, 2048, 0.5), exact: () => 20 * Math.log10(0.5), tolerance: 1e-9 },
    // h = [1, 1]: |H(f)| = 2·|cos(π f / fs)|; the smoothing band is narrow against its slope.
    { ir: Float64Array.from([1, 1]), exact: (f) => 20 * Math.log10(2 * Math.cos((Math.PI * f) / RATE)),
      tolerance: 0.01 },
  ];
  for (const { ir, exact, tolerance } of cases) {
    const { freqs, db } = magnitudeResponse(ir, RATE, { toHz: 10000 });
    assert.ok(freqs.length > 400);
    for (let i = 0; i < freqs.length; i++) {
      assert.ok(Math.abs(db[i] - exact(freqs[i])) <= tolerance, `${freqs[i]} Hz: ${db[i]} dB`);
    }
  }
});

test('analysis window around the peak', () => {
  // An impulse has no decay: the window is the minimum, 10 ms before to 100 ms after.
  assert.deepEqual(analysisWindow(delta(131072, 2048, -0.3), RATE), { start: 1568, end: 6848, peak: 2048 });
  // A tail stretches it to its last sample within 60 dB of the peak, and the ends clip.
  const ir = delta(20000, 100, 1);
  ir[12000] = 0.0011;
  ir[15000] = 0.0009;
  assert.deepEqual(analysisWindow(ir, RATE), { start: 0, end: 12001, peak: 100 });
});

for (const { name, addon } of builds) {
  test(`${name}: the figure of an impulse renders to SVG and PNG with its three panels`, async () => {
    const ir = delta(16384, 2048, 0.5);
    const window = analysisWindow(ir, RATE);
    const wavelet = await addon.computeWavelet(ir.slice(window.start, window.end), RATE);
    const svg = await renderSvg(measurementSpec({ ir, sampleRate: RATE, window, wavelet,
      magnitude: magnitudeResponse(ir, RATE, window), title: 'Test figure', subtitle: 'an impulse' }));
    for (const text of ['Test figure', 'Impulse response', 'Magnitude response', 'Wavelet map', '20k']) {
      assert.ok(svg.includes(text), text);
    }
    const png = svgToPng(svg);
    assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
  });
}
