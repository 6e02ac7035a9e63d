// The loudspeaker designer's part of sorvanti/analysis against closed forms:
// impedance and Thiele/Small parameters of a driver model, calibration and
// FRD/ZMA files, gated and frequency-dependent windows, the phase, and the
// cumulative spectral decay of resonances of known Q.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { lowPassBiquad, peakingBiquad, biquadPower } from './closed_forms.mjs';
import { WOOFER } from './driver_model.mjs';

const require = createRequire(import.meta.url);
const analysis = require('../../lib/analysis/index.js');
const FFT = require('fft.js');
const { magnitudeResponse, impedance, thieleSmall, parseCalibration, toFrd, toZma, parseFrd, waterfall } = analysis;

const RATE = 48000;
const dB = (amplitude) => 20 * Math.log10(amplitude);
const degrees = (radians) => (180 / Math.PI) * radians;
// The smallest difference of two angles in degrees.
const angleDiff = (a, b) => Math.abs(((((a - b) % 360) + 540) % 360) - 180);

function impulse(length, at, amplitude = 1) {
  const ir = new Float64Array(length);
  ir[at] = amplitude;
  return ir;
}

// The literal recursion of a biquad over a signal.
function filtered([b0, b1, b2, a1, a2], input) {
  const out = new Float64Array(input.length);
  let [x1, x2, y1, y2] = [0, 0, 0, 0];
  input.forEach((x, n) => {
    const y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    [x2, x1, y2, y1] = [x1, x, y1, y];
    out[n] = y;
  });
  return out;
}
const biquadImpulseResponse = (section, length, delay = 0) => filtered(section, impulse(length, delay));

// B(e^jω)/A(e^jω) of a biquad as [re, im].
function biquadValue([b0, b1, b2, a1, a2], f) {
  const w = (2 * Math.PI * f) / RATE;
  const at = (p) => [p[0] + p[1] * Math.cos(w) + p[2] * Math.cos(2 * w), -p[1] * Math.sin(w) - p[2] * Math.sin(2 * w)];
  const [[br, bi], [ar, ai]] = [at([b0, b1, b2]), at([1, a1, a2])];
  const m = ar * ar + ai * ai;
  return [(br * ar + bi * ai) / m, (bi * ar - br * ai) / m];
}

// The analog model of a driver, unwarped: Re + jωLe + the parallel RLC.
function analogImpedance({ reOhms, leMh, fsHz, qms, qes }, f) {
  const x = f / fsHz;
  const detune = qms * (x - 1 / x);
  const scale = (reOhms * qms) / qes / (1 + detune * detune);
  return [reOhms + scale, 2 * Math.PI * f * (leMh / 1000) - scale * detune];
}

function curveOf(driver, freqs, { phase = true } = {}) {
  const ohms = new Float64Array(freqs.length);
  const phaseDeg = new Float64Array(freqs.length);
  freqs.forEach((f, i) => {
    const [re, im] = analogImpedance(driver, f);
    [ohms[i], phaseDeg[i]] = [Math.hypot(re, im), degrees(Math.atan2(im, re))];
  });
  return phase ? { freqs, ohms, phaseDeg } : { freqs, ohms };
}

const logGrid = (fromHz, toHz, perOctave) => {
  const count = Math.ceil(Math.log2(toHz / fromHz) * perOctave) + 1;
  return Float64Array.from({ length: count }, (_, i) => fromHz * (toHz / fromHz) ** (i / (count - 1)));
};

// --- impedance ----------------------------------------------------------------

// A two-channel measurement of a divider H = Z/(R + Z) built in the frequency
// domain: ref a delayed impulse, mic its inverse transform through H.
function dividerMeasurement(driver, length, delay) {
  const fft = new FFT(length);
  const spectrum = fft.createComplexArray();
  for (let k = 0; k <= length / 2; k++) {
    const f = Math.max((k * RATE) / length, 1e-3);
    const [zr, zi] = analogImpedance(driver, f);
    const [dr, di] = [driver.referenceOhms + zr, zi];
    const m = dr * dr + di * di;
    let [hr, hi] = [(zr * dr + zi * di) / m, (zi * dr - zr * di) / m];
    const w = (-2 * Math.PI * k * delay) / length;
    [hr, hi] = [hr * Math.cos(w) - hi * Math.sin(w), hr * Math.sin(w) + hi * Math.cos(w)];
    if (k === 0 || k === length / 2) hi = 0;
    spectrum[2 * k] = hr;
    spectrum[2 * k + 1] = hi;
    if (k > 0 && k < length / 2) {
      spectrum[2 * (length - k)] = hr;
      spectrum[2 * (length - k) + 1] = -hi;
    }
  }
  const out = fft.createComplexArray();
  fft.inverseTransform(out, spectrum);
  const mic = Float64Array.from({ length }, (_, i) => out[2 * i]);
  return { mic, ref: impulse(length, delay) };
}

