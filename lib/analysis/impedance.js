'use strict';
// A driver's impedance from a two-channel sweep measurement with a series
// reference resistor, and its Thiele/Small parameters from that curve.
const { transformSize, paddedSpectrum } = require('./transform.js');
const { logGridHz, bandMean } = require('./spectrum.js');
const checks = require('./checks.js');

/**
 * Z = R·V_d / (V_ref − V_d) at every bin, from the spectra of the two
 * responses. They are circular, as the deconvolution made them: both are
 * turned alike (which leaves their ratio as it is) so that the reference's
 * peak lies a quarter into the array and the wrap falls in the quiet late
 * part, then zero-padded by the module's rule for dense bins.
 */
function binImpedance(mic, ref, referenceOhms) {
  const length = mic.length;
  let peak = 0;
  for (let i = 1; i < length; i++) if (Math.abs(ref[i]) > Math.abs(ref[peak])) peak = i;
  const shift = (((peak - Math.floor(length / 4)) % length) + length) % length;
  const turned = (x) => {
    const out = new Float64Array(length);
    out.set(x.subarray(shift));
    out.set(x.subarray(0, shift), length - shift);
    return out;
  };
  const size = transformSize(length);
  const [drive, source] = [paddedSpectrum(turned(mic), size), paddedSpectrum(turned(ref), size)];
  const bins = size / 2 + 1;
  const [re, im] = [new Float64Array(bins), new Float64Array(bins)];
  for (let k = 0; k < bins; k++) {
    const [dRe, dIm] = [drive[2 * k], drive[2 * k + 1]];
    const [nRe, nIm] = [source[2 * k] - dRe, source[2 * k + 1] - dIm];
    const scale = referenceOhms / (nRe * nRe + nIm * nIm);
    re[k] = scale * (dRe * nRe + dIm * nIm);
    im[k] = scale * (dIm * nRe - dRe * nIm);
  }
  return { re, im, size };
}

/** The impedance curve { freqs, ohms, phaseDeg } on a log grid. */
function impedance(mic, ref, options) {
  checks.samplesArray(mic, 'mic');
  checks.samplesArray(ref, 'ref');
  checks.optionsObject(options);
  const { sampleRate, referenceOhms, smoothing = 0, pointsPerOctave = 48 } = options;
  checks.positive(sampleRate, 'sampleRate');
  checks.positive(referenceOhms, 'referenceOhms');
  const { fromHz = 20, toHz = Math.min(20000, sampleRate / 2) } = options;
  checks.bandHz(fromHz, toHz, sampleRate);
  checks.nonNegative(smoothing, 'smoothing');
  checks.pointsPerOctave(pointsPerOctave);
  if (mic.length === 0) throw checks.rangeError('mic darf nicht leer sein');
  if (ref.length !== mic.length) throw checks.valueError('mic und ref muessen gleich lang sein');

  const { re, im, size } = binImpedance(mic, ref, referenceOhms);
  const freqs = logGridHz(fromHz, toHz, pointsPerOctave);
  const ohms = new Float64Array(freqs.length);
  const phaseDeg = new Float64Array(freqs.length);
  freqs.forEach((f, i) => {
    const [x, y] = [bandMean(re, size, sampleRate, f, smoothing), bandMean(im, size, sampleRate, f, smoothing)];
    ohms[i] = Math.hypot(x, y);
    phaseDeg[i] = (180 / Math.PI) * Math.atan2(y, x);
  });
  return { freqs, ohms, phaseDeg };
}

// ----- Thiele/Small parameters -----

// A resonance must rise at least this far above the lowest |Z| on each side.
const RESONANCE_RATIO = 1.25;
// The fit uses the curve from fs / FIT_SPAN to fs · FIT_SPAN: the resonance's
// shape, little of the voice coil's inductance, whose losses the model leaves out.
const FIT_SPAN = 3;
const MIN_FIT_POINTS = 8;
const MAX_ITERATIONS = 200;
// Air at 20 °C: density (kg/m³) and speed of sound (m/s), for Vas.
const AIR_DENSITY = 1.204;
const SOUND_SPEED = 343.2;

