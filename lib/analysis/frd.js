'use strict';
// The text files that crossover and box tools exchange: one line per
// frequency, "freq dB phase°" (FRD) or "freq ohms phase°" (ZMA), with comment
// lines starting with * or #. Microphone calibration files share the layout.
const checks = require('./checks.js');

const NUMBER = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;
// Columns are split at whitespace, commas and semicolons, so a decimal comma
// is not a decimal point here.
const SEPARATORS = /[\s,;]+/;
// Lines that hold no data: comments, and quoted headers such as a
// calibration file's "Sens Factor =-1.37dB, SERNO: 7001234".
const HEADER_START = /^[*#"']/;
const SENSITIVITY = /\bsens(?:itivity)?(?:[ \t]+factor)?[ \t]*[=:][ \t]*([-+]?(?:\d+\.?\d*|\.\d+))[ \t]*db/i;
// Fields quoted in a message are cut to this many characters.
const QUOTED_LENGTH = 24;

const quoted = (field) => `"${field.length > QUOTED_LENGTH ? `${field.slice(0, QUOTED_LENGTH)}…` : field}"`;

function lineError(number, text) {
  return checks.valueError(`text: Zeile ${number}: ${text}`);
}

function numberField(fields, index, name, lineNumber) {
  if (fields.length <= index) throw lineError(lineNumber, `${name} fehlt`);
  if (!NUMBER.test(fields[index])) throw lineError(lineNumber, `${name} ${quoted(fields[index])} ist keine Zahl`);
  return Number(fields[index]);
}

/**
 * The rows of a frequency table: frequency, value and, when the first data
 * line has a third column, phase (then every line needs one; further columns
 * are ignored). Frequencies must be > 0 and strictly ascending. Also the first
 * sensitivity given in a header line ("Sens Factor = -1.37 dB"), or null.
 */
function readTable(text) {
  if (typeof text !== 'string') throw checks.typeError('text muss ein String sein');
  const [freqs, values, phases] = [[], [], []];
  let withPhase = null;
  let sensitivityDb = null;
  text.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/).forEach((line, index) => {
    const lineNumber = index + 1;
    const trimmed = line.trim();
    if (trimmed === '') return;
    if (HEADER_START.test(trimmed)) {
      const match = SENSITIVITY.exec(trimmed);
      if (match && sensitivityDb === null) sensitivityDb = Number(match[1]);
      return;
    }
    const fields = trimmed.split(SEPARATORS).filter((field) => field !== '');
    const freqHz = numberField(fields, 0, 'Frequenz', lineNumber);
    if (!(freqHz > 0) || freqHz === Infinity) throw lineError(lineNumber, `Frequenz ${fields[0]} muss > 0 sein`);
    if (freqs.length && !(freqHz > freqs[freqs.length - 1])) {
      throw lineError(lineNumber, `Frequenz ${fields[0]} ist nicht groesser als die der vorigen Datenzeile`);
    }
    values.push(numberField(fields, 1, 'Pegel', lineNumber));
    withPhase ??= fields.length >= 3;
    if (withPhase) phases.push(numberField(fields, 2, 'Phase', lineNumber));
    freqs.push(freqHz);
  });
  if (freqs.length === 0) throw checks.valueError('text enthaelt keine Datenzeile');
  return {
    freqs: Float64Array.from(freqs),
    values: Float64Array.from(values),
    phaseDeg: withPhase ? Float64Array.from(phases) : null,
    sensitivityDb,
  };
}

/**
 * An FRD or ZMA file read back: { freqs, mags, phaseDeg }, `mags` the second
 * column as it stands (dB for FRD, ohms for ZMA), `phaseDeg` null without a
 * third column.
 */
function parseFrd(text) {
  const { freqs, values, phaseDeg } = readTable(text);
  return { freqs, mags: values, phaseDeg };
}

// Printed precision: 7 significant digits of frequency; dB and ohms and
// degrees to fixed decimals.
const DECIMALS = { db: 3, ohms: 4, phase: 2 };

function fixed(value, decimals) {
  const text = value.toFixed(decimals);
  return /^-0\.?0*$/.test(text) ? text.slice(1) : text;
}

function checkedColumn(value, name, length) {
  checks.samplesArray(value, name);
  if (value.length !== length) throw checks.valueError(`freqs und ${name} muessen gleich lang sein`);
  const bad = value.findIndex((v) => !Number.isFinite(v));
  if (bad >= 0) throw checks.valueError(`${name} enthaelt einen nicht endlichen Wert (Index ${bad})`);
  return value;
}

function writeTable(curve, argumentName, valueName, decimals, header) {
  if (curve === null || typeof curve !== 'object') throw checks.typeError(`${argumentName} muss ein Objekt sein`);
  const freqs = checks.samplesArray(curve.freqs, 'freqs');
  if (freqs.length === 0) throw checks.valueError('freqs darf nicht leer sein');
  freqs.forEach((f, i) => {
    if (!(f > 0) || f === Infinity || (i > 0 && !(f > freqs[i - 1]))) {
      throw checks.valueError(`freqs muessen endlich, > 0 und aufsteigend sein (Index ${i})`);
    }
  });
  const values = checkedColumn(curve[valueName], valueName, freqs.length);
  const phase = curve.phaseDeg == null ? null : checkedColumn(curve.phaseDeg, 'phaseDeg', freqs.length);
  const lines = [phase ? `${header}, phase (degrees)` : header];
  for (let i = 0; i < freqs.length; i++) {
    const columns = [freqs[i].toPrecision(7), fixed(values[i], decimals)];
    if (phase) columns.push(fixed(phase[i], DECIMALS.phase));
    lines.push(columns.join(' '));
  }
  return `${lines.join('\n')}\n`;
}

/** FRD text of a frequency response: "freq dB phase" per line (two columns without phaseDeg). */
function toFrd(response) {
  return writeTable(response, 'response', 'mags', DECIMALS.db, '* Frequency (Hz), level (dB)');
}

/** ZMA text of an impedance curve: "freq ohms phase" per line (two columns without phaseDeg). */
function toZma(impedance) {
  return writeTable(impedance, 'impedance', 'ohms', DECIMALS.ohms, '* Frequency (Hz), impedance (ohms)');
}

module.exports = { readTable, parseFrd, toFrd, toZma };