test('impedance of a divider against the driver model\'s closed form', () => {
  const rows = [
    // startSweep's shape: 2^17 samples, the response 2048 samples in.
    { why: 'woofer, 2^17 samples', driver: WOOFER, length: 2 ** 17, delay: 2048 },
    // A smaller reference resistor and a tweeter-like resonance, in a short buffer that is zero-padded.
    { why: 'tweeter, 2^13 samples', driver: { referenceOhms: 4.7, reOhms: 3.4, leMh: 0.05, fsHz: 900, qms: 2, qes: 1.1 },
      length: 2 ** 13, delay: 100 },
  ];
  for (const { why, driver, length, delay } of rows) {
    const { mic, ref } = dividerMeasurement(driver, length, delay);
    const z = impedance(mic, ref, { sampleRate: RATE, referenceOhms: driver.referenceOhms });
    assert.equal(z.freqs[0], 20, why);
    assert.equal(z.freqs[z.freqs.length - 1], 20000, why);
    assert.ok(z.freqs.length >= 48 * Math.log2(1000), why);
    // The analog model sampled up to the Nyquist frequency jumps there, and the
    // slow tail of that jump is what the zero-padding interpolates least well.
    z.freqs.forEach((f, i) => {
      const [re, im] = analogImpedance(driver, f);
      assert.ok(Math.abs(z.ohms[i] / Math.hypot(re, im) - 1) < 5e-4, `${why}, ${f.toFixed(1)} Hz: ${z.ohms[i]} Ω`);
      assert.ok(angleDiff(z.phaseDeg[i], degrees(Math.atan2(im, re))) < 0.03, `${why}, ${f.toFixed(1)} Hz: ${z.phaseDeg[i]}°`);
    });
  }
  // Smoothing averages the complex Z over the band: a resistor stays what it is.
  const resistor = dividerMeasurement({ referenceOhms: 10, reOhms: 8, leMh: 0, fsHz: 1, qms: 1e-9, qes: 1 }, 2 ** 14, 64);
  const flat = impedance(resistor.mic, resistor.ref, { sampleRate: RATE, referenceOhms: 10, smoothing: 1 / 3 });
  assert.ok(flat.ohms.every((m) => Math.abs(m - 8) < 1e-6) && flat.phaseDeg.every((p) => Math.abs(p) < 1e-4));
});

// --- Thiele/Small -------------------------------------------------------------

test('Thiele/Small parameters from model curves: the fit exact, Small\'s method within 2 %', () => {
  const grid = logGrid(10, 20000, 48);
  const drivers = [
    { why: 'woofer', driver: WOOFER, classic: 0.02 },
    // High Qms: a narrow peak only a few grid points wide at the top.
    { why: 'subwoofer, Qms 9', driver: { reOhms: 3.3, leMh: 1.8, fsHz: 22, qms: 9, qes: 0.3 }, classic: 0.02 },
    // Small r0 = 1 + Qms/Qes = 2.4 on a rising inductive slope: ωLe is 4 % of Re at
    // fs, which Small's method leaves out and so reads Qms 4 % high; the fit does not.
    { why: 'tweeter, r0 2.4', driver: { reOhms: 4.8, leMh: 0.04, fsHz: 850, qms: 1.4, qes: 1 }, classic: 0.05 },
  ];
  for (const { why, driver, classic } of drivers) {
    const expected = { reOhms: driver.reOhms, fsHz: driver.fsHz, qms: driver.qms, qes: driver.qes,
      qts: (driver.qms * driver.qes) / (driver.qms + driver.qes) };
    const fit = thieleSmall(curveOf(driver, grid));
    assert.equal(fit.method, 'fit');
    assert.ok(Math.abs(fit.leMh / driver.leMh - 1) < 1e-4, `${why}: Le ${fit.leMh} mH`);
    const runs = [
      ['fit', fit, 1e-5],
      ['classic with phase', thieleSmall(curveOf(driver, grid), { method: 'classic' }), classic],
      ['classic from |Z| alone', thieleSmall(curveOf(driver, grid, { phase: false }), { method: 'classic' }), classic],
      ['classic with Re given', thieleSmall(curveOf(driver, grid), { method: 'classic', reOhms: driver.reOhms }), classic],
    ];
    for (const [how, result, tolerance] of runs) {
      for (const [key, value] of Object.entries(expected)) {
        assert.ok(Math.abs(result[key] / value - 1) < tolerance, `${why}, ${how}: ${key} ${result[key]}, not ${value}`);
      }
    }
    assert.deepEqual(Object.keys(runs[1][1]), ['reOhms', 'fsHz', 'qms', 'qes', 'qts', 'leMh', 'method']);
    assert.equal(runs[1][1].leMh, null);
  }
});

test('Vas, Mms, Cms and Bl by the added-mass method against the mechanical model', () => {
  // A 6.5" woofer from its mechanical side: Mms 15 g, Cms 0.9 mm/N, Rms 1.2 kg/s, Bl 6.5 T·m, Sd 132 cm².
  const [mms, cms, rms, bl, reOhms, sdCm2, addedG] = [0.015, 0.9e-3, 1.2, 6.5, 5.6, 132, 10];
  const electrical = (mass) => {
    const omega = 1 / Math.sqrt(mass * cms);
    return { reOhms, leMh: 0.6, fsHz: omega / (2 * Math.PI), qms: (omega * mass) / rms, qes: (omega * mass * reOhms) / (bl * bl) };
  };
  const grid = logGrid(10, 20000, 48);
  const result = thieleSmall(curveOf(electrical(mms), grid), {
    coneAreaCm2: sdCm2, addedMassG: addedG, massLoaded: curveOf(electrical(mms + addedG / 1000), grid) });
  const vasLiters = 1000 * 1.204 * 343.2 ** 2 * (sdCm2 / 1e4) ** 2 * cms;
  const expected = { mmsG: 1000 * mms, cmsMmPerN: 1000 * cms, blTm: bl, vasLiters };
  for (const [key, value] of Object.entries(expected)) {
    assert.ok(Math.abs(result[key] / value - 1) < 1e-4, `${key} ${result[key]}, not ${value}`);
  }
  assert.deepEqual(Object.keys(result).slice(7), ['mmsG', 'cmsMmPerN', 'blTm', 'vasLiters']);
});