function readCurve(z, name) {
  if (z === null || typeof z !== 'object') throw checks.typeError(`${name} muss ein Objekt { freqs, ohms, phaseDeg } sein`);
  const freqs = checks.samplesArray(z.freqs, `${name}.freqs`);
  const ohms = checks.samplesArray(z.ohms, `${name}.ohms`);
  if (ohms.length !== freqs.length) throw checks.valueError(`${name}.freqs und ${name}.ohms muessen gleich lang sein`);
  let phaseDeg = null;
  if (z.phaseDeg != null) {
    phaseDeg = checks.samplesArray(z.phaseDeg, `${name}.phaseDeg`);
    if (phaseDeg.length !== freqs.length) throw checks.valueError(`${name}.freqs und ${name}.phaseDeg muessen gleich lang sein`);
  }
  const finite = (values) => values === null || values.every(Number.isFinite);
  if (!finite(freqs) || !finite(ohms) || !finite(phaseDeg)) throw checks.valueError(`${name} enthaelt nicht endliche Werte`);
  if (freqs.some((f, i) => !(f > 0) || (i > 0 && !(f > freqs[i - 1])))) {
    throw checks.valueError(`${name}.freqs muessen > 0 und aufsteigend sein`);
  }
  return { freqs, ohms, phaseDeg };
}

/**
 * The index of the resonance: the local maximum of |Z| that rises furthest
 * above the lowest |Z| on either side (up to where the curve climbs past it
 * again), if that is at least RESONANCE_RATIO.
 */
function resonanceIndex({ ohms }, name) {
  let best = -1;
  let bestRatio = 0;
  for (let i = 1; i < ohms.length - 1; i++) {
    if (!(ohms[i] >= ohms[i - 1] && ohms[i] > ohms[i + 1])) continue;
    let left = ohms[i];
    for (let j = i - 1; j >= 0 && ohms[j] <= ohms[i]; j--) left = Math.min(left, ohms[j]);
    let right = ohms[i];
    for (let j = i + 1; j < ohms.length && ohms[j] <= ohms[i]; j++) right = Math.min(right, ohms[j]);
    const ratio = ohms[i] / Math.max(left, right);
    if (ratio > bestRatio) [best, bestRatio] = [i, ratio];
  }
  if (!(bestRatio >= RESONANCE_RATIO)) {
    throw checks.valueError(`${name} zeigt keine deutliche Resonanz: kein Maximum von |Z|, das auf beiden Seiten ` +
      `um mindestens ${Math.round(100 * (RESONANCE_RATIO - 1))} % ueber dem Minimum liegt`);
  }
  return best;
}

// Where `values` crosses `level` between points i and i + 1, linear in log frequency.
function crossingHz(freqs, values, i, level) {
  const t = (level - values[i]) / (values[i + 1] - values[i]);
  return freqs[i] * (freqs[i + 1] / freqs[i]) ** t;
}

/**
 * The voice coil's resistance: the smallest real part of Z (|Z| without a
 * phase), which the motional impedance only adds to.
 */
function estimatedRe({ ohms, phaseDeg }) {
  let smallest = Infinity;
  ohms.forEach((m, i) => {
    smallest = Math.min(smallest, phaseDeg ? m * Math.cos((Math.PI / 180) * phaseDeg[i]) : m);
  });
  if (!(smallest > 0)) throw checks.valueError('z hat keinen positiven Realteil: reOhms angeben');
  return smallest;
}

/**
 * Small's method: fs where the phase crosses zero at the peak (the peak of
 * |Z| without a phase, by a parabola on log f), Zmax = |Z(fs)|, r0 = Zmax/Re,
 * f1 and f2 where |Z| = Re·√r0 either side, Qms = fs·√r0 / (f2 − f1),
 * Qes = Qms / (r0 − 1).
 */
