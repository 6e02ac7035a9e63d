// ES module entry of the analysis helpers: import { harmonicDistortion } from 'sorvanti/analysis'.
import analysis from './analysis.js';

export const { magnitudeResponse, harmonicDistortion, decayTimes, groupDelay } = analysis;
export const { impedance, thieleSmall, parseCalibration, toFrd, toZma, parseFrd, waterfall } = analysis;
export const { averageResponses, correctionTable } = analysis;
export default analysis;
