// The picture of a measurement: the impulse response, the magnitude response
// in dB over a logarithmic frequency axis, the harmonic distortion, the
// wavelet map and the cumulative spectral decay, stacked in one figure; and
// the picture of an impedance measurement. Vega-Lite describes it, Vega renders it
// to SVG without a browser and resvg turns the SVG into a PNG. What is drawn
// is thinned to what the picture can show (per pixel column, merged map
// cells), never what was measured.
import fs from 'node:fs/promises';
import * as vega from 'vega';
import { compile } from 'vega-lite';
import { Resvg } from '@resvg/resvg-js';
import * as analysis from 'sorvanti/analysis';

const WIDTH = 820;
const PANEL_HEIGHT = 210;
// Below this the map is drawn in the darkest colour: the floor of what the
// eye can tell apart on a colour scale, and far below any room's reflections.
const MAP_FLOOR_DB = -60;
// Map cells of one row merge while their levels round to the same step: the
// colour scale's 60 dB in 1 dB steps, finer than the eye tells apart.
const MAP_STEP_DB = 1;
// Distortion below this is drawn at it: far under any real converter's floor.
const DISTORTION_FLOOR_DB = -140;
const MIC_COLOUR = '#1f5fa8';
const REF_COLOUR = '#e08a1e';
const DISTORTION_SERIES = ['H2', 'H3', 'THD'];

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
 * 1/`fraction` octave, at `pointsPerOctave` log-spaced frequencies from
 * `fromHz` to `toHz`: the package's magnitudeResponse (sorvanti/analysis).
 */
export function magnitudeResponse(ir, sampleRate, { start = 0, end = ir.length, fraction = 24,
  pointsPerOctave = 48, fromHz = 10, toHz = sampleRate / 2, calibration } = {}) {
  const { freqs, mags } = analysis.magnitudeResponse(ir, { sampleRate, start, end, smoothing: 1 / fraction,
    pointsPerOctave, fromHz, toHz, ...(calibration ? { calibration } : {}) });
  return { freqs, db: mags };
}

// Keeps a long trace drawable: per pixel column its lowest and highest sample,
// so a single-sample peak survives.
function envelopePoints(ir, sampleRate, start, end, columns, series) {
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
      points.push({ i, ms: (1000 * i) / sampleRate, value: ir[i], series });
    }
  }
  return points;
}

// Frames merged (their maximum) down to `columns`, then neighbouring cells of
// a row with the same level step into one rectangle; each row spans halfway
// to its neighbours on the log axis.
function mapCells(wavelet, offsetSec, columns) {
  const { z, times, freqs, numFreqs, numTimes } = wavelet;
  const cells = [];
  if (numTimes === 0) return cells;
  const hop = numTimes > 1 ? times[1] - times[0] : 0;
  const group = Math.max(1, Math.ceil(numTimes / columns));
  const edge = (i) => Math.sqrt(freqs[Math.max(0, i - 1)] * freqs[Math.min(numFreqs - 1, i)]);
  const columnLevel = (i, j) => {
    let level = -Infinity;
    for (let k = j; k < Math.min(numTimes, j + group); k++) level = Math.max(level, z[i * numTimes + k]);
    return MAP_STEP_DB * Math.round(Math.max(level, MAP_FLOOR_DB) / MAP_STEP_DB);
  };
  for (let i = 0; i < numFreqs; i++) {
    const f0 = i === 0 ? freqs[0] ** 1.5 / freqs[1] ** 0.5 : edge(i);
    const f1 = i === numFreqs - 1 ? freqs[i] ** 1.5 / freqs[i - 1] ** 0.5 : edge(i + 1);
    for (let j = 0; j < numTimes;) {
      const level = columnLevel(i, j);
      let next = j + group;
      while (next < numTimes && columnLevel(i, next) === level) next += group;
      const last = Math.min(numTimes, next) - 1;
      cells.push({ t0: 1000 * (offsetSec + times[j] - hop / 2), t1: 1000 * (offsetSec + times[last] + hop / 2), f0, f1, level });
      j = next;
    }
  }
  return cells;
}

// H2, H3 and THD in dB re the fundamental, one point per grid frequency where
// each is measured.
function distortionPoints(distortion) {
  const points = [];
  const add = (series, values) => distortion.freqs.forEach((f, i) => {
    if (f >= 20 && Number.isFinite(values[i])) points.push({ f, db: Math.max(values[i], DISTORTION_FLOOR_DB), series });
  });
  for (const { order, levelDb } of distortion.harmonics.filter((h) => h.order <= 3)) add(`H${order}`, levelDb);
  add('THD', distortion.thdPercent.map((percent) => 20 * Math.log10(percent / 100)));
  return points;
}

// The title says which orders THD counts and which windows had to shrink.
function distortionTitle(distortion) {
  const orders = distortion.harmonics.length + 1;
  const shrunk = distortion.harmonics.filter((h) => h.shrunk).map((h) => `H${h.order}`);
  return {
    text: 'Harmonic distortion (1/6 octave smoothed)',
    subtitle: `THD of H2–H${orders}; a level not clearly above its noise floor is left out` +
      (shrunk.length ? `; windows of ${shrunk.join(', ')} shrunk to fit a short sweep` : ''),
  };
}

