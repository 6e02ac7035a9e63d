// The picture of a measurement: the impulse response, the magnitude response
// in dB over a logarithmic frequency axis, and the wavelet map, stacked in one
// figure. Vega-Lite describes it, Vega renders it to SVG without a browser and
// resvg turns the SVG into a PNG.
import { createRequire } from 'node:module';
import fs from 'node:fs/promises';
import * as vega from 'vega';
import { compile } from 'vega-lite';
import { Resvg } from '@resvg/resvg-js';

const require = createRequire(import.meta.url);
const FFT = require('fft.js');

const WIDTH = 820;
const PANEL_HEIGHT = 210;
// Below this the map is drawn in the darkest colour: the floor of what the
// eye can tell apart on a colour scale, and far below any room's reflections.
const MAP_FLOOR_DB = -60;

const nextPowerOfTwo = (n) => 2 ** Math.ceil(Math.log2(Math.max(n, 2)));

/**
 * The part of an impulse response worth showing: from `preSec` before the
 * peak until its envelope has fallen `rangeDb` below the peak, at least
 * `minAfterSec` and at most `maxAfterSec` after it. Sample indices [start, end).
 */
export function analysisWindow(ir, sampleRate,
  { preSec = 0.01, minAfterSec = 0.1, maxAfterSec = 0.5, rangeDb = 60 } = {}) {
  let peak = 0;
  for (let i = 1; i < ir.length; i++) if (Math.abs(ir[i]) > Math.abs(ir[peak])) peak = i;
  const threshold = Math.abs(ir[peak]) * 10 ** (-rangeDb / 20);
  let last = peak;
  const limit = Math.min(ir.length, peak + Math.round(maxAfterSec * sampleRate));
  for (let i = peak; i < limit; i++) if (Math.abs(ir[i]) >= threshold) last = i;
  const start = Math.max(0, peak - Math.round(preSec * sampleRate));
  const end = Math.min(ir.length, Math.max(last + 1, peak + Math.round(minAfterSec * sampleRate)));
  return { start, end, peak };
}

/**
 * Magnitude response of ir[start, end) in dB re 1, smoothed over
 * 1/`fraction` octave (power average of the FFT bins in each band), at
 * `pointsPerOctave` log-spaced frequencies from `fromHz` to `toHz`.
 */
export function magnitudeResponse(ir, sampleRate, { start = 0, end = ir.length, fraction = 24,
  pointsPerOctave = 48, fromHz = 10, toHz = sampleRate / 2 } = {}) {
  // Zero-padding to at least 8192 points keeps the bins below 6 Hz apart.
  const size = nextPowerOfTwo(Math.max(end - start, 8192));
  const fft = new FFT(size);
  const input = fft.createComplexArray();
  for (let i = start; i < end; i++) input[2 * (i - start)] = ir[i];
  const spectrum = fft.createComplexArray();
  fft.transform(spectrum, input);
  // Prefix sums of |X|² make every band's average two lookups.
  const bins = size / 2 + 1;
  const power = new Float64Array(bins + 1);
  for (let k = 0; k < bins; k++) {
    power[k + 1] = power[k] + spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2;
  }
  const binHz = sampleRate / size;
  const halfBand = 2 ** (1 / (2 * fraction));
  const count = Math.floor(Math.log2(toHz / fromHz) * pointsPerOctave) + 1;
  const freqs = new Float64Array(count);
  const db = new Float64Array(count);
  for (let i = 0; i < count; i++) {
    const f = fromHz * 2 ** (i / pointsPerOctave);
    const centre = Math.min(bins - 1, Math.round(f / binHz));
    const lo = Math.min(centre, Math.max(0, Math.ceil(f / halfBand / binHz)));
    const hi = Math.max(centre, Math.min(bins - 1, Math.floor(f * halfBand / binHz)));
    const meanPower = (power[hi + 1] - power[lo]) / (hi - lo + 1);
    freqs[i] = f;
    db[i] = 10 * Math.log10(meanPower + 1e-30);
  }
  return { freqs, db };
}

// Keeps a long trace drawable: per pixel column its lowest and highest sample,
// so a single-sample peak survives.
function envelopePoints(ir, sampleRate, start, end, columns) {
  const points = [];
  const step = Math.max(1, (end - start) / columns);
  for (let c = start; c < end; c += step) {
    const from = Math.floor(c);
    const to = Math.min(end, Math.max(from + 1, Math.floor(c + step)));
    let lo = from;
    let hi = from;
    for (let i = from; i < to; i++) {
      if (ir[i] < ir[lo]) lo = i;
      if (ir[i] > ir[hi]) hi = i;
    }
    for (const i of lo <= hi ? [lo, hi] : [hi, lo]) {
      if (points.length && points[points.length - 1].i === i) continue;
      points.push({ i, ms: (1000 * i) / sampleRate, value: ir[i] });
    }
  }
  return points;
}

// One rectangle per cell, frames merged (their maximum) down to `columns`;
// each row spans halfway to its neighbours on the log axis.
function mapCells(wavelet, offsetSec, columns) {
  const { z, times, freqs, numFreqs, numTimes } = wavelet;
  const cells = [];
  if (numTimes === 0) return cells;
  const hop = numTimes > 1 ? times[1] - times[0] : 0;
  const group = Math.max(1, Math.ceil(numTimes / columns));
  const edge = (i) => Math.sqrt(freqs[Math.max(0, i - 1)] * freqs[Math.min(numFreqs - 1, i)]);
  for (let i = 0; i < numFreqs; i++) {
    const f0 = i === 0 ? freqs[0] ** 1.5 / freqs[1] ** 0.5 : edge(i);
    const f1 = i === numFreqs - 1 ? freqs[i] ** 1.5 / freqs[i - 1] ** 0.5 : edge(i + 1);
    for (let j = 0; j < numTimes; j += group) {
      let level = -Infinity;
      const last = Math.min(numTimes, j + group);
      for (let k = j; k < last; k++) level = Math.max(level, z[i * numTimes + k]);
      cells.push({
        t0: 1000 * (offsetSec + times[j] - hop / 2),
        t1: 1000 * (offsetSec + times[last - 1] + hop / 2),
        f0, f1, level: Math.max(level, MAP_FLOOR_DB),
      });
    }
  }
  return cells;
}

