'use strict';
// The basic build: the same four functions in their reduced forms.
module.exports = require('./lib/load.js').loadBuild('basic');
