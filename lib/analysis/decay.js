'use strict';
// Decay times per octave or third-octave band by Schroeder's backward
// integration (ISO 3382-1), with Lundeby's truncation and compensation for
// the noise floor, and the standard's energy parameters beside them. A sweep's
// response holds each band's data only up to where the recording ended for
// the band's top frequency; given the sweep, each band ends there.
const checks = require('./checks.js');
const { sweepBand, samplesUntil } = require('./sweep.js');

// Nominal centres 63 Hz … 8 kHz; the filters use the exact base-10 mid-band
// frequencies 1000·10^(3x/(10·b)) Hz of IEC 61260 (b = 1 octave, b = 3 third).
const NOMINAL_HZ = {
  octave: [63, 125, 250, 500, 1000, 2000, 4000, 8000],
  third: [63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500,
    3150, 4000, 5000, 6300, 8000],
};
const LOWEST_EXPONENT = { octave: -4, third: -12 };
const BANDS_PER_OCTAVE = { octave: 1, third: 3 };
// Evaluation ranges below the start of the decay curve, and the decay range
// (peak to noise floor) each needs: its bottom at least 10 dB above the floor,
// as ISO 3382-1 asks of T20 (35 dB) and T30 (45 dB).
const RANGES = { edt: [0, -10], t20: [-5, -25], t30: [-5, -35] };
const FLOOR_MARGIN_DB = 10;
// The onset: the first sample within 20 dB of the largest (ISO 3382-1). The
// energy parameters need the peak that far above the noise, so that the
// onset lies above it.
const ONSET_DB = -20;
const EARLY_SEC = { c50: 0.05, c80: 0.08 };

function bandsOf(kind, sampleRate) {
  checks.oneOf(kind, 'bands muss "octave" oder "third" sein', Object.keys(NOMINAL_HZ));
  const perOctave = BANDS_PER_OCTAVE[kind];
  return NOMINAL_HZ[kind].map((centreHz, i) => {
    const exactHz = 1000 * 10 ** ((3 * (LOWEST_EXPONENT[kind] + i)) / (10 * perOctave));
    const half = 10 ** (3 / (20 * perOctave));
    return { centreHz, lowHz: exactHz / half, highHz: exactHz * half };
  }).filter((band) => band.highHz < 0.45 * sampleRate);
}

// Complex numbers as [re, im].
const mul = ([a, b], [c, d]) => [a * c - b * d, a * d + b * c];
const div = ([a, b], [c, d]) => { const m = c * c + d * d; return [(a * c + b * d) / m, (b * c - a * d) / m]; };
function sqrt([a, b]) {
  const r = Math.hypot(a, b);
  const re = Math.sqrt((r + a) / 2);
  return [re, (b < 0 ? -1 : 1) * Math.sqrt((r - a) / 2)];
}

/**
 * A third-order Butterworth band-pass (six poles) by the bilinear transform
 * with prewarped edges, as three biquads [b0, b1, b2, a1, a2], each of unit
 * gain at the centre frequency.
 */
function bandPassSections(lowHz, highHz, sampleRate) {
  const twoFs = 2 * sampleRate;
  const low = twoFs * Math.tan((Math.PI * lowHz) / sampleRate);
  const high = twoFs * Math.tan((Math.PI * highHz) / sampleRate);
  const [centreSquared, width] = [low * high, high - low];
  // s = (p·B ± √((p·B)² − 4ω0²)) / 2 for the prototype poles p = e^(j2π/3) and −1;
  // each pole found here comes with its conjugate.
  const poles = [];
  for (const p of [[Math.cos((2 * Math.PI) / 3), Math.sin((2 * Math.PI) / 3)], [-1, 0]]) {
    const pb = [p[0] * width, p[1] * width];
    const root = sqrt([pb[0] ** 2 - pb[1] ** 2 - 4 * centreSquared, 2 * pb[0] * pb[1]]);
    poles.push([(pb[0] + root[0]) / 2, (pb[1] + root[1]) / 2]);
    if (p[1] !== 0) poles.push([(pb[0] - root[0]) / 2, (pb[1] - root[1]) / 2]);
  }
  const omega = 2 * Math.atan(Math.sqrt(centreSquared) / twoFs);
  const z1 = [Math.cos(omega), -Math.sin(omega)]; // e^(−jω0)
  return poles.map((s) => {
    const z = div([twoFs + s[0], s[1]], [twoFs - s[0], -s[1]]);
    const [a1, a2] = [-2 * z[0], z[0] ** 2 + z[1] ** 2];
    const z2 = mul(z1, z1);
    const numerator = [1 - z2[0], -z2[1]];
    const denominator = [1 + a1 * z1[0] + a2 * z2[0], a1 * z1[1] + a2 * z2[1]];
    const gain = 1 / Math.hypot(...div(numerator, denominator));
    return [gain, 0, -gain, a1, a2];
  });
}