test('curves without a clear resonance, and bad arguments, are refused with a clear error', () => {
  const grid = logGrid(20, 20000, 48);
  const curve = (ohmsAt, phaseAt) => ({ freqs: grid, ohms: grid.map(ohmsAt), phaseDeg: grid.map(phaseAt) });
  const coil = (f) => Math.atan2(2 * Math.PI * f * 1e-3, 6);
  const noResonance = /^z zeigt keine deutliche Resonanz/;
  const rows = [
    { why: 'a resistor', z: curve(() => 8, () => 0), message: noResonance },
    // A resistor as measured: ripple of 0.5 % makes local maxima, none of them a resonance.
    { why: 'a resistor with ripple', z: curve((f) => 8 * (1 + 0.005 * Math.sin(f / 7)), () => 0), message: noResonance },
    { why: 'a coil', z: curve((f) => Math.hypot(6, 2 * Math.PI * f * 1e-3), (f) => degrees(coil(f))), message: noResonance },
    { why: 'the fit needs the phase', z: curveOf(WOOFER, grid, { phase: false }), message: /^z\.phaseDeg fehlt/ },
    // The curve starts just below the resonance: no point of |Z| = Re·√r0 below it.
    { why: 'a curve cut at the peak', z: curveOf(WOOFER, logGrid(WOOFER.fsHz * 0.8, 20000, 48)),
      message: /^die Kurve reicht nicht weit genug um die Resonanz herum/ },
    { why: 'unequal lengths', z: { freqs: grid, ohms: grid.slice(1) }, message: /^z\.freqs und z\.ohms muessen gleich lang sein$/ },
    { why: 'a NaN', z: curve((f) => (f > 1000 ? NaN : 8), () => 0), message: /^z enthaelt nicht endliche Werte$/ },
  ];
  for (const { why, z, message } of rows) {
    assert.throws(() => thieleSmall(z), (error) => error.code === 'ERR_INVALID_ARG_VALUE' && message.test(error.message), why);
  }
  const woofer = curveOf(WOOFER, grid);
  const optionRows = [
    [{ method: 'small' }, RangeError, 'ERR_OUT_OF_RANGE', 'method muss "fit" oder "classic" sein'],
    [{ reOhms: -1 }, RangeError, 'ERR_OUT_OF_RANGE', 'reOhms muss eine endliche Zahl > 0 sein'],
    [{ addedMassG: 10 }, Error, 'ERR_INVALID_ARG_VALUE', 'addedMassG und massLoaded gehoeren zusammen'],
    [{ coneAreaCm2: 130 }, Error, 'ERR_INVALID_ARG_VALUE', 'coneAreaCm2 braucht addedMassG und massLoaded (Vas nach der Methode der Zusatzmasse)'],
    // The "loaded" curve is the same driver: no lower resonance.
    [{ addedMassG: 10, massLoaded: woofer }, Error, 'ERR_INVALID_ARG_VALUE', 'massLoaded zeigt keine tiefere Resonanz als z'],
  ];
  for (const [options, type, code, message] of optionRows) {
    assert.throws(() => thieleSmall(woofer, options), (e) => e instanceof type && e.code === code && e.message === message, message);
  }
  assert.throws(() => thieleSmall(null), (e) => e instanceof TypeError && e.code === 'ERR_INVALID_ARG_TYPE');
  const { mic, ref } = dividerMeasurement(WOOFER, 2 ** 14, 10);
  const impedanceRows = [
    [() => impedance(mic, ref.slice(1), { sampleRate: RATE, referenceOhms: 10 }), 'ERR_INVALID_ARG_VALUE', 'mic und ref muessen gleich lang sein'],
    // Missing: a wrong type, as every missing number is.
    [() => impedance(mic, ref, { sampleRate: RATE }), 'ERR_INVALID_ARG_TYPE', 'referenceOhms muss eine endliche Zahl > 0 sein'],
    [() => impedance(mic, [1], { sampleRate: RATE, referenceOhms: 10 }), 'ERR_INVALID_ARG_TYPE', 'ref muss ein Float64Array sein'],
    [() => impedance(new Float64Array(0), new Float64Array(0), { sampleRate: RATE, referenceOhms: 10 }), 'ERR_OUT_OF_RANGE', 'mic darf nicht leer sein'],
  ];
  for (const [call, code, message] of impedanceRows) {
    assert.throws(call, (e) => e.code === code && e.message === message, message);
  }
});

// --- calibration files --------------------------------------------------------

// Shaped like a maker's file: a BOM, a quoted header with the sensitivity,
// comments of both kinds, tabs, commas, runs of spaces, blank lines and CRLF.
const MAKER_FILE = '\uFEFF"Sens Factor =-1.37dB, SERNO: 7001234"\r\n' +
  '* Measurement microphone, free field, 0 degrees\r\n' +
  '# columns: frequency, dB, phase\r\n' +
  '\r\n' +
  '10.054\t-2.13\t12.5\r\n' +
  '20.1,-0.98,6.1\r\n' +
  '   100    0.05   -1.0  \r\n' +
  '1000\t0.00\t0\r\n' +
  '10000, 1.25, -15.5\r\n' +
  '20000.0\t-0.5\t-40\r\n';

