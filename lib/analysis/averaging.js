'use strict';
// Averages of the responses of several microphone positions: of their
// levels, as power ('rms') or in dB ('db'), or of the impulse responses
// themselves ('vector'), whose magnitude response is then taken.
const { magnitudeResponse } = require('./spectrum.js');
const checks = require('./checks.js');

const METHODS = ['rms', 'vector', 'db'];
// Grids count as one where every frequency agrees to this relative error.
const GRID_TOLERANCE = 1e-9;

/** Weights normalised to a sum of 1: equal by default, else as given (≥ 0, not all 0). */
function normalisedWeights(weights, count) {
  if (weights === undefined) return new Float64Array(count).fill(1 / count);
  if (!Array.isArray(weights) && !(weights instanceof Float64Array)) {
    throw checks.typeError('weights muss ein Array von Zahlen sein');
  }
  if (weights.length !== count) throw checks.valueError('weights muss so lang sein wie responses');
  let sum = 0;
  for (let i = 0; i < count; i++) sum += checks.nonNegative(weights[i], `weights[${i}]`);
  if (!(sum > 0)) throw checks.valueError('weights darf nicht nur aus Nullen bestehen');
  return Float64Array.from(weights, (w) => w / sum);
}

function magnitudeTables(responses) {
  responses.forEach((r, i) => {
    if (r === null || typeof r !== 'object') throw checks.typeError(`responses[${i}] muss ein Objekt { freqs, mags } sein`);
    checks.samplesArray(r.freqs, `responses[${i}].freqs`);
    checks.samplesArray(r.mags, `responses[${i}].mags`);
    if (r.mags.length !== r.freqs.length) throw checks.valueError(`responses[${i}]: freqs und mags muessen gleich lang sein`);
  });
  const { freqs } = responses[0];
  if (freqs.length === 0) throw checks.valueError('responses[0].freqs darf nicht leer sein');
  responses.forEach((r, i) => {
    const same = r.freqs.length === freqs.length &&
      r.freqs.every((f, j) => Math.abs(f - freqs[j]) <= GRID_TOLERANCE * Math.abs(freqs[j]));
    if (!same) throw checks.valueError(`responses[${i}] hat ein anderes Frequenzraster als responses[0]`);
  });
  return freqs;
}

function averagedLevels(responses, weights, method) {
  const freqs = magnitudeTables(responses);
  const mags = new Float64Array(freqs.length);
  for (let j = 0; j < freqs.length; j++) {
    let sum = 0;
    for (let i = 0; i < responses.length; i++) {
      const level = responses[i].mags[j];
      sum += weights[i] * (method === 'rms' ? 10 ** (level / 10) : level);
    }
    mags[j] = method === 'rms' ? 10 * Math.log10(sum) : sum;
  }
  return { freqs: Float64Array.from(freqs), mags };
}

// The weighted sum of impulse responses aligned at sample 0; a shorter one counts as zeros past its end.
function averagedImpulse(responses, weights) {
  responses.forEach((r, i) => checks.samplesArray(r, `responses[${i}]`));
  const length = Math.max(...responses.map((r) => r.length));
  const sum = new Float64Array(length);
  responses.forEach((r, i) => { for (let n = 0; n < r.length; n++) sum[n] += weights[i] * r[n]; });
  return sum;
}

/**
 * The average of several responses as a { freqs, mags } table: 'rms' (power
 * mean of levels in dB), 'db' (mean of the levels) over magnitude responses
 * on one grid, or 'vector' over impulse responses, whose mean's magnitude
 * response (magnitudeResponse with the remaining options) is returned.
 */
function averageResponses(responses, options = {}) {
  if (!Array.isArray(responses)) throw checks.typeError('responses muss ein Array sein');
  if (responses.length === 0) throw checks.valueError('responses darf nicht leer sein');
  checks.optionsObject(options);
  const { method = 'rms', weights, ...rest } = options;
  checks.oneOf(method, 'method muss "rms", "vector" oder "db" sein', METHODS);
  const normalised = normalisedWeights(weights, responses.length);
  if (method !== 'vector') return averagedLevels(responses, normalised, method);
  return magnitudeResponse(averagedImpulse(responses, normalised), rest);
}

module.exports = { averageResponses };
