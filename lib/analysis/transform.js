'use strict';
// Spectra of real segments for the analysis functions, on fft.js (radix 4,
// powers of two). Spectra are interleaved complex Float64Arrays
// [re0, im0, re1, im1, ...] over all bins, with the forward sign e^(−j 2π k n / N).
const FFT = require('fft.js');

/** The smallest power of two ≥ n, at least 2. */
function nextPowerOfTwo(n) {
  let size = 2;
  while (size < n) size *= 2;
  return size;
}

/**
 * Spectrum of samples[from, to) zero-padded to `size` points (a power of two,
 * at least to − from): all `size` bins.
 */
function paddedSpectrum(samples, size, from = 0, to = samples.length) {
  const fft = new FFT(size);
  const input = new Float64Array(size);
  input.set(samples.subarray(from, to));
  const spectrum = new Float64Array(2 * size);
  fft.realTransform(spectrum, input);
  fft.completeSpectrum(spectrum);
  return spectrum;
}

module.exports = { nextPowerOfTwo, paddedSpectrum };
