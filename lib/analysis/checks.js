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

function positive(value, name) {
  if (typeof value !== 'number' || !(value > 0) || value === Infinity) {
    throw rangeError(`${name} muss eine endliche Zahl > 0 sein`);
  }
  return value;
}

function nonNegative(value, name) {
  if (typeof value !== 'number' || !(value >= 0) || value === Infinity) {
    throw rangeError(`${name} muss eine endliche Zahl >= 0 sein`);
  }
  return value;
}

function integerIn(value, name, lowest, highest) {
  if (!Number.isInteger(value) || value < lowest || value > highest) {
    throw rangeError(`${name} muss eine ganze Zahl von ${lowest} bis ${highest} sein`);
  }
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
  samplesArray, optionsObject, positive, nonNegative, integerIn, sampleRange, bandHz,
};
