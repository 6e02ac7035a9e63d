'use strict';
// Argument checks shared by the analysis functions. Texts follow the native
// module's: German, umlauts as two letters, the argument's name first; codes
// too: every error carries the code an application branches on.

/** A TypeError with code ERR_INVALID_ARG_TYPE, for `throw typeError('…')`. */
function typeError(text) {
  return Object.assign(new TypeError(text), { code: 'ERR_INVALID_ARG_TYPE' });
}

/** A RangeError with code ERR_OUT_OF_RANGE. */
function rangeError(text) {
  return Object.assign(new RangeError(text), { code: 'ERR_OUT_OF_RANGE' });
}

/** An Error with code ERR_INVALID_ARG_VALUE, for a value that is no type or range fault. */
function valueError(text) {
  return Object.assign(new Error(text), { code: 'ERR_INVALID_ARG_VALUE' });
}

function samplesArray(value, name) {
  if (!(value instanceof Float64Array)) throw typeError(`${name} muss ein Float64Array sein`);
  return value;
}

function optionsObject(value) {
  if (value === null || typeof value !== 'object') {
    throw typeError('options muss ein Objekt sein');
  }
  return value;
}

// A value that is no number is a wrong type (TypeError); a number outside the
// range, NaN and the infinities included, a RangeError. Both with one text.
function numberIn(value, text, inRange) {
  if (typeof value !== 'number') throw typeError(text);
  if (!inRange(value)) throw rangeError(text);
  return value;
}

const positive = (value, name) =>
  numberIn(value, `${name} muss eine endliche Zahl > 0 sein`, (v) => v > 0 && v !== Infinity);

const nonNegative = (value, name) =>
  numberIn(value, `${name} muss eine endliche Zahl >= 0 sein`, (v) => v >= 0 && v !== Infinity);

const finite = (value, name) => numberIn(value, `${name} muss eine endliche Zahl sein`, Number.isFinite);

const integerIn = (value, name, lowest, highest) => numberIn(value,
  `${name} muss eine ganze Zahl von ${lowest} bis ${highest} sein`,
  (v) => Number.isInteger(v) && v >= lowest && v <= highest);

// Beyond this a grid grows past what any picture or table can use, and
// towards arrays the engine cannot allocate.
const MAX_POINTS_PER_OCTAVE = 10000;

function pointsPerOctave(value) {
  positive(value, 'pointsPerOctave');
  if (value > MAX_POINTS_PER_OCTAVE) throw rangeError(`pointsPerOctave muss <= ${MAX_POINTS_PER_OCTAVE} sein`);
  return value;
}

/** One of the strings in `choices`: another type is a TypeError, another string a RangeError. */
function oneOf(value, text, choices) {
  if (typeof value !== 'string') throw typeError(text);
  if (!choices.includes(value)) throw rangeError(text);
  return value;
}

/** [start, end) of a sample range within `length`, both integers, start < end. */
function sampleRange(options, length) {
  if (length === 0) throw rangeError('ir darf nicht leer sein');
  const { start = 0, end = length } = options;
  integerIn(start, 'start', 0, length - 1);
  integerIn(end, 'end', start + 1, length);
  return { start, end };
}

/** fromHz < toHz, both within (0, sampleRate / 2]. */
function bandHz(fromHz, toHz, sampleRate) {
  positive(fromHz, 'fromHz');
  positive(toHz, 'toHz');
  if (!(fromHz < toHz) || toHz > sampleRate / 2) {
    throw rangeError('fromHz und toHz muessen 0 < fromHz < toHz <= sampleRate / 2 erfuellen');
  }
}

module.exports = {
  typeError, rangeError, valueError,
  samplesArray, optionsObject, positive, nonNegative, finite, integerIn, oneOf, pointsPerOctave, sampleRange, bandHz,
};
