'use strict';
// The full build. The basic build is require('sorvanti/basic').
module.exports = require('./lib/load.js').loadBuild('full');