const FREQ_TICKS = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

const timeAxis = (title) => ({ title, grid: true, tickCount: 10 });

const seriesColours = (domain) => ({ domain, range: [MIC_COLOUR, REF_COLOUR].slice(0, domain.length) });

/**
 * The Vega-Lite description of the figure. `window` comes from
 * analysisWindow; `wavelet` is computeWavelet's map of ir[window.start, window.end).
 * Optional: `ref`, the reference channel, drawn beside `ir` in the first two
 * panels; `distortion`, harmonicDistortion's result, drawn in a panel of its own;
 * `waterfall`, the waterfall's result, drawn below the wavelet map;
 * `calibrated`, true when `magnitude` is calibrated (said in its title).
 */
export function measurementSpec({ ir, ref, sampleRate, window, magnitude, wavelet, distortion, waterfall, calibrated,
  title, subtitle }) {
  const { start, end } = window;
  const timeDomain = [(1000 * start) / sampleRate, (1000 * end) / sampleRate];
  const bandTop = Math.min(20000, sampleRate / 2);
  const traces = ref ? ['input 1', 'input 2 (reference)'] : ['input 1'];
  const responses = [magnitude, ...(ref ? [magnitudeResponse(ref, sampleRate, window)] : [])];
  const response = [];
  responses.forEach(({ freqs, db }, s) => freqs.forEach((f, i) => {
    if (f >= 20 && f <= bandTop) response.push({ f, db: db[i], series: traces[s] });
  }));
  const maxDb = Math.max(...response.map((point) => point.db));
  const mapColours = { scheme: 'inferno', domain: [MAP_FLOOR_DB, 0], clamp: true };
  const top = Math.ceil(maxDb / 6) * 6 + 6;
  const panel = (spec) => ({ width: WIDTH, height: PANEL_HEIGHT, ...spec });
  const frequencyAxis = { title: 'frequency (Hz)', values: FREQ_TICKS, format: '~s', grid: true };
  const traceLegend = ref ? { title: null, labelLimit: 0 } : null;
  const traceColour = { field: 'series', type: 'nominal', scale: seriesColours(traces), legend: traceLegend };
  // The reference is dashed, so a reference equal to input 1 still shows.
  const traceDash = { field: 'series', type: 'nominal', legend: traceLegend,
    scale: { domain: traces, range: [[1, 0], [4, 3]] } };
  const distortionValues = distortion ? distortionPoints(distortion) : [];
  // A fixed floor keeps the axis readable when few levels rise above their
  // noise (a linear path has next to none).
  const distortionTop = Math.ceil(Math.max(0, ...distortionValues.map((point) => point.db)) / 10) * 10;
  const distortionPanel = distortion && panel({
    title: distortionTitle(distortion),
    data: { values: distortionValues },
    mark: { type: 'line', strokeWidth: 1.5, clip: true },
    encoding: {
      x: { field: 'f', type: 'quantitative', scale: { type: 'log', domain: [20, bandTop], nice: false },
        axis: { ...frequencyAxis, title: 'excitation frequency (Hz)' } },
      y: { field: 'db', type: 'quantitative', scale: { domain: [DISTORTION_FLOOR_DB, distortionTop], nice: false },
        axis: { title: 'level (dB re fundamental)', tickMinStep: 10, grid: true } },
      color: { field: 'series', type: 'nominal', legend: { title: null },
        scale: { domain: DISTORTION_SERIES, range: ['#6a3d9a', '#d95f02', '#333333'] } },
      // THD is dashed: where H2 dominates, the two lines coincide.
      strokeDash: { field: 'series', type: 'nominal', legend: { title: null },
        scale: { domain: DISTORTION_SERIES, range: [[1, 0], [1, 0], [5, 3]] } },
    },
  });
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
    resolve: { legend: { color: 'independent' }, scale: { color: 'independent', strokeDash: 'independent' } },
    vconcat: [
      panel({
        title: 'Impulse response',
        data: { values: [ir, ...(ref ? [ref] : [])].flatMap((trace, s) =>
          envelopePoints(trace, sampleRate, start, end, 2 * WIDTH, traces[s])) },
        mark: { type: 'line', strokeWidth: 1, clip: true },
        encoding: {
          x: { field: 'ms', type: 'quantitative', scale: { domain: timeDomain, nice: false },
            axis: timeAxis('time since playback start (ms)') },
          y: { field: 'value', type: 'quantitative', axis: { title: 'amplitude', grid: true } },
          color: traceColour,
          strokeDash: traceDash,
        },
      }),
      panel({
        title: `Magnitude response (1/24 octave smoothed${calibrated ? '; input 1 with the microphone\'s calibration' : ''})`,
        data: { values: response },
        mark: { type: 'line', strokeWidth: 1.5, clip: true },
        encoding: {
          x: { field: 'f', type: 'quantitative',
            scale: { type: 'log', domain: [20, bandTop], nice: false }, axis: frequencyAxis },
          y: { field: 'db', type: 'quantitative',
            scale: { domain: [top - 60, top], nice: false },
            axis: { title: 'level (dB)', tickMinStep: 6, grid: true } },
          color: traceColour,
          strokeDash: traceDash,
        },
      }),
      ...(distortionPanel ? [distortionPanel] : []),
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
      ...(waterfall ? [waterfallPanel(waterfall, panel, frequencyAxis, bandTop)] : []),
    ],
  };
}