function classicParameters(curve, peak, reOhms) {
  const { freqs, ohms } = curve;
  const fsHz = resonanceHz(curve, peak);
  const at = logInterpolated(freqs, ohms, fsHz);
  const r0 = at / reOhms;
  if (!(r0 > 1)) throw checks.valueError('reOhms muss kleiner als |Z| bei der Resonanz sein');
  const level = reOhms * Math.sqrt(r0);
  let i1 = peak;
  while (i1 > 0 && ohms[i1 - 1] > level) i1--;
  let i2 = peak;
  while (i2 < ohms.length - 1 && ohms[i2 + 1] > level) i2++;
  if (i1 === 0 || i2 === ohms.length - 1) {
    throw checks.valueError('die Kurve reicht nicht weit genug um die Resonanz herum (|Z| = Re·√r0 auf beiden Seiten)');
  }
  const f1 = crossingHz(freqs, ohms, i1 - 1, level);
  const f2 = crossingHz(freqs, ohms, i2, level);
  const qms = (fsHz * Math.sqrt(r0)) / (f2 - f1);
  return { reOhms, fsHz, qms, qes: qms / (r0 - 1), leH: null };
}

function resonanceHz({ freqs, ohms, phaseDeg }, peak) {
  if (phaseDeg) {
    for (const i of [peak - 1, peak]) {
      if (i >= 0 && i + 1 < freqs.length && phaseDeg[i] >= 0 && phaseDeg[i + 1] < 0) {
        return crossingHz(freqs, phaseDeg, i, 0);
      }
    }
  }
  // The vertex of the parabola through the three points around the peak, on log f.
  const [x0, x1, x2] = [peak - 1, peak, peak + 1].map((i) => Math.log(freqs[i]));
  const [y0, y1, y2] = [ohms[peak - 1], ohms[peak], ohms[peak + 1]];
  const d = (x1 - x0) * (x2 - x0) * (x2 - x1);
  const a = (x0 * (y2 - y1) + x1 * (y0 - y2) + x2 * (y1 - y0)) / d;
  const b = (x0 * x0 * (y1 - y2) + x1 * x1 * (y2 - y0) + x2 * x2 * (y0 - y1)) / d;
  return Math.exp(-b / (2 * a));
}

function logInterpolated(freqs, values, freqHz) {
  let i = 0;
  while (i < freqs.length - 2 && freqs[i + 1] < freqHz) i++;
  const t = Math.log(freqHz / freqs[i]) / Math.log(freqs[i + 1] / freqs[i]);
  return values[i] + t * (values[i + 1] - values[i]);
}

/**
 * The model Z(f) = Re + jωLe + (1/Res + jωCmes + 1/(jωLces))⁻¹ with
 * Res = Re·Qms/Qes, Cmes = Qes/(ωs·Re), Lces = 1/(ωs²·Cmes): [re, im].
 */
function modelImpedance([reOhms, leH, fsHz, qms, qes], freqHz) {
  // 1/Zm = (1/Res)·(1 + jQms·(f/fs − fs/f)), so Zm = Res·(1 − jd)/(1 + d²).
  const x = freqHz / fsHz;
  const detune = qms * (x - 1 / x);
  const scale = (reOhms * qms) / qes / (1 + detune * detune);
  return [reOhms + scale, 2 * Math.PI * freqHz * leH - scale * detune];
}

/** The model's residuals relative to |Z|, real and imaginary parts interleaved. */
function residuals(parameters, points) {
  const out = new Float64Array(2 * points.length);
  points.forEach(({ freqHz, re, im, weight }, i) => {
    const [mRe, mIm] = modelImpedance(parameters, freqHz);
    out[2 * i] = (mRe - re) * weight;
    out[2 * i + 1] = (mIm - im) * weight;
  });
  return out;
}

const sumOfSquares = (values) => values.reduce((sum, v) => sum + v * v, 0);

