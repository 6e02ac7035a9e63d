// A sweep measurement simulated as each build makes it: the generated sweep
// of signalType 0 through a known system, a recording of the sweep and its
// tail, and the deconvolution of each build, computed here with fft.js.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const FFT = require('fft.js');
const { bandPassSections } = require('../../lib/analysis/decay.js');

export const RATE = 48000;
export const LAWS = { full: Math.log(21600 / 10), basic: Math.log(24000 / 10) };

/** The sweep of signalType 0 (10 Hz up, peak 0.707, 2400-sample quarter-sine fades). */
export function logSweep(sweepLen, build) {
  const durationSec = sweepLen / RATE;
  const k = LAWS[build];
  const fade = 2400;
  return Float64Array.from({ length: sweepLen }, (_, i) => {
    let gain = 0.707;
    if (i < fade) gain *= Math.sin((i * Math.PI) / 2 / fade);
    else if (i + fade >= sweepLen) gain *= Math.sin(((sweepLen - i) * Math.PI) / 2 / fade);
    const e = Math.exp((k * (i / RATE)) / durationSec);
    return Math.sin((durationSec / k) * 2 * Math.PI * 10 * (e - 1)) * gain;
  });
}

const spectrumOf = (fft, x, length) => {
  const data = fft.createComplexArray();
  for (let i = 0; i < Math.min(length, x.length); i++) data[2 * i] = x[i];
  const out = fft.createComplexArray();
  fft.transform(out, data);
  return out;
};

/**
 * Circular deconvolution as each build divides: regularised by 10⁻⁶ × the
 * stimulus's mean power per bin (full), or plainly where |S|² > 1e-10 (basic).
 */
export function deconvolved(recording, stimulus, length, build) {
  const fft = new FFT(length);
  const [r, s] = [spectrumOf(fft, recording, length), spectrumOf(fft, stimulus, length)];
  const power = (k) => s[2 * k] ** 2 + s[2 * k + 1] ** 2;
  let meanPower = 0;
  for (let k = 0; k < length; k++) meanPower += power(k) / length;
  const quotient = fft.createComplexArray();
  for (let k = 0; k < length; k++) {
    const divisor = build === 'full' ? power(k) + 1e-6 * meanPower : (power(k) > 1e-10 ? power(k) : Infinity);
    quotient[2 * k] = (r[2 * k] * s[2 * k] + r[2 * k + 1] * s[2 * k + 1]) / divisor;
    quotient[2 * k + 1] = (r[2 * k + 1] * s[2 * k] - r[2 * k] * s[2 * k + 1]) / divisor;
  }
  const ir = fft.createComplexArray();
  fft.inverseTransform(ir, quotient);
  return Float64Array.from({ length }, (_, i) => ir[2 * i]);
}

/** |S[k]|² of the stimulus zero-padded to `length`, bins 0 … length/2. */
export function stimulusPower(stimulus, length) {
  const fft = new FFT(length);
  const s = spectrumOf(fft, stimulus, length);
  return Float64Array.from({ length: length / 2 + 1 }, (_, k) => s[2 * k] ** 2 + s[2 * k + 1] ** 2);
}

/**
 * The system of the JACK client's "modes" kind, without its noise: the input
 * plus, per [freqHz, t60Sec, amplitude], amplitude·r^n·sin(ω(n + 1)) in its
 * impulse response (r falling 60 dB in t60Sec).
 */
export function throughModes(x, modes) {
  const y = Float64Array.from(x);
  for (const [freqHz, t60Sec, amplitude] of modes) {
    const w = (2 * Math.PI * freqHz) / RATE;
    const r = 10 ** (-3 / (t60Sec * RATE));
    const [gain, a1, a2] = [amplitude * Math.sin(w), -2 * r * Math.cos(w), r * r];
    let [y1, y2] = [0, 0];
    for (let i = 0; i < x.length; i++) {
      const v = gain * x[i] - a1 * y1 - a2 * y2;
      [y2, y1] = [y1, v];
      y[i] += v;
    }
  }
  return y;
}

