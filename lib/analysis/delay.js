'use strict';
// Group delay and the time of the main peak, for aligning drivers.
const { transformSize, paddedSpectrum } = require('./transform.js');
const { logGridHz, interpolate } = require('./spectrum.js');
const checks = require('./checks.js');

// Bins more than 120 dB below the strongest carry no usable phase.
const USABLE_POWER = 1e-12;
const GOLDEN = (Math.sqrt(5) - 1) / 2;

/**
 * τ(ω) = −dφ/dω of the unwrapped phase, in samples, for every bin: with
 * H = DFT(h) and D = DFT(n·h), τ = Re(D·conj(H)) / |H|², which is the exact
 * derivative and needs no unwrapping. n counts from the segment's start,
 * which `offset` adds back.
 */
function binDelays(ir, start, end, size) {
  const spectrum = paddedSpectrum(ir, size, start, end);
  const ramp = new Float64Array(end - start);
  for (let i = start; i < end; i++) ramp[i - start] = (i - start) * ir[i];
  const rampSpectrum = paddedSpectrum(ramp, size, 0, ramp.length);
  const bins = size / 2 + 1;
  const power = new Float64Array(bins);
  let strongest = 0;
  for (let k = 0; k < bins; k++) {
    power[k] = spectrum[2 * k] ** 2 + spectrum[2 * k + 1] ** 2;
    strongest = Math.max(strongest, power[k]);
  }
  const delays = new Float64Array(bins);
  for (let k = 0; k < bins; k++) {
    const cross = rampSpectrum[2 * k] * spectrum[2 * k] + rampSpectrum[2 * k + 1] * spectrum[2 * k + 1];
    delays[k] = power[k] > USABLE_POWER * strongest ? start + cross / power[k] : NaN;
  }
  return delays;
}

/**
 * Band-limited (Whittaker–Shannon) interpolation of ir[start, end) at t:
 * Σ x[n]·sinc(t − n), with sin(π(t − n)) = (−1)^n·sin(πt) so one sine serves all terms.
 */
function interpolated(ir, start, end, t) {
  const nearest = Math.round(t);
  if (Math.abs(t - nearest) < 1e-12) return nearest >= start && nearest < end ? ir[nearest] : 0;
  let sum = 0;
  for (let n = start; n < end; n++) sum += ((n & 1) ? -ir[n] : ir[n]) / (t - n);
  // sin(πt) from the distance to the nearest integer: exact reduction, where π·t itself
  // would carry the rounding of a large argument.
  const sine = ((nearest & 1) ? -1 : 1) * Math.sin(Math.PI * (t - nearest));
  return (sine / Math.PI) * sum;
}

/**
 * Time of the largest |sample| in samples, refined to the maximum of the
 * band-limited interpolation within one sample of it by golden-section search;
 * the sample itself where the interpolation rises no higher.
 */
function peakSamples(ir, start, end) {
  let peak = start;
  for (let i = start + 1; i < end; i++) if (Math.abs(ir[i]) > Math.abs(ir[peak])) peak = i;
  if (ir[peak] === 0) return peak;
  const sign = Math.sign(ir[peak]);
  const value = (t) => sign * interpolated(ir, start, end, t);
  let [a, b] = [peak - 1, peak + 1];
  let [c, d] = [b - GOLDEN * (b - a), a + GOLDEN * (b - a)];
  let [fc, fd] = [value(c), value(d)];
  while (b - a > 1e-7) {
    if (fc > fd) {
      [b, d, fd] = [d, c, fc];
      c = b - GOLDEN * (b - a);
      fc = value(c);
    } else {
      [a, c, fc] = [c, d, fd];
      d = a + GOLDEN * (b - a);
      fd = value(d);
    }
  }
  // A peak on a sample (the interpolation no higher near it, to rounding: far from zero the
  // sine's argument carries 1e-13 of error) is that sample, exactly.
  const refined = (a + b) / 2;
  return value(refined) > value(peak) * (1 + 1e-10) ? refined : peak;
}

/** Group delay on a log grid and the time of the main peak, both in seconds from sample 0. */
function groupDelay(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sampleRate, pointsPerOctave = 24 } = options;
  checks.positive(sampleRate, 'sampleRate');
  const { fromHz = 20, toHz = Math.min(20000, sampleRate / 2) } = options;
  checks.bandHz(fromHz, toHz, sampleRate);
  checks.pointsPerOctave(pointsPerOctave);
  const { start, end } = checks.sampleRange(options, ir.length);

  const size = transformSize(end - start);
  const delays = binDelays(ir, start, end, size);
  const freqs = logGridHz(fromHz, toHz, pointsPerOctave);
  const seconds = freqs.map((f) => interpolate(delays, Math.min(size / 2, (f * size) / sampleRate)) / sampleRate);
  return { freqs, seconds, peakSeconds: peakSamples(ir, start, end) / sampleRate };
}

module.exports = { groupDelay };