test('calibration files: a maker\'s file parses, malformed lines name their line', () => {
  const parsed = parseCalibration(MAKER_FILE);
  assert.deepEqual(Object.keys(parsed), ['freqs', 'db', 'phaseDeg', 'sensitivityDb']);
  assert.deepEqual([...parsed.freqs], [10.054, 20.1, 100, 1000, 10000, 20000]);
  assert.deepEqual([...parsed.db], [-2.13, -0.98, 0.05, 0, 1.25, -0.5]);
  assert.deepEqual([...parsed.phaseDeg], [12.5, 6.1, -1, 0, -15.5, -40]);
  assert.equal(parsed.sensitivityDb, -1.37);
  // Two columns, no sensitivity, old Mac line ends.
  const plain = parseCalibration('20 1\r1000 0\r20000 -2');
  assert.deepEqual([plain.phaseDeg, plain.sensitivityDb, [...plain.db]], [null, null, [1, 0, -2]]);

  const rows = [
    // [text, message]
    ['* header\n20 0\nabc 1\n', 'text: Zeile 3: Frequenz "abc" ist keine Zahl'],
    ['20 0\n\n0 1\n', 'text: Zeile 3: Frequenz 0 muss > 0 sein'],
    ['20 0\n-5 1\n', 'text: Zeile 2: Frequenz -5 muss > 0 sein'],
    ['20 0\n30\n', 'text: Zeile 2: Pegel fehlt'],
    ['20 0\n30 x1\n', 'text: Zeile 2: Pegel "x1" ist keine Zahl'],
    ['20 0\n30 1\n25 1\n', 'text: Zeile 3: Frequenz 25 ist nicht groesser als die der vorigen Datenzeile'],
    ['20 0\n20 1\n', 'text: Zeile 2: Frequenz 20 ist nicht groesser als die der vorigen Datenzeile'],
    // The first data line has a phase, so every one needs one.
    ['20 0 5\n30 1\n', 'text: Zeile 2: Phase fehlt'],
    // Non-finite words are not numbers.
    ['20 NaN\n', 'text: Zeile 1: Pegel "NaN" ist keine Zahl'],
    ['Infinity 0\n', 'text: Zeile 1: Frequenz "Infinity" ist keine Zahl'],
    // A decimal comma splits into two columns: the level then reads as a frequency-ordered column no more.
    ['20,5;1\n20,7;1\n', 'text: Zeile 2: Frequenz 20 ist nicht groesser als die der vorigen Datenzeile'],
    ['"Sens Factor =-1.37dB"\n* nothing else\n\n', 'text enthaelt keine Datenzeile'],
    ['', 'text enthaelt keine Datenzeile'],
  ];
  for (const [text, message] of rows) {
    for (const parse of [parseCalibration, parseFrd]) {
      assert.throws(() => parse(text), (e) => e.code === 'ERR_INVALID_ARG_VALUE' && e.message === message, message);
    }
  }
  assert.throws(() => parseCalibration(Buffer.from('20 0')), (e) => e instanceof TypeError && e.message === 'text muss ein String sein');
});

test('a response corrected by its microphone\'s calibration file comes out flat', () => {
  // The "microphone": a presence rise of 2.5 dB at 8 kHz, a dip of 3 dB at 16 kHz and
  // 2 dB less at 40 Hz, as a maker's file at 1/24-octave points; the measurement
  // is the microphone's own response.
  const mic = [peakingBiquad(8000, 1, 2.5), peakingBiquad(16000, 0.7, -3), peakingBiquad(40, 0.7, -2)];
  const levelAt = (f) => mic.reduce((sum, section) => sum + 10 * Math.log10(biquadPower(section, f)), 0);
  const file = logGrid(10, 22000, 24);
  const text = ['"Sens Factor =0.8dB, SERNO: 1"', ...[...file].map((f) => `${f.toFixed(5)}\t${levelAt(f).toFixed(4)}`)].join('\r\n');
  const calibration = parseCalibration(text);
  const h = mic.reduce((signal, section) => filtered(section, signal), impulse(8192, 200));
  const corrected = magnitudeResponse(h, { sampleRate: RATE, smoothing: 0, calibration, sensitivityDb: 0 });
  corrected.mags.forEach((m, i) => assert.ok(Math.abs(m) < 0.01, `${corrected.freqs[i].toFixed(1)} Hz: ${m} dB`));

  // An impulse corrected reads the file's inverse at its own points, less the sensitivity.
  const onGrid = magnitudeResponse(impulse(4096, 10), { sampleRate: RATE, smoothing: 0, calibration,
    fromHz: file[0], toHz: file[file.length - 1], pointsPerOctave: 24 });
  assert.equal(onGrid.freqs.length, file.length);
  onGrid.mags.forEach((m, i) => assert.ok(Math.abs(m + calibration.db[i] + 0.8) < 1e-6, `${file[i]} Hz`));
  // Beyond the file's ends its first and last values hold; an explicit sensitivityDb replaces the file's.
  const beyond = magnitudeResponse(impulse(4096, 10), { sampleRate: 96000, smoothing: 0, calibration, sensitivityDb: -2,
    fromHz: 5, toHz: 40000, pointsPerOctave: 1 });
  assert.ok(Math.abs(beyond.mags[0] - (2 - calibration.db[0])) < 1e-9);
  assert.ok(Math.abs(beyond.mags[beyond.mags.length - 1] - (2 - calibration.db[file.length - 1])) < 1e-9);
  // A phase column is unwrapped, interpolated and taken off the phase.
  const withPhase = { freqs: Float64Array.of(100, 1000, 10000), db: new Float64Array(3), phaseDeg: Float64Array.of(170, -170, -150) };
  const turned = magnitudeResponse(impulse(4096, 10), { sampleRate: RATE, smoothing: 0, calibration: withPhase, phase: true,
    delaySec: 10 / RATE, fromHz: 100, toHz: 10000, pointsPerOctave: 1 });
  const unwrapped = (f) => (f <= 1000 ? 170 + 20 * Math.log10(f / 100) : 190 + 20 * Math.log10(f / 1000));
  turned.freqs.forEach((f, i) => assert.ok(angleDiff(turned.phaseDeg[i], -unwrapped(f)) < 1e-6, `${f} Hz: ${turned.phaseDeg[i]}°`));
});

// --- FRD and ZMA files ---------------------------------------------------------