function filtered(samples, sections) {
  const out = Float64Array.from(samples);
  for (const [b0, b1, b2, a1, a2] of sections) {
    let [s1, s2] = [0, 0];
    for (let i = 0; i < out.length; i++) {
      const x = out[i];
      const y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      out[i] = y;
    }
  }
  return out;
}

const dB = (energy) => 10 * Math.log10(Math.max(energy, 1e-300));

function mean(values, from, to) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += values[i];
  return sum / Math.max(1, to - from);
}

/** Mean energy in consecutive blocks, in dB, with each block's centre in samples. */
function blockLevels(energy, blockLength) {
  const count = Math.floor(energy.length / blockLength);
  const levels = new Float64Array(count);
  const times = new Float64Array(count);
  for (let j = 0; j < count; j++) {
    levels[j] = dB(mean(energy, j * blockLength, (j + 1) * blockLength));
    times[j] = (j + 0.5) * blockLength;
  }
  return { levels, times };
}

/** Least-squares line y = intercept + slope·x through points [from, to). */
function fitLine(xs, ys, from, to) {
  const n = to - from;
  let [sx, sy] = [0, 0];
  for (let i = from; i < to; i++) { sx += xs(i); sy += ys(i); }
  const [mx, my] = [sx / n, sy / n];
  let [sxy, sxx] = [0, 0];
  for (let i = from; i < to; i++) {
    const dx = xs(i) - mx;
    sxy += dx * (ys(i) - my);
    sxx += dx * dx;
  }
  const slope = sxy / sxx;
  return { slope, intercept: my - slope * mx };
}

/** Line through the block levels from the first at or below topDb to the first at or below bottomDb. */
function fitBlocks({ levels, times }, from, topDb, bottomDb) {
  let first = from;
  while (first < levels.length && levels[first] > topDb) first++;
  let last = first;
  while (last < levels.length && levels[last] > bottomDb) last++;
  if (last - first < 2) return null;
  const line = fitLine((i) => times[i], (i) => levels[i], first, last);
  return line.slope < 0 ? line : null;
}

const crossing = (line, noiseDb) => (noiseDb - line.intercept) / line.slope;

/**
 * Lundeby's iteration (Lundeby, Vigran, Bietz, Vorländer 1995) on the energy
 * of one band from its onset: the noise level, the point where the decay
 * meets it and the late decay line (dB per sample). Null for fewer than three
 * 10 ms blocks; no line when nothing decays.
 */
function lundeby(energy, sampleRate) {
  const length = energy.length;
  const tailStart = Math.floor(0.9 * length);
  const first = blockLevels(energy, Math.max(1, Math.round(0.01 * sampleRate)));
  if (first.levels.length < 3) return null;
  let peak = 0;
  for (let j = 1; j < first.levels.length; j++) if (first.levels[j] > first.levels[peak]) peak = j;
  const peakDb = first.levels[peak];
  let noiseDb = dB(mean(energy, tailStart, length));
  let line = fitBlocks(first, peak, peakDb, noiseDb + 10);
  if (!line) return { peakDb, noiseDb, line: null };
  let cross = crossing(line, noiseDb);
  for (let iteration = 0; iteration < 5; iteration++) {
    // Five blocks per 10 dB of decay; the noise from 10 dB of decay past the
    // crossing on, or at least the last tenth.
    const blockLength = Math.max(1, Math.round(-10 / line.slope / 5));
    const blocks = blockLevels(energy, blockLength);
    const noiseStart = Math.min(tailStart, Math.max(0, Math.round(cross - 10 / line.slope)));
    noiseDb = dB(mean(energy, noiseStart, length));
    const late = fitBlocks(blocks, Math.floor(first.times[peak] / blockLength), noiseDb + 25, noiseDb + 5);
    if (!late) break;
    const next = crossing(late, noiseDb);
    line = late;
    const settled = Math.abs(next - cross) < blockLength;
    cross = next;
    if (settled) break;
  }
  return { peakDb, noiseDb, line, crossing: Math.min(length, Math.max(1, Math.round(cross))) };
}

/**
 * Schroeder's backward integral, truncated at the crossing and compensated by
 * the energy the late decay line holds beyond it; as a fraction of its start.
 */