/** Solves the small dense system A·x = b by Gaussian elimination with partial pivoting. */
function solve(a, b) {
  const n = b.length;
  const m = a.map((row, i) => [...row, b[i]]);
  for (let c = 0; c < n; c++) {
    let pivot = c;
    for (let r = c + 1; r < n; r++) if (Math.abs(m[r][c]) > Math.abs(m[pivot][c])) pivot = r;
    [m[c], m[pivot]] = [m[pivot], m[c]];
    if (m[c][c] === 0) return null;
    for (let r = c + 1; r < n; r++) {
      const f = m[r][c] / m[c][c];
      for (let k = c; k <= n; k++) m[r][k] -= f * m[c][k];
    }
  }
  const x = new Array(n).fill(0);
  for (let r = n - 1; r >= 0; r--) {
    let sum = m[r][n];
    for (let k = r + 1; k < n; k++) sum -= m[r][k] * x[k];
    x[r] = sum / m[r][r];
  }
  return x;
}

/**
 * Levenberg–Marquardt on the free parameters (`free` lists their indices),
 * with a central-difference Jacobian in steps relative to each parameter's
 * scale. Null when it does not settle.
 */
function levenbergMarquardt(start, free, points, scales) {
  let p = [...start];
  let r = residuals(p, points);
  let cost = sumOfSquares(r);
  let lambda = 1e-3;
  for (let iteration = 0; iteration < MAX_ITERATIONS; iteration++) {
    const jacobian = free.map((index) => {
      const h = 1e-6 * scales[index];
      const [up, down] = [[...p], [...p]];
      up[index] += h;
      down[index] -= h;
      const [ru, rd] = [residuals(up, points), residuals(down, points)];
      return ru.map((v, k) => (v - rd[k]) / (2 * h));
    });
    const normal = free.map((_, a) => free.map((__, b) => jacobian[a].reduce((s, v, k) => s + v * jacobian[b][k], 0)));
    const gradient = free.map((_, a) => jacobian[a].reduce((s, v, k) => s + v * r[k], 0));
    let improved = false;
    while (lambda < 1e12) {
      const damped = normal.map((row, a) => row.map((v, b) => (a === b ? v * (1 + lambda) : v)));
      const step = solve(damped, gradient.map((g) => -g));
      if (!step) break;
      const q = [...p];
      free.forEach((index, a) => { q[index] += step[a]; });
      if (q.every((v, i) => (i === 1 ? v >= 0 : v > 0))) {
        const rq = residuals(q, points);
        const next = sumOfSquares(rq);
        if (next < cost) {
          const settled = cost - next <= 1e-15 * cost || step.every((s, a) => Math.abs(s) <= 1e-12 * scales[free[a]]);
          [p, r, cost] = [q, rq, next];
          lambda = Math.max(1e-12, lambda / 10);
          improved = true;
          if (settled) return p;
          break;
        }
      }
      lambda *= 10;
    }
    if (!improved) return p;
  }
  return null;
}

/**
 * The model fitted to the complex curve from fs/FIT_SPAN to fs·FIT_SPAN,
 * residuals relative to |Z|, from Small's method's values (Re fixed when given).
 */
function fittedParameters(curve, peak, reOhms, reGiven, name) {
  if (!curve.phaseDeg) {
    throw checks.valueError(`${name}.phaseDeg fehlt: die Anpassung braucht die Phase (method "classic" kommt ohne sie aus)`);
  }
  const first = classicParameters(curve, peak, reOhms);
  const points = [];
  curve.freqs.forEach((freqHz, i) => {
    if (freqHz < first.fsHz / FIT_SPAN || freqHz > first.fsHz * FIT_SPAN) return;
    const angle = (Math.PI / 180) * curve.phaseDeg[i];
    const m = curve.ohms[i];
    points.push({ freqHz, re: m * Math.cos(angle), im: m * Math.sin(angle), weight: 1 / m });
  });
  if (points.length < MIN_FIT_POINTS) {
    throw checks.valueError(`${name} hat um die Resonanz zu wenige Punkte fuer die Anpassung ` +
      `(${points.length}, mindestens ${MIN_FIT_POINTS})`);
  }
  const start = [reOhms, 0, first.fsHz, first.qms, first.qes];
  const scales = [reOhms, 1e-3, first.fsHz, first.qms, first.qes];
  const free = reGiven ? [1, 2, 3, 4] : [0, 1, 2, 3, 4];
  const p = levenbergMarquardt(start, free, points, scales);
  if (!p) throw checks.valueError(`die Anpassung an ${name} ist nicht konvergiert`);
  const [re, leH, fsHz, qms, qes] = p;
  return { reOhms: re, fsHz, qms, qes, leH };
}

