'use strict';
// The cumulative spectral decay (waterfall): the spectrum of the response
// from ever later starts to one fixed end, so a resonance shows as a ridge
// that outlasts its surroundings.
const { logGridHz, powerSpectrum, bandPower, levelDb } = require('./spectrum.js');
const { flankedWindow, applyWindow } = require('./windows.js');
const checks = require('./checks.js');

// The end of every slice's window falls over this fraction of windowSec.
const END_FLANK = 0.1;

function readOptions(ir, options) {
  checks.samplesArray(ir, 'ir');
  checks.optionsObject(options);
  const { sampleRate, spanSec = 0.006, slices = 31, windowSec = 0.02, riseSec = 0.0002, smoothing = 1 / 6,
    pointsPerOctave = 24 } = options;
  checks.positive(sampleRate, 'sampleRate');
  checks.nonNegative(spanSec, 'spanSec');
  checks.integerIn(slices, 'slices', 1, 1000);
  checks.positive(windowSec, 'windowSec');
  checks.nonNegative(riseSec, 'riseSec');
  checks.nonNegative(smoothing, 'smoothing');
  checks.positive(pointsPerOctave, 'pointsPerOctave');
  if (!(spanSec < (1 - END_FLANK) * windowSec)) throw checks.rangeError('spanSec muss < 0.9 × windowSec sein');
  const { fromHz = Math.max(20, 1 / windowSec), toHz = Math.min(20000, sampleRate / 2) } = options;
  checks.bandHz(fromHz, toHz, sampleRate);
  if (ir.length === 0) throw checks.rangeError('ir darf nicht leer sein');
  return { sampleRate, spanSec, slices, windowSec, riseSec, smoothing, pointsPerOctave, fromHz, toHz };
}

/**
 * Slice j starts at times[j] = j·spanSec/(slices − 1) after the largest
 * |sample| (all at 0 for one slice): its window rises over the riseSec before
 * that time, is flat from it, and falls to zero at windowSec after the peak
 * over the last tenth of windowSec. Levels in dB re 1, frequency-major.
 */
function waterfall(ir, options) {
  const o = readOptions(ir, options);
  let peak = 0;
  for (let i = 1; i < ir.length; i++) if (Math.abs(ir[i]) > Math.abs(ir[peak])) peak = i;
  const freqs = logGridHz(o.fromHz, o.toHz, o.pointsPerOctave);
  const times = new Float64Array(o.slices);
  for (let j = 0; j < o.slices; j++) times[j] = o.slices === 1 ? 0 : (j * o.spanSec) / (o.slices - 1);
  const levelsDb = new Float64Array(freqs.length * o.slices);
  const [rate, end] = [o.sampleRate, peak + o.windowSec * o.sampleRate];
  times.forEach((t, j) => {
    const from = peak + (t - o.riseSec) * rate;
    const window = flankedWindow(from, end - from, o.riseSec * rate, END_FLANK * o.windowSec * rate, 0, ir.length);
    const levels = sliceLevels(applyWindow(ir, window), freqs, o);
    for (let i = 0; i < freqs.length; i++) levelsDb[i * o.slices + j] = levels[i];
  });
  return { freqs, times, levelsDb, peakSec: peak / rate };
}

function sliceLevels(values, freqs, { sampleRate, smoothing }) {
  if (values.length === 0) return freqs.map(() => levelDb(0));
  const spectrum = powerSpectrum(values, 0, values.length);
  return freqs.map((f) => levelDb(bandPower(spectrum, sampleRate, f, smoothing)));
}

module.exports = { waterfall };
