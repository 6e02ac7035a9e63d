// The loudspeaker driver of the impedance tests: its electrical model (the
// voice coil's Re and Le in series with the motional impedance, a parallel
// RLC of Res, Cmes and Lces) as the JACK client's "driver" kind realises it.
const RATE = 48000;

// A woofer-like driver behind a 10 Ω reference resistor.
export const WOOFER = { referenceOhms: 10, reOhms: 6.2, leMh: 0.45, fsHz: 48, qms: 4.5, qes: 0.42 };

/** The client's arguments for the driver. */
export const driverSystem = (d) => ['driver', d.referenceOhms, d.reOhms, d.leMh / 1000, d.fsHz, d.qms, d.qes];

/**
 * Z at f in ohms as [re, im]: the analog model at the frequency the bilinear
 * transform prewarped at fs maps f to, Ω = ωs·tan(πf/rate)/tan(πfs/rate).
 */
export function driverImpedance(d, freqHz, rate = RATE) {
  const omegaS = 2 * Math.PI * d.fsHz;
  const omega = (omegaS * Math.tan((Math.PI * freqHz) / rate)) / Math.tan((Math.PI * d.fsHz) / rate);
  const cmes = d.qes / (omegaS * d.reOhms);
  const lces = 1 / (omegaS * omegaS * cmes);
  const res = (d.reOhms * d.qms) / d.qes;
  // Admittance of the parallel RLC: 1/Res + j(ωCmes − 1/(ωLces)).
  const [g, b] = [1 / res, omega * cmes - 1 / (omega * lces)];
  const scale = 1 / (g * g + b * b);
  return [d.reOhms + g * scale, (omega * d.leMh) / 1000 - b * scale];
}