// The slices of the cumulative spectral decay in dB re the first slice's
// largest level, down to MAP_FLOOR_DB, one line per slice coloured by its start.
function waterfallPoints({ freqs, times, levelsDb }, bandTop) {
  const slices = times.length;
  let top = -Infinity;
  for (let i = 0; i < freqs.length; i++) top = Math.max(top, levelsDb[i * slices]);
  const points = [];
  for (let j = slices - 1; j >= 0; j--) {
    freqs.forEach((f, i) => {
      if (f < 20 || f > bandTop) return;
      points.push({ f, db: Math.max(MAP_FLOOR_DB, levelsDb[i * slices + j] - top), ms: 1000 * times[j], slice: j });
    });
  }
  return points;
}

function waterfallPanel(waterfall, panel, frequencyAxis, bandTop) {
  const spanMs = 1000 * waterfall.times[waterfall.times.length - 1];
  return panel({
    title: { text: 'Cumulative spectral decay (waterfall)',
      subtitle: `${waterfall.times.length} slices over ${spanMs.toFixed(1)} ms after the peak, dB re the first slice's maximum` },
    data: { values: waterfallPoints(waterfall, bandTop) },
    mark: { type: 'line', strokeWidth: 1, clip: true },
    encoding: {
      x: { field: 'f', type: 'quantitative', scale: { type: 'log', domain: [20, bandTop], nice: false }, axis: frequencyAxis },
      y: { field: 'db', type: 'quantitative', scale: { domain: [MAP_FLOOR_DB, 6], nice: false },
        axis: { title: 'level (dB re first slice)', tickMinStep: 6, grid: true } },
      detail: { field: 'slice', type: 'ordinal' },
      // Later slices are drawn first, so the early ones stay on top.
      order: { field: 'slice', type: 'quantitative', sort: 'descending' },
      color: { field: 'ms', type: 'quantitative', scale: { scheme: 'viridis', domain: [0, Math.max(spanMs, 1e-3)] },
        legend: { title: 'ms', gradientLength: PANEL_HEIGHT - 20 } },
    },
  });
}

/**
 * The Vega-Lite description of an impedance measurement: |Z| in ohms and its
 * phase over a logarithmic frequency axis. `z` is impedance()'s result.
 */
export function impedanceSpec({ z, title, subtitle }) {
  const points = [];
  z.freqs.forEach((f, i) => {
    if (Number.isFinite(z.ohms[i])) points.push({ f, ohms: z.ohms[i], phase: z.phaseDeg[i] });
  });
  const axisX = { title: 'frequency (Hz)', values: FREQ_TICKS, format: '~s', grid: true };
  const x = { field: 'f', type: 'quantitative', scale: { type: 'log', domain: [z.freqs[0], z.freqs[z.freqs.length - 1]], nice: false }, axis: axisX };
  const panel = (spec) => ({ width: WIDTH, height: PANEL_HEIGHT, data: { values: points }, ...spec });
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
    vconcat: [
      panel({
        title: 'Impedance magnitude',
        mark: { type: 'line', strokeWidth: 1.5, clip: true, color: MIC_COLOUR },
        encoding: { x, y: { field: 'ohms', type: 'quantitative', scale: { zero: true, nice: true },
          axis: { title: '|Z| (ohms)', grid: true } } },
      }),
      panel({
        title: 'Impedance phase',
        mark: { type: 'line', strokeWidth: 1.5, clip: true, color: REF_COLOUR },
        encoding: { x, y: { field: 'phase', type: 'quantitative', scale: { domain: [-90, 90], nice: false },
          axis: { title: 'phase (degrees)', values: [-90, -60, -30, 0, 30, 60, 90], grid: true } } },
      }),
    ],
  };
}

/** Draws the impedance into `${basePath}.svg` and `${basePath}.png` and returns both paths. */
export async function writeImpedancePicture(basePath, figure) {
  const svg = await renderSvg(impedanceSpec(figure));
  const svgPath = `${basePath}.svg`;
  const pngPath = `${basePath}.png`;
  await fs.writeFile(svgPath, svg);
  await fs.writeFile(pngPath, svgToPng(svg));
  return { svgPath, pngPath };
}

/**
 * Renders a Vega-Lite description to SVG text, without a browser. Path
 * coordinates keep two decimals, a hundredth of a pixel.
 */
export async function renderSvg(spec) {
  const view = new vega.View(vega.parse(compile(spec).spec), { renderer: 'none' });
  const svg = await view.toSVG();
  view.finalize();
  return svg.replace(/ d="([^"]*)"/g, (_, path) => ` d="${path.replace(/(\.\d\d)\d+/g, '$1')}"`);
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