test('FRD and ZMA files round-trip within their printed precision', () => {
  const freqs = logGrid(10, 24000, 12);
  const mags = freqs.map((f) => -6 + 10 * Math.sin(Math.log(f)) + 1e-4 * Math.cos(f));
  const phaseDeg = freqs.map((f) => ((f / 7) % 360) - 180);
  const frd = toFrd({ freqs, mags, phaseDeg });
  assert.match(frd, /^\* Frequency \(Hz\), level \(dB\), phase \(degrees\)\n10\.00000 -?\d+\.\d{3} -?\d+\.\d{2}\n/);
  assert.ok(frd.endsWith('\n') && !frd.includes('\r'));
  const zma = toZma({ freqs, ohms: mags.map((m) => 10 ** (m / 20) * 8), phaseDeg });
  const rows = [
    { text: frd, values: mags, column: 0.5e-3 },
    { text: zma, values: mags.map((m) => 10 ** (m / 20) * 8), column: 0.5e-4 },
  ];
  for (const { text, values, column } of rows) {
    const back = parseFrd(text);
    back.freqs.forEach((f, i) => assert.ok(Math.abs(f - freqs[i]) <= 0.5e-6 * freqs[i], `${freqs[i]} Hz`));
    back.mags.forEach((v, i) => assert.ok(Math.abs(v - values[i]) <= column * (1 + 1e-9), `${v}, ${values[i]}`));
    back.phaseDeg.forEach((p, i) => assert.ok(Math.abs(p - phaseDeg[i]) <= 0.5e-2 * (1 + 1e-9), `${p}°, ${phaseDeg[i]}°`));
  }
  // Without a phase: two columns, read back without one. −0 prints as 0.
  const twoColumns = toFrd({ freqs: Float64Array.of(20, 20000), mags: Float64Array.of(-0.0001, 3) });
  assert.equal(twoColumns, '* Frequency (Hz), level (dB)\n20.00000 0.000\n20000.00 3.000\n');
  assert.equal(parseFrd(twoColumns).phaseDeg, null);
  // A parsed file is a target curve { freqs, mags }, and a calibration.
  const target = parseFrd(frd);
  const calibrated = magnitudeResponse(impulse(4096, 0), { sampleRate: RATE, smoothing: 0,
    calibration: { freqs: target.freqs, db: target.mags }, fromHz: freqs[1], toHz: freqs[freqs.length - 3], pointsPerOctave: 12 });
  // The printed frequencies' rounding moves the points by up to 5·10⁻⁷ of themselves.
  calibrated.mags.forEach((m, i) => assert.ok(Math.abs(m + target.mags[i + 1]) < 1e-4));

  const bad = [
    [() => toFrd({ freqs, mags: mags.slice(1) }), 'ERR_INVALID_ARG_VALUE', 'freqs und mags muessen gleich lang sein'],
    [() => toFrd({ freqs, mags: mags.map((m, i) => (i === 5 ? NaN : m)) }), 'ERR_INVALID_ARG_VALUE', 'mags enthaelt einen nicht endlichen Wert (Index 5)'],
    [() => toFrd({ freqs: freqs.slice().reverse(), mags }), 'ERR_INVALID_ARG_VALUE', 'freqs muessen endlich, > 0 und aufsteigend sein (Index 1)'],
    [() => toZma({ freqs, mags }), 'ERR_INVALID_ARG_TYPE', 'ohms muss ein Float64Array sein'],
    [() => toZma({ freqs, ohms: mags, phaseDeg: [0] }), 'ERR_INVALID_ARG_TYPE', 'phaseDeg muss ein Float64Array sein'],
    [() => toFrd(null), 'ERR_INVALID_ARG_TYPE', 'response muss ein Objekt sein'],
    [() => toFrd({ freqs: new Float64Array(0), mags: new Float64Array(0) }), 'ERR_INVALID_ARG_VALUE', 'freqs darf nicht leer sein'],
  ];
  for (const [call, code, message] of bad) assert.throws(call, (e) => e.code === code && e.message === message, message);
});

// --- phase, gate and frequency-dependent window ------------------------------

test('phase: the delay to the peak taken out, or the one given', () => {
  // A biquad behind 300 samples: with delaySec at the delay, its own phase.
  const section = lowPassBiquad(2000, 0.9);
  const h = biquadImpulseResponse(section, 16384, 300);
  const given = magnitudeResponse(h, { sampleRate: RATE, smoothing: 0, phase: true, delaySec: 300 / RATE });
  assert.deepEqual(Object.keys(given), ['freqs', 'mags', 'phaseDeg', 'delaySec']);
  assert.equal(given.delaySec, 300 / RATE);
  given.freqs.forEach((f, i) => {
    const [re, im] = biquadValue(section, f);
    assert.ok(angleDiff(given.phaseDeg[i], degrees(Math.atan2(im, re))) < 0.01, `${f} Hz: ${given.phaseDeg[i]}°`);
  });
  // The phase adds nothing to the levels: the same as without it, bit for bit.
  assert.deepEqual(given.mags, magnitudeResponse(h, { sampleRate: RATE, smoothing: 0 }).mags);
  // Gated, or from a later start, the phase still refers to sample 0 less the delay.
  for (const range of [{ gate: { startSec: 280 / RATE, lengthSec: 0.15, taper: 0.002 } }, { start: 290 }]) {
    const later = magnitudeResponse(h, { sampleRate: RATE, smoothing: 0, phase: true, delaySec: 300 / RATE, ...range });
    later.freqs.forEach((f, i) => {
      const [re, im] = biquadValue(section, f);
      assert.ok(angleDiff(later.phaseDeg[i], degrees(Math.atan2(im, re))) < 0.01, `${JSON.stringify(range)}, ${f} Hz`);
    });
  }
  // A delayed impulse, whole or fractional (band-limited), reads 0° after its peak's delay.
  for (const place of [1000, 1000.37]) {
    const ir = Float64Array.from({ length: 4001 }, (_, n) => (n === place ? 1 : Math.sin(Math.PI * (n - place)) / (Math.PI * (n - place))));
    const r = magnitudeResponse(ir, { sampleRate: RATE, phase: true, smoothing: 1 / 6, toHz: 16000 });
    assert.ok(Math.abs(r.delaySec * RATE - place) < 1e-3, `peak at ${r.delaySec * RATE}`);
    // The sinc's truncation at the ends of the buffer costs a little phase near the top.
    r.phaseDeg.forEach((p, i) => assert.ok(Math.abs(p) < 0.2, `${place}: ${r.freqs[i]} Hz: ${p}°`));
  }
  // Without the delay taken out, a pure delay's phase is −360°·f·d, wrapped.
  const late = magnitudeResponse(impulse(2000, 48), { sampleRate: RATE, smoothing: 0, phase: true, delaySec: 0, fromHz: 100, toHz: 400 });
  late.freqs.forEach((f, i) => assert.ok(angleDiff(late.phaseDeg[i], -360 * f * 0.001) < 1e-4));
  assert.ok(late.phaseDeg.every((p) => p > -180 && p <= 180));
});

