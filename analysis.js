'use strict';
// The analysis helpers: require('sorvanti/analysis'). Plain JavaScript; loads no addon.
module.exports = require('./lib/analysis/index.js');
