// Closed forms of the biquads the analysis tests put in a signal's path: their
// coefficients (audio EQ cookbook), level and group delay at 48 kHz.
const RATE = 48000;

// Complex value of a polynomial Σ p_k e^(−jωk) and of its ramp Σ k p_k e^(−jωk).
function polynomialAt(p, omega) {
  let [re, im, rampRe, rampIm] = [0, 0, 0, 0];
  p.forEach((c, k) => {
    re += c * Math.cos(omega * k);
    im -= c * Math.sin(omega * k);
    rampRe += k * c * Math.cos(omega * k);
    rampIm -= k * c * Math.sin(omega * k);
  });
  return { re, im, rampRe, rampIm };
}
export const biquadPower = ([b0, b1, b2, a1, a2], f) => {
  const omega = (2 * Math.PI * f) / RATE;
  const b = polynomialAt([b0, b1, b2], omega);
  const a = polynomialAt([1, a1, a2], omega);
  return (b.re ** 2 + b.im ** 2) / (a.re ** 2 + a.im ** 2);
};
// Group delay of B/A in samples: Re(ramp/value) of B minus that of A.
export const biquadDelaySamples = ([b0, b1, b2, a1, a2], f) => {
  const omega = (2 * Math.PI * f) / RATE;
  const delay = ({ re, im, rampRe, rampIm }) => (rampRe * re + rampIm * im) / (re * re + im * im);
  return delay(polynomialAt([b0, b1, b2], omega)) - delay(polynomialAt([1, a1, a2], omega));
};

// Audio EQ cookbook (R. Bristow-Johnson): peaking and low-pass sections.
export function peakingBiquad(centreHz, q, gainDb) {
  const a = 10 ** (gainDb / 40);
  const w = (2 * Math.PI * centreHz) / RATE;
  const alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha / a;
  return [(1 + alpha * a) / a0, (-2 * Math.cos(w)) / a0, (1 - alpha * a) / a0, (-2 * Math.cos(w)) / a0, (1 - alpha / a) / a0];
}
export function lowPassBiquad(cornerHz, q) {
  const w = (2 * Math.PI * cornerHz) / RATE;
  const alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha;
  const b = (1 - Math.cos(w)) / 2 / a0;
  return [b, 2 * b, b, (-2 * Math.cos(w)) / a0, (1 - alpha) / a0];
}
