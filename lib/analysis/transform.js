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

// Zero-padding to at least four times the segment samples the spectrum densely
// enough for linear interpolation between bins; 16384 points keep the bins
// of a short segment below 3 Hz apart at 48 kHz.
const MIN_TRANSFORM = 16384;

/** The transform size for a segment of `length` samples. */
const transformSize = (length) => nextPowerOfTwo(Math.max(4 * length, MIN_TRANSFORM));

/**
 * Spectrum of samples[from, to) zero-padded to `size` points (a power of two,
 * at least to − from): bins 0 … size/2, the rest of the array unused.
 */
function paddedSpectrum(samples, size, from = 0, to = samples.length) {
  const fft = new FFT(size);
  const input = new Float64Array(size);
  input.set(samples.subarray(from, to));
  const spectrum = new Float64Array(2 * size);
  fft.realTransform(spectrum, input);
  return spectrum;
}

module.exports = { transformSize, paddedSpectrum };