/** Seeded Gaussian samples of standard deviation `sigma` (mulberry32, Box–Muller). */
export function gaussianNoise(length, sigma, seed) {
  let state = seed >>> 0;
  const uniform = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return Float64Array.from({ length },
    () => sigma * Math.sqrt(-2 * Math.log(1 - uniform())) * Math.cos(2 * Math.PI * uniform()));
}

export const nextPowerOfTwo = (n) => 2 ** Math.ceil(Math.log2(n));

/**
 * One measurement of `sweepLen` samples with `tailLen` recorded after it: the
 * system's output delayed by `delay` samples plus `noise`, deconvolved into
 * startSweep's impulse response of nextPowerOfTwo(2 · sweepLen) samples.
 */
export function simulatedResponse({ sweepLen, tailLen, build, system, noise = null, delay = 2048 }) {
  const sweep = logSweep(sweepLen, build);
  const played = new Float64Array(sweepLen + tailLen);
  played.set(sweep);
  const out = system(played);
  const recording = new Float64Array(sweepLen + tailLen);
  for (let i = delay; i < recording.length; i++) recording[i] = out[i - delay];
  if (noise) for (let i = 0; i < recording.length; i++) recording[i] += noise[i];
  return deconvolved(recording, sweep, nextPowerOfTwo(2 * sweepLen), build);
}

// --- the room of the decay tests ---------------------------------------------

export const OCTAVES = [125, 250, 500, 1000, 2000, 4000, 8000];
// A room whose decay differs by band: one mode at each octave's centre, T60
// from 1 s at 125 Hz to 0.45 s at 8 kHz, louder upwards as a sweep's noise is.
export const ROOM_MODES = [[125, 1], [250, 0.9], [500, 0.8], [1000, 0.7], [2000, 0.6], [4000, 0.5], [8000, 0.45]]
  .map(([f, t60Sec]) => [f, t60Sec, 0.002 * (f / 125)]);
export const t60Of = (centreHz) => ROOM_MODES.find(([f]) => f === centreHz)[1];

// The octave band's exact edges (IEC 61260, base 10), as the module has them.
export function octaveEdges(centreHz) {
  const x = Math.round(10 * Math.log10(centreHz / 1000) / 3);
  const exact = 1000 * 10 ** ((3 * x) / 10);
  return [exact / 10 ** (3 / 20), exact * 10 ** (3 / 20)];
}

/** The band's data end in a sweep's response: where the recording ended for its top edge. */
export const dataEnd = (highHz, sweepLen, tailLen, build) => Math.floor(sweepLen + tailLen - (sweepLen * Math.log(highHz / 10)) / LAWS[build]);

function filteredEnergy(ir, centreHz, end) {
  const [low, high] = octaveEdges(centreHz);
  const y = ir.slice(0, end);
  for (const [b0, b1, b2, a1, a2] of bandPassSections(low, high, RATE)) {
    let [s1, s2] = [0, 0];
    for (let i = 0; i < y.length; i++) {
      const x = y[i];
      const out = b0 * x + s1;
      s1 = b1 * x - a1 * out + s2;
      s2 = b2 * x - a2 * out;
      y[i] = out;
    }
  }
  return y.map((v) => v * v);
}

/**
 * The true noise floor of each band: the noise alone, deconvolved, its mean
 * band energy over the data; against the peak 10 ms block of the response alone.
 */
export function trueFloorDb(signalIr, noiseIr, centreHz, end, onset) {
  const noise = filteredEnergy(noiseIr, centreHz, end);
  let mean = 0;
  const from = onset + 0.1 * RATE;
  for (let i = from; i < end; i++) mean += noise[i] / (end - from);
  const signal = filteredEnergy(signalIr, centreHz, end);
  let peak = 0;
  for (let b = onset; b + 480 <= end; b += 480) {
    let sum = 0;
    for (let i = b; i < b + 480; i++) sum += signal[i] / 480;
    peak = Math.max(peak, sum);
  }
  return 10 * Math.log10(mean / peak);
}