// A direct sound at 1000 samples and a reflection of half its height 5 ms later.
const REFLECTION = { at: 1000, delay: 240, height: 0.5 };
function withReflection(length = 20000) {
  const ir = impulse(length, REFLECTION.at);
  ir[REFLECTION.at + REFLECTION.delay] = REFLECTION.height;
  return ir;
}
const combDb = (f, weight = 1) => {
  const w = (2 * Math.PI * f * REFLECTION.delay) / RATE;
  return 10 * Math.log10((1 + weight * REFLECTION.height * Math.cos(w)) ** 2 + (weight * REFLECTION.height * Math.sin(w)) ** 2);
};

test('a gate before the first reflection: flat above 1/length; ungated, the comb', () => {
  const ir = withReflection();
  const ungated = magnitudeResponse(ir, { sampleRate: RATE, smoothing: 0 });
  ungated.mags.forEach((m, i) => assert.ok(Math.abs(m - combDb(ungated.freqs[i])) < 1e-3, `${ungated.freqs[i]} Hz`));
  assert.ok(Math.max(...ungated.mags) > 3.4 && Math.min(...ungated.mags) < -5.9, 'the comb swings +3.5 / −6 dB');
  const rows = [
    // From 1 ms before the direct sound to 0.5 ms before the reflection, flanks of a tenth.
    { gate: { startSec: (REFLECTION.at - 48) / RATE, lengthSec: 0.0055 } },
    // Fractional edges, no taper: a rectangle.
    { gate: { startSec: 999.3 / RATE, lengthSec: 200.5 / RATE, taper: 0 } },
    // The widest flanks, with the direct sound in the middle.
    { gate: { startSec: 900 / RATE, lengthSec: 200 / RATE, taper: 0.5 } },
  ];
  for (const { gate } of rows) {
    const r = magnitudeResponse(ir, { sampleRate: RATE, gate, fromHz: 1 / gate.lengthSec });
    r.mags.forEach((m, i) => assert.ok(Math.abs(m) < 0.1, `${JSON.stringify(gate)}: ${r.freqs[i]} Hz: ${m} dB`));
  }
  // A rectangular gate over the whole array changes nothing.
  const whole = magnitudeResponse(ir, { sampleRate: RATE, gate: { startSec: 0, lengthSec: ir.length / RATE, taper: 0 } });
  assert.deepEqual(whole.mags, magnitudeResponse(ir, { sampleRate: RATE }).mags);
  // Within start/end: the gate's flank falls on the reflection, which is weighted by it.
  const flank = magnitudeResponse(ir, { sampleRate: RATE, smoothing: 0, start: 500,
    gate: { startSec: 0, lengthSec: (REFLECTION.at + REFLECTION.delay + 10) / RATE, taper: 0.1 } });
  const length = REFLECTION.at + REFLECTION.delay + 10;
  const weight = 0.5 * (1 - Math.cos((Math.PI * 10) / (0.1 * length)));
  // Linear between bins 2.9 Hz apart: within the module's 0.001 dB.
  flank.mags.forEach((m, i) => assert.ok(Math.abs(m - combDb(flank.freqs[i], weight)) < 1e-3));
});

test('the frequency-dependent window against its closed form', () => {
  // Hann windows of c/f seconds centred on the direct sound weigh the reflection
  // by 0.5·(1 + cos(2π·τ·f/c)) while τ < c/(2f), and drop it above. The phase is
  // taken from the direct sound (the reflection moves the interpolated peak by 0.0006 samples).
  const ir = withReflection();
  const tau = REFLECTION.delay / RATE;
  for (const cycles of [6, 15]) {
    const r = magnitudeResponse(ir, { sampleRate: RATE, smoothing: 0, fdwCycles: cycles, phase: true, delaySec: REFLECTION.at / RATE });
    r.freqs.forEach((f, i) => {
      const weight = tau < cycles / (2 * f) ? 0.5 * (1 + Math.cos((2 * Math.PI * tau * f) / cycles)) : 0;
      assert.ok(Math.abs(r.mags[i] - combDb(f, weight)) < 1e-6, `${cycles} cycles, ${f} Hz: ${r.mags[i]} dB`);
      const w = 2 * Math.PI * f * tau;
      const phase = degrees(Math.atan2(-weight * REFLECTION.height * Math.sin(w), 1 + weight * REFLECTION.height * Math.cos(w)));
      assert.ok(angleDiff(r.phaseDeg[i], phase) < 1e-4, `${cycles} cycles, ${f} Hz: ${r.phaseDeg[i]}°`);
    });
    assert.ok(r.mags.filter((m, i) => r.freqs[i] > cycles / (2 * tau)).every((m) => Math.abs(m) < 1e-9));
  }
  // Smoothed, the band mean of the power: flat stays flat, the comb's swing shrinks.
  const smoothed = magnitudeResponse(ir, { sampleRate: RATE, fdwCycles: 15, smoothing: 1 / 3 });
  const sharp = magnitudeResponse(ir, { sampleRate: RATE, fdwCycles: 15, smoothing: 0 });
  const swing = (mags) => Math.max(...mags) - Math.min(...mags);
  assert.ok(swing(smoothed.mags) < swing(sharp.mags));
  smoothed.mags.forEach((m, i) => { if (smoothed.freqs[i] > 1.3 * 15 / (2 * tau)) assert.ok(Math.abs(m) < 1e-9); });
});

