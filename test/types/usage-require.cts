// The CommonJS forms: require of both builds.
import sorvanti = require('sorvanti');
import basic = require('sorvanti/basic');

const design: sorvanti.FirDesign = sorvanti.generateFirLite(
  new Float64Array([1000]), new Float64Array([0]), 48000, 255, 'blackman');
const taps: Float64Array = basic.generateFirLite(
  new Float64Array([1000]), new Float64Array([0]), 48000, 255, 'hann');
const pending: Promise<basic.BasicMeasurementResult> = basic.startSweep(129, 129, 1, 0, 1, false);
void design; void taps; void pending;
import analysis = require('sorvanti/analysis');
const level: Float64Array = analysis.magnitudeResponse(new Float64Array(64), { sampleRate: 48000 }).mags;
void level;