function schroederCurve(energy, fit) {
  const { line, crossing: end } = fit;
  const atEnd = 10 ** ((line.intercept + line.slope * end) / 10);
  let sum = atEnd * (10 / (-line.slope * Math.LN10));
  const curve = new Float64Array(end);
  for (let i = end - 1; i >= 0; i--) {
    sum += energy[i];
    curve[i] = sum;
  }
  const total = curve[0];
  for (let i = 0; i < end; i++) curve[i] /= total;
  return curve;
}

/** Seconds for 60 dB from the line through the curve (in dB) over [topDb, bottomDb], or null. */
function decayTime(curve, [topDb, bottomDb], rangeDb, sampleRate) {
  if (rangeDb < FLOOR_MARGIN_DB - bottomDb) return null;
  const [top, bottom] = [10 ** (topDb / 10), 10 ** (bottomDb / 10)];
  let first = 0;
  while (first < curve.length && curve[first] > top) first++;
  let last = first;
  while (last < curve.length && curve[last] > bottom) last++;
  if (last >= curve.length || last - first < 2) return null;
  const { slope } = fitLine((i) => i, (i) => 10 * Math.log10(curve[i]), first, last);
  return slope < 0 ? -60 / (slope * sampleRate) : null;
}

function onsetIndex(ir, start, end) {
  let largest = 0;
  for (let i = start; i < end; i++) largest = Math.max(largest, Math.abs(ir[i]));
  const threshold = largest * 10 ** (ONSET_DB / 20);
  let i = start;
  while (i < end - 1 && Math.abs(ir[i]) < threshold) i++;
  return i;
}

/**
 * The delay of a band filter as its impulse response's energy centroid,
 * Σ n·h² / Σ h², in samples: the time the band's share of an impulse comes
 * out, and exactly what a filtered decay's centre time gains.
 */
function filterDelaySamples(sections) {
  const blockLength = 4096;
  let [energy, moment, n] = [0, 0, 0];
  let block = new Float64Array(blockLength);
  block[0] = 1;
  const states = sections.map(() => [0, 0]);
  for (let round = 0; round < 1000; round++) {
    let blockEnergy = 0;
    for (let i = 0; i < blockLength; i++, n++) {
      let x = block[i];
      sections.forEach(([b0, b1, b2, a1, a2], s) => {
        const state = states[s];
        const y = b0 * x + state[0];
        state[0] = b1 * x - a1 * y + state[1];
        state[1] = b2 * x - a2 * y;
        x = y;
      });
      blockEnergy += x * x;
      moment += n * x * x;
    }
    energy += blockEnergy;
    if (blockEnergy < 1e-15 * energy) break;
    block = new Float64Array(blockLength);
  }
  return moment / energy;
}

function emptyEntry(centreHz) {
  return { centreHz, edtS: null, t20S: null, t30S: null, noiseFloorDb: null, c50Db: null, c80Db: null,
    d50: null, tsS: null, inrDb: null, crossingS: null, curvaturePercent: null };
}

/**
 * ISO 3382-1's energy parameters of one band's energy from the onset, with
 * `zero` (in samples from the onset) the band's time zero: the early parts
 * up to 50 and 80 ms after it, the centre time, each over the energy up to
 * the crossing plus what the late decay line holds beyond it.
 */
function energyParameters(energy, fit, zero, rangeDb, sampleRate) {
  const { line, crossing: end } = fit;
  const decayPerSample = (-line.slope * Math.LN10) / 10;
  const atEnd = 10 ** ((line.intercept + line.slope * end) / 10);
  let total = atEnd / decayPerSample;
  let moment = atEnd * ((end - zero) / decayPerSample + 1 / decayPerSample ** 2);
  for (let i = 0; i < end; i++) {
    total += energy[i];
    moment += (i - zero) * energy[i];
  }
  // The early and the late part, each summed on its own: total minus early
  // cancels to nothing when the late part is below the total's last bits.
  const split = (limitSec) => {
    const limit = zero + limitSec * sampleRate;
    if (!(limit < end)) return null;
    const whole = Math.floor(limit);
    const fraction = limit - whole;
    let early = fraction * energy[whole];
    for (let i = 0; i < whole; i++) early += energy[i];
    let late = (1 - fraction) * energy[whole] + atEnd / decayPerSample;
    for (let i = whole + 1; i < end; i++) late += energy[i];
    return { early, late };
  };
  // A late part too small to be a number (a decay into digital silence)
  // leaves the clarity undefined.
  const clarity = ({ early, late }) => {
    const db = 10 * Math.log10(early / late);
    return Number.isFinite(db) ? db : null;
  };
  const result = { c50Db: null, c80Db: null, d50: null, tsS: null };
  if (rangeDb < -ONSET_DB) return result;
  const [parts50, parts80] = [split(EARLY_SEC.c50), split(EARLY_SEC.c80)];
  if (parts50 !== null) {
    result.c50Db = clarity(parts50);
    result.d50 = parts50.early / total;
  }
  if (parts80 !== null) result.c80Db = clarity(parts80);
  result.tsS = moment / total / sampleRate;
  return result;
}

