'use strict';
// The time of a response's main peak to a small fraction of a sample: where
// drivers are aligned, and the delay the phase of a response is taken from.

const GOLDEN = (Math.sqrt(5) - 1) / 2;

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

module.exports = { peakSamples };
