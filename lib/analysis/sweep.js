'use strict';
// The exponential sweep of startSweep's signalType 0, f(t) = f1·exp(t·ln(f2/f1)/T):
// each build's band, and when the sweep reaches a frequency. Frequency f is
// played sweepLen·ln(f/f1)/ln(f2/f1) samples after the start, so in the
// circular impulse response its data runs from that many samples before
// index 0 to sweepLen + tailLen minus that many after it.
const checks = require('./checks.js');

const START_HZ = 10;
const TOP_HZ = 24000;
// The full build's sweep stops at 0.45 × the sample rate where that is below 24 kHz.
const FULL_TOP_FRACTION = 0.45;

/** Start and end frequency of each build's sweep at `sampleRate`. */
function sweepLaw(build, sampleRate) {
  checks.oneOf(build, 'build muss "full" oder "basic" sein', ['full', 'basic']);
  if (build === 'full') return { startHz: START_HZ, endHz: Math.min(FULL_TOP_FRACTION * sampleRate, TOP_HZ) };
  return { startHz: START_HZ, endHz: Math.min(TOP_HZ, sampleRate / 2) };
}

/** The sweep's band from options: `startHz` and `endHz` where given, else those of `build`'s law. */
function sweepBand(options, sampleRate) {
  const { build = 'full' } = options;
  const law = sweepLaw(build, sampleRate);
  const { startHz = law.startHz, endHz = law.endHz } = options;
  checks.positive(startHz, 'startHz');
  checks.positive(endHz, 'endHz');
  if (!(startHz < endHz) || endHz > sampleRate / 2) {
    throw checks.rangeError('startHz und endHz muessen 0 < startHz < endHz <= sampleRate / 2 erfuellen');
  }
  return { startHz, endHz, logRatio: Math.log(endHz / startHz) };
}

/** Samples from the sweep's start until it plays freqHz. */
const samplesUntil = (freqHz, sweepLen, band) => (sweepLen * Math.log(freqHz / band.startHz)) / band.logRatio;

module.exports = { sweepLaw, sweepBand, samplesUntil, FULL_TOP_FRACTION };