/**
 * Every value of one band, or of the unfiltered response (sections null),
 * over ir[start, end) with the decay evaluated from `onset`.
 */
function bandDecay(ir, start, end, onset, centreHz, sections, sampleRate) {
  const result = emptyEntry(centreHz);
  if (end - onset < 1) return result;
  const y = sections ? filtered(ir.subarray(start, end), sections) : ir.subarray(start, end);
  const energy = new Float64Array(end - onset);
  for (let i = onset; i < end; i++) energy[i - onset] = y[i - start] ** 2;
  const fit = lundeby(energy, sampleRate);
  if (!fit) return result;
  result.noiseFloorDb = fit.noiseDb - fit.peakDb;
  if (!fit.line) return result;
  const curve = schroederCurve(energy, fit);
  const rangeDb = -result.noiseFloorDb;
  result.edtS = decayTime(curve, RANGES.edt, rangeDb, sampleRate);
  result.t20S = decayTime(curve, RANGES.t20, rangeDb, sampleRate);
  result.t30S = decayTime(curve, RANGES.t30, rangeDb, sampleRate);
  const zero = sections ? Math.min(energy.length - 1, Math.round(filterDelaySamples(sections))) : 0;
  Object.assign(result, energyParameters(energy, fit, zero, rangeDb, sampleRate));
  result.inrDb = fit.line.intercept + fit.line.slope * zero - fit.noiseDb;
  result.crossingS = (fit.crossing - zero) / sampleRate;
  if (result.t20S !== null && result.t30S !== null) result.curvaturePercent = 100 * (result.t30S / result.t20S - 1);
  return result;
}

/**
 * The sweep that made the response, when `sweepLen` is given: its band and
 * how many samples were recorded in all (sweepLen + tailLen).
 */
function readSweep(options, sampleRate) {
  if (options.sweepLen === undefined) return null;
  const { sweepLen, tailLen } = options;
  checks.integerIn(sweepLen, 'sweepLen', 1, 2 ** 32 - 1);
  checks.integerIn(tailLen, 'tailLen', 0, 2 ** 32 - 1);
  return { sweepLen, recorded: sweepLen + tailLen, band: sweepBand(options, sampleRate) };
}

/**
 * One past the last sample of a band whose data lies in ir up to `end`:
 * without a sweep, `end`; with one, where the recording ended for the band's
 * top frequency; 0 for a band the sweep does not cover whole.
 */
function dataEnd(end, sweep, lowHz, highHz) {
  if (!sweep) return end;
  if (lowHz < sweep.band.startHz || highHz > sweep.band.endHz) return 0;
  return Math.min(end, Math.floor(sweep.recorded - samplesUntil(highHz, sweep.sweepLen, sweep.band)));
}

/**
 * EDT, T20 and T30 per band, each band's noise floor below its peak, and the
 * ISO 3382-1 energy parameters, decay range, crossing and curvature; with
 * `broadband`, a last entry for the unfiltered response.
 */
function decayTimes(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sampleRate, bands = 'octave', broadband = false } = options;
  checks.positive(sampleRate, 'sampleRate');
  const { start, end } = checks.sampleRange(options, ir.length);
  if (typeof broadband !== 'boolean') throw checks.typeError('broadband muss true oder false sein');
  const sweep = readSweep(options, sampleRate);
  const list = bandsOf(bands, sampleRate);
  const onset = onsetIndex(ir, start, end);
  const results = list.map((band) => bandDecay(ir, start, dataEnd(end, sweep, band.lowHz, band.highHz), onset,
    band.centreHz, bandPassSections(band.lowHz, band.highHz, sampleRate), sampleRate));
  if (broadband) {
    // Unfiltered, the response holds data up to where the sweep's top frequency was recorded last.
    const top = sweep ? sweep.band.endHz : 0;
    results.push(bandDecay(ir, start, dataEnd(end, sweep, sweep ? sweep.band.startHz : 0, top), onset, null, null,
      sampleRate));
  }
  return results;
}

module.exports = { decayTimes, bandPassSections, filterDelaySamples };
