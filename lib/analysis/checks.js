'use strict';
// Argument checks shared by the analysis functions. Texts follow the native
// module's: German, umlauts as two letters, the argument's name first.

function samplesArray(value, name) {
  if (!(value instanceof Float64Array)) throw new TypeError(`${name} muss ein Float64Array sein`);
  return value;
}

function optionsObject(value) {
  if (value === null || typeof value !== 'object') {
    throw new TypeError('options muss ein Objekt sein');
  }
  return value;
}

function positive(value, name) {
  if (typeof value !== 'number' || !(value > 0) || value === Infinity) {
    throw new RangeError(`${name} muss eine endliche Zahl > 0 sein`);
  }
  return value;
}

function nonNegative(value, name) {
  if (typeof value !== 'number' || !(value >= 0) || value === Infinity) {
    throw new RangeError(`${name} muss eine endliche Zahl >= 0 sein`);
  }
  return value;
}

function integerIn(value, name, lowest, highest) {
  if (!Number.isInteger(value) || value < lowest || value > highest) {
    throw new RangeError(`${name} muss eine ganze Zahl von ${lowest} bis ${highest} sein`);
  }
  return value;
}

/** [start, end) of a sample range within `length`, both integers, start < end. */
function sampleRange(options, length) {
  if (length === 0) throw new RangeError('ir darf nicht leer sein');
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
    throw new RangeError('fromHz und toHz muessen 0 < fromHz < toHz <= sampleRate / 2 erfuellen');
  }
}

module.exports = { samplesArray, optionsObject, positive, nonNegative, integerIn, sampleRange, bandHz };
