'use strict';
// Measurement microphones' calibration files: the maker's table of the
// microphone's own response (frequency, dB, optional phase), often with a
// sensitivity line, read into arrays and interpolated on a log frequency axis.
const { readTable } = require('./frd.js');
const checks = require('./checks.js');

/** A calibration file's text as { freqs, db, phaseDeg, sensitivityDb }. */
function parseCalibration(text) {
  const { freqs, values, phaseDeg, sensitivityDb } = readTable(text);
  return { freqs, db: values, phaseDeg, sensitivityDb };
}

/**
 * The `calibration` option checked: parseCalibration's result, or any object
 * of the same shape. Returns { freqs, db, phaseDeg (unwrapped, or null), sensitivityDb }.
 */
function readCalibration(calibration) {
  if (calibration === null || typeof calibration !== 'object') {
    throw checks.typeError('calibration muss ein Objekt { freqs, db } sein, wie parseCalibration es liefert');
  }
  const freqs = checks.samplesArray(calibration.freqs, 'calibration.freqs');
  const db = checks.samplesArray(calibration.db, 'calibration.db');
  if (freqs.length === 0) throw checks.valueError('calibration.freqs darf nicht leer sein');
  if (db.length !== freqs.length) throw checks.valueError('calibration.freqs und calibration.db muessen gleich lang sein');
  freqs.forEach((f, i) => {
    if (!(f > 0) || f === Infinity || (i > 0 && !(f > freqs[i - 1]))) {
      throw checks.valueError('calibration.freqs muessen endlich, > 0 und aufsteigend sein');
    }
  });
  if (!db.every(Number.isFinite)) throw checks.valueError('calibration.db muss endlich sein');
  let phaseDeg = null;
  if (calibration.phaseDeg != null) {
    phaseDeg = checks.samplesArray(calibration.phaseDeg, 'calibration.phaseDeg');
    if (phaseDeg.length !== freqs.length) {
      throw checks.valueError('calibration.freqs und calibration.phaseDeg muessen gleich lang sein');
    }
    if (!phaseDeg.every(Number.isFinite)) throw checks.valueError('calibration.phaseDeg muss endlich sein');
    phaseDeg = unwrappedDeg(phaseDeg);
  }
  const { sensitivityDb = null } = calibration;
  if (sensitivityDb !== null && !(typeof sensitivityDb === 'number' && Number.isFinite(sensitivityDb))) {
    throw checks.typeError('calibration.sensitivityDb muss eine endliche Zahl oder null sein');
  }
  return { freqs, db, phaseDeg, sensitivityDb };
}

/** Phase in degrees with its jumps of more than 180° between neighbours taken out. */
function unwrappedDeg(phaseDeg) {
  const out = Float64Array.from(phaseDeg);
  let turn = 0;
  for (let i = 1; i < out.length; i++) {
    turn -= 360 * Math.round((phaseDeg[i] - phaseDeg[i - 1]) / 360);
    out[i] = phaseDeg[i] + turn;
  }
  return out;
}

/**
 * The table's value at freqHz, linear in log frequency between its points and
 * held at the first and last value beyond them.
 */
function atLogFrequency(freqs, values, freqHz) {
  const last = freqs.length - 1;
  if (!(freqHz > freqs[0])) return values[0];
  if (freqHz >= freqs[last]) return values[last];
  let [lo, hi] = [0, last];
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (freqs[mid] <= freqHz) lo = mid;
    else hi = mid;
  }
  const t = Math.log(freqHz / freqs[lo]) / Math.log(freqs[hi] / freqs[lo]);
  return values[lo] + t * (values[hi] - values[lo]);
}

module.exports = { parseCalibration, readCalibration, atLogFrequency };