const FREQ_TICKS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

const timeAxis = (title) => ({ title, grid: true, tickCount: 10 });

/**
 * The Vega-Lite description of the figure. `window` comes from
 * analysisWindow; `wavelet` is computeWavelet's map of ir[window.start, window.end).
 */
export function measurementSpec({ ir, sampleRate, window, magnitude, wavelet, title, subtitle }) {
  const { start, end } = window;
  const timeDomain = [(1000 * start) / sampleRate, (1000 * end) / sampleRate];
  const bandTop = Math.min(20000, sampleRate / 2);
  const response = [];
  for (let i = 0; i < magnitude.freqs.length; i++) {
    const f = magnitude.freqs[i];
    if (f >= 20 && f <= bandTop) response.push({ f, db: magnitude.db[i] });
  }
  const maxDb = Math.max(...response.map((point) => point.db));
  const mapColours = { scheme: 'inferno', domain: [MAP_FLOOR_DB, 0], clamp: true };
  const top = Math.ceil(maxDb / 6) * 6 + 6;
  const panel = (spec) => ({ width: WIDTH, height: PANEL_HEIGHT, ...spec });
  return {
    $schema: 'https://vega.github.io/schema/vega-lite/v6.json',
    title: { text: title, subtitle, anchor: 'start', fontSize: 16, subtitleFontSize: 12 },
    config: {
      font: 'DejaVu Sans, Helvetica, Arial, sans-serif',
      view: { stroke: '#888' },
      axis: { labelFontSize: 11, titleFontSize: 12, gridColor: '#e4e4e4' },
      title: { fontSize: 14, anchor: 'start', offset: 8 },
    },
    background: 'white',
    padding: 16,
    spacing: 36,
    resolve: { legend: { color: 'independent' } },
    vconcat: [
      panel({
        title: 'Impulse response',
        data: { values: envelopePoints(ir, sampleRate, start, end, 2 * WIDTH) },
        mark: { type: 'line', strokeWidth: 1, color: '#1f5fa8', clip: true },
        encoding: {
          x: { field: 'ms', type: 'quantitative', scale: { domain: timeDomain, nice: false },
            axis: timeAxis('time since playback start (ms)') },
          y: { field: 'value', type: 'quantitative', axis: { title: 'amplitude', grid: true } },
        },
      }),
      panel({
        title: 'Magnitude response (1/24 octave smoothed)',
        data: { values: response },
        mark: { type: 'line', strokeWidth: 1.5, color: '#b3401a', clip: true },
        encoding: {
          x: { field: 'f', type: 'quantitative',
            scale: { type: 'log', domain: [20, bandTop], nice: false },
            axis: { title: 'frequency (Hz)', values: FREQ_TICKS, format: '~s', grid: true } },
          y: { field: 'db', type: 'quantitative',
            scale: { domain: [top - 60, top], nice: false },
            axis: { title: 'level (dB)', tickMinStep: 6, grid: true } },
        },
      }),
      panel({
        title: 'Wavelet map (Morlet, dB re maximum)',
        data: { values: mapCells(wavelet, start / sampleRate, WIDTH / 4) },
        // Outlines in the fill colour close the hairline seams between cells.
        mark: { type: 'rect', clip: true, strokeWidth: 0.6, aria: false },
        encoding: {
          x: { field: 't0', type: 'quantitative', scale: { domain: timeDomain, nice: false },
            axis: timeAxis('time since playback start (ms)') },
          x2: { field: 't1' },
          y: { field: 'f0', type: 'quantitative',
            scale: { type: 'log', domain: [wavelet.freqs[0], wavelet.freqs[wavelet.numFreqs - 1]], nice: false },
            axis: { title: 'frequency (Hz)', values: FREQ_TICKS, format: '~s' } },
          y2: { field: 'f1' },
          color: { field: 'level', type: 'quantitative', scale: mapColours,
            legend: { title: 'dB', gradientLength: PANEL_HEIGHT - 20 } },
          stroke: { field: 'level', type: 'quantitative', scale: mapColours, legend: null },
        },
      }),
    ],
  };
}

/** Renders a Vega-Lite description to SVG text, without a browser. */
export async function renderSvg(spec) {
  const view = new vega.View(vega.parse(compile(spec).spec), { renderer: 'none' });
  const svg = await view.toSVG();
  view.finalize();
  return svg;
}

/** Renders SVG text to PNG bytes at `scale` times its size. */
export function svgToPng(svg, scale = 1.5) {
  const resvg = new Resvg(svg, {
    fitTo: { mode: 'zoom', value: scale },
    font: { loadSystemFonts: true, defaultFontFamily: 'DejaVu Sans' },
  });
  return resvg.render().asPng();
}

/**
 * Draws the measurement into `${basePath}.svg` and `${basePath}.png` and
 * returns both paths.
 */
export async function writeMeasurementPicture(basePath, figure) {
  const svg = await renderSvg(measurementSpec(figure));
  const svgPath = `${basePath}.svg`;
  const pngPath = `${basePath}.png`;
  await fs.writeFile(svgPath, svg);
  await fs.writeFile(pngPath, svgToPng(svg));
  return { svgPath, pngPath };
}
