'use strict';
// Group delay and the time of the main peak, for aligning drivers.
const { transformSize, paddedSpectrum } = require('./transform.js');
const { logGridHz, interpolate } = require('./spectrum.js');
const { peakSamples } = require('./peak.js');
const checks = require('./checks.js');

// Bins more than 120 dB below the strongest carry no usable phase.
const USABLE_POWER = 1e-12;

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