function readThieleSmallOptions(options) {
  checks.optionsObject(options);
  const { reOhms = null, method = 'fit', coneAreaCm2 = null, addedMassG = null, massLoaded = null } = options;
  if (reOhms !== null) checks.positive(reOhms, 'reOhms');
  if (method !== 'fit' && method !== 'classic') throw checks.rangeError('method muss "fit" oder "classic" sein');
  if ((addedMassG === null) !== (massLoaded === null)) {
    throw checks.valueError('addedMassG und massLoaded gehoeren zusammen');
  }
  if (coneAreaCm2 !== null && addedMassG === null) {
    throw checks.valueError('coneAreaCm2 braucht addedMassG und massLoaded (Vas nach der Methode der Zusatzmasse)');
  }
  if (addedMassG !== null) checks.positive(addedMassG, 'addedMassG');
  if (coneAreaCm2 !== null) checks.positive(coneAreaCm2, 'coneAreaCm2');
  return { reOhms, method, coneAreaCm2, addedMassG, massLoaded };
}

function parametersOf(curve, name, method, reOhms) {
  const peak = resonanceIndex(curve, name);
  const re = reOhms ?? estimatedRe(curve);
  return method === 'fit' ? fittedParameters(curve, peak, re, reOhms !== null, name) : classicParameters(curve, peak, re);
}

/**
 * Thiele/Small parameters of a driver from its impedance curve; with an
 * added mass's second curve also Mms, Cms, Bl and (with the cone area) Vas.
 */
function thieleSmall(z, options = {}) {
  const curve = readCurve(z, 'z');
  const o = readThieleSmallOptions(options);
  const base = parametersOf(curve, 'z', o.method, o.reOhms);
  const result = {
    reOhms: base.reOhms,
    fsHz: base.fsHz,
    qms: base.qms,
    qes: base.qes,
    qts: (base.qms * base.qes) / (base.qms + base.qes),
    leMh: base.leH === null ? null : 1000 * base.leH,
    method: o.method,
  };
  if (o.addedMassG !== null) Object.assign(result, addedMassParameters(base, o));
  return result;
}

/**
 * The added-mass method: the mass M lowers fs to fs', so
 * Mms = M / ((fs/fs')² − 1), Cms = 1/((2π·fs)²·Mms), Bl = √(2π·fs·Mms·Re/Qes)
 * and Vas = ρ·c²·Sd²·Cms.
 */
function addedMassParameters(base, { method, addedMassG, massLoaded, coneAreaCm2 }) {
  const loaded = parametersOf(readCurve(massLoaded, 'massLoaded'), 'massLoaded', method, base.reOhms);
  const ratio = (base.fsHz / loaded.fsHz) ** 2;
  if (!(ratio > 1)) throw checks.valueError('massLoaded zeigt keine tiefere Resonanz als z');
  const mmsKg = addedMassG / 1000 / (ratio - 1);
  const omegaS = 2 * Math.PI * base.fsHz;
  const cms = 1 / (omegaS * omegaS * mmsKg);
  const out = { mmsG: 1000 * mmsKg, cmsMmPerN: 1000 * cms, blTm: Math.sqrt((omegaS * mmsKg * base.reOhms) / base.qes) };
  if (coneAreaCm2 !== null) {
    const sd = coneAreaCm2 / 1e4;
    out.vasLiters = 1000 * AIR_DENSITY * SOUND_SPEED ** 2 * sd * sd * cms;
  }
  return out;
}

module.exports = { impedance, thieleSmall };
