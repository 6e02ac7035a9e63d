'use strict';
// sorvanti/analysis: what users read from a measured impulse response, in
// plain JavaScript over Float64Arrays. Pure functions: no state, no I/O.
const { magnitudeResponse } = require('./spectrum.js');
const { harmonicDistortion } = require('./distortion.js');
const { decayTimes } = require('./decay.js');
const { groupDelay } = require('./delay.js');
// The loudspeaker designer's files and measurements.
const { impedance, thieleSmall } = require('./impedance.js');
const { parseCalibration } = require('./calibration.js');
const { toFrd, toZma, parseFrd } = require('./frd.js');
const { waterfall } = require('./waterfall.js');
// Room acoustics: several positions averaged, and a correction table from a target.
const { averageResponses } = require('./averaging.js');
const { correctionTable } = require('./correction.js');

module.exports = {
  magnitudeResponse, harmonicDistortion, decayTimes, groupDelay,
  impedance, thieleSmall, parseCalibration, toFrd, toZma, parseFrd, waterfall,
  averageResponses, correctionTable,
};