// --- waterfall -------------------------------------------------------------------

function bandPass(centreHz, q) {
  const w = (2 * Math.PI * centreHz) / RATE;
  const alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha;
  return [alpha / a0, 0, -alpha / a0, (-2 * Math.cos(w)) / a0, (1 - alpha) / a0];
}

function slope(xs, ys) {
  const mx = xs.reduce((s, v) => s + v) / xs.length;
  const my = ys.reduce((s, v) => s + v) / ys.length;
  return xs.reduce((s, x, k) => s + (x - mx) * (ys[k] - my), 0) / xs.reduce((s, x) => s + (x - mx) ** 2, 0);
}

test('waterfall: a resonance decays at its closed-form rate, a delta in the first slice', () => {
  // The poles of a biquad lie at radius √a2: the response falls 20·log10(√a2) dB per sample.
  const rows = [
    { centreHz: 1000, q: 10, spanSec: 0.02, windowSec: 0.1 },
    { centreHz: 300, q: 20, spanSec: 0.08, windowSec: 0.3, smoothing: 1 / 6 },
    { centreHz: 3000, q: 5, spanSec: 0.004, windowSec: 0.02 },
  ];
  for (const { centreHz, q, spanSec, windowSec, smoothing = 0 } of rows) {
    const section = bandPass(centreHz, q);
    const h = biquadImpulseResponse(section, 48000, 500);
    const w = waterfall(h, { sampleRate: RATE, spanSec, slices: 41, windowSec, riseSec: 0.0005, smoothing,
      fromHz: centreHz, toHz: 2 * centreHz });
    assert.equal(w.freqs[0], centreHz);
    assert.equal(w.levelsDb.length, w.freqs.length * w.times.length);
    // The first slice holds the attack; the decay is read from the others.
    const levels = [...w.times].map((_, j) => w.levelsDb[j]).slice(1);
    const rate = slope([...w.times].slice(1), levels);
    const exact = 20 * Math.log10(Math.sqrt(section[4])) * RATE;
    assert.ok(Math.abs(rate / exact - 1) < 0.02, `${centreHz} Hz, Q ${q}: ${rate} dB/s, not ${exact}`);
  }
  // A delta: the first slice flat at its level, every later one at the floor.
  const delta = waterfall(impulse(4800, 700, 0.5), { sampleRate: RATE });
  assert.deepEqual(Object.keys(delta), ['freqs', 'times', 'levelsDb', 'peakSec']);
  assert.equal(delta.times.length, 31);
  assert.equal(delta.times[30], 0.006);
  assert.equal(delta.peakSec, 700 / RATE);
  delta.freqs.forEach((f, i) => {
    const row = delta.levelsDb.subarray(i * 31, (i + 1) * 31);
    assert.ok(Math.abs(row[0] - dB(0.5)) < 1e-9, `${f} Hz`);
    assert.ok(row.subarray(1).every((level) => level === -300), `${f} Hz`);
  });
  // Slice 0 is the response under the slice's window: the gated magnitude response.
  const h = biquadImpulseResponse(bandPass(2000, 3), 9600, 300);
  const slices = waterfall(h, { sampleRate: RATE, slices: 1, windowSec: 0.01, riseSec: 0, fromHz: 200 });
  const gated = magnitudeResponse(h, { sampleRate: RATE, fromHz: 200,
    gate: { startSec: slices.peakSec, lengthSec: 0.01, taper: 0 } });
  // The gate is flat to its end; the slice falls over its last tenth, which holds −77 dB of the decay.
  slices.levelsDb.forEach((level, i) => assert.ok(Math.abs(level - gated.mags[i]) < 0.01, `${slices.freqs[i]} Hz`));
});

// --- arguments --------------------------------------------------------------------

