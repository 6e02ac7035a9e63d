import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';
import { harmonicDistortion } from 'sorvanti/analysis';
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

test('with a reference channel and distortion: two traces, the distortion panel, a small SVG', async () => {
  const ir = delta(131072, 2048, 0.9);
  // A second harmonic 40 dB down, where a 1 s sweep puts it (full build).
  ir[131072 + 2048 - Math.round((48000 * Math.log(2)) / Math.log(2160))] = 0.009;
  const ref = delta(131072, 2048, 0.5);
  const window = analysisWindow(ir, RATE);
  const wavelet = await builds[0].addon.computeWavelet(ir.slice(window.start, window.end), RATE);
  const distortion = harmonicDistortion(ir, { sweepLen: 48000, sampleRate: RATE });
  const spec = measurementSpec({ ir, ref, sampleRate: RATE, window, wavelet, distortion,
    magnitude: magnitudeResponse(ir, RATE, window), title: 'Test figure', subtitle: 'an impulse and its reference' });
  assert.equal(spec.vconcat.length, 4);
  const [trace, response, panel] = spec.vconcat;
  assert.deepEqual([...new Set(trace.data.values.map((p) => p.series))], ['input 1', 'input 2 (reference)']);
  assert.deepEqual([...new Set(response.data.values.map((p) => p.series))], ['input 1', 'input 2 (reference)']);
  const h2 = panel.data.values.filter((p) => p.series === 'H2');
  assert.ok(h2.length > 100 && h2.every((p) => Math.abs(p.db + 40) < 0.01), 'H2 at −40 dB');
  assert.deepEqual(panel.title.subtitle,
    'THD of H2–H5; a level not clearly above its noise floor is left out; windows of H3, H4, H5 shrunk to fit a short sweep');
  // The level axis runs from the panel's floor to 0 dB whatever few levels there are.
  assert.deepEqual(panel.encoding.y.scale.domain, [-140, 0]);
  const svg = await renderSvg(spec);
  for (const text of ['Harmonic distortion', 'input 2 (reference)', '>THD<']) assert.ok(svg.includes(text), text);
  // The map's equal neighbours merge: far fewer rectangles than 80 rows × 205 columns.
  const cells = spec.vconcat[3].data.values;
  assert.ok(cells.length < 3000, `${cells.length} map cells`);
  assert.ok(svg.length < 600_000, `${svg.length} bytes`);
  assert.ok(!/ d="[^"]*\.\d{3}/.test(svg), 'path coordinates keep two decimals');
});