test('the new options refuse bad values with a coded error before any work', () => {
  const ir = impulse(4096, 100);
  const base = { sampleRate: RATE };
  const rows = [
    [{ phase: 1 }, TypeError, 'phase muss true oder false sein'],
    [{ phase: true, delaySec: NaN }, RangeError, 'delaySec muss eine endliche Zahl sein'],
    [{ sensitivityDb: '1' }, TypeError, 'sensitivityDb muss eine endliche Zahl sein'],
    [{ sensitivityDb: Infinity }, RangeError, 'sensitivityDb muss eine endliche Zahl sein'],
    [{ fdwCycles: 0 }, RangeError, 'fdwCycles muss eine endliche Zahl > 0 sein'],
    [{ gate: 5 }, TypeError, 'gate muss ein Objekt { startSec, lengthSec, taper } sein'],
    [{ gate: { lengthSec: 0.01 } }, TypeError, 'gate.startSec muss eine endliche Zahl >= 0 sein'],
    [{ gate: { startSec: -1, lengthSec: 0.01 } }, RangeError, 'gate.startSec muss eine endliche Zahl >= 0 sein'],
    [{ gate: { startSec: 0, lengthSec: 0 } }, RangeError, 'gate.lengthSec muss eine endliche Zahl > 0 sein'],
    [{ gate: { startSec: 0, lengthSec: 1, taper: 0.6 } }, RangeError, 'gate.taper muss eine Zahl von 0 bis 0.5 sein'],
    [{ gate: { startSec: 1, lengthSec: 0.01 } }, RangeError, 'gate liegt ausserhalb der Samples 0 bis 4096 (0.000000 s bis 0.085333 s)'],
    // A gate within the array but outside start/end.
    [{ end: 50, gate: { startSec: 0.002, lengthSec: 0.01 } }, RangeError, 'gate liegt ausserhalb der Samples 0 bis 50 (0.000000 s bis 0.001042 s)'],
    [{ calibration: 'mic.txt' }, TypeError, 'calibration muss ein Objekt { freqs, db } sein, wie parseCalibration es liefert'],
    [{ calibration: { freqs: [20], db: [0] } }, TypeError, 'calibration.freqs muss ein Float64Array sein'],
    [{ calibration: { freqs: Float64Array.of(20, 10), db: Float64Array.of(0, 0) } }, Error, 'calibration.freqs muessen endlich, > 0 und aufsteigend sein'],
    [{ calibration: { freqs: Float64Array.of(20), db: Float64Array.of(0, 0) } }, Error, 'calibration.freqs und calibration.db muessen gleich lang sein'],
    [{ calibration: { freqs: Float64Array.of(20), db: Float64Array.of(0), sensitivityDb: '1' } }, TypeError, 'calibration.sensitivityDb muss eine endliche Zahl oder null sein'],
  ];
  const codes = new Map([[TypeError, 'ERR_INVALID_ARG_TYPE'], [RangeError, 'ERR_OUT_OF_RANGE'], [Error, 'ERR_INVALID_ARG_VALUE']]);
  for (const [options, type, message] of rows) {
    assert.throws(() => magnitudeResponse(ir, { ...base, ...options }),
      (e) => e.constructor === type && e.code === codes.get(type) && e.message === message, message);
  }
  const waterfallRows = [
    [{ spanSec: 0.019 }, 'spanSec muss < 0.9 × windowSec sein'],
    [{ slices: 0 }, 'slices muss eine ganze Zahl von 1 bis 1000 sein'],
    [{ riseSec: -1 }, 'riseSec muss eine endliche Zahl >= 0 sein'],
    [{ windowSec: 0.001 }, 'spanSec muss < 0.9 × windowSec sein'],
  ];
  for (const [options, message] of waterfallRows) {
    assert.throws(() => waterfall(ir, { ...base, ...options }), (e) => e instanceof RangeError && e.code === 'ERR_OUT_OF_RANGE' && e.message === message, message);
  }
  assert.throws(() => waterfall(new Float64Array(0), base), (e) => e.message === 'ir darf nicht leer sein');
});

test('every new option given every kind of value: a result or a coded error, nothing else', () => {
  const ir = impulse(4096, 300);
  const grid = logGrid(20, 20000, 24);
  const woofer = curveOf(WOOFER, grid);
  const { mic, ref } = dividerMeasurement(WOOFER, 4096, 300);
  const calls = {
    magnitudeResponse: [(o) => magnitudeResponse(ir, o), { sampleRate: RATE },
      ['calibration', 'sensitivityDb', 'phase', 'delaySec', 'gate', 'fdwCycles']],
    waterfall: [(o) => waterfall(ir, o), { sampleRate: RATE },
      ['sampleRate', 'spanSec', 'slices', 'windowSec', 'riseSec', 'smoothing', 'fromHz', 'toHz']],
    impedance: [(o) => impedance(mic, ref, o), { sampleRate: RATE, referenceOhms: 10 },
      ['sampleRate', 'referenceOhms', 'smoothing', 'fromHz', 'toHz']],
    thieleSmall: [(o) => thieleSmall(woofer, o), {}, ['reOhms', 'method', 'coneAreaCm2', 'addedMassG', 'massLoaded']],
  };
  const values = [null, true, 'x', '100', Symbol('s'), {}, [], [100, 1000], () => 0, 0n, 0, -1, 0.5, 3, 100, 30000,
    2 ** 40, NaN, Infinity, -Infinity, new Float64Array(3), { startSec: 0, lengthSec: 0.01 },
    { freqs: Float64Array.of(20), db: Float64Array.of(1) }, woofer];
  const codes = new Map([[TypeError, 'ERR_INVALID_ARG_TYPE'], [RangeError, 'ERR_OUT_OF_RANGE'], [Error, 'ERR_INVALID_ARG_VALUE']]);
  let results = 0;
  for (const [name, [call, base, keys]] of Object.entries(calls)) {
    for (const key of keys) {
      for (const value of values) {
        try {
          call({ ...base, [key]: value });
          results += 1;
        } catch (error) {
          assert.equal(error.code, codes.get(error.constructor), `${name}, ${key} = ${String(value)}: ${error.constructor.name}: ${error.message}`);
        }
      }
    }
  }
  assert.ok(results > 40, `${results} calls gave a result`);
  for (const bad of [undefined, null, 5, [0, 1], new Float32Array(8)]) {
    for (const call of [() => parseFrd(bad), () => parseCalibration(bad), () => toFrd(bad), () => toZma(bad), () => thieleSmall(bad)]) {
      assert.throws(call, (e) => e instanceof TypeError && e.code === 'ERR_INVALID_ARG_TYPE');
    }
  }
});
