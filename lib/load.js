'use strict';
// Loads one build of the addon from build/<variant>/Sorvanti.node. The native
// exports object is returned as it is: the four functions are the native ones,
// with their own arguments, results and errors.
const fs = require('node:fs');
const path = require('node:path');

const packageDir = path.resolve(__dirname, '..');

function loadBuild(variant) {
  const file = path.join(packageDir, 'build', variant, 'Sorvanti.node');
  if (!fs.existsSync(file)) {
    throw new Error(
      `sorvanti: the ${variant} build is missing: no build/${variant}/Sorvanti.node in ${packageDir}. ` +
      'Build it there with "npm run build" (runs bash scripts/build.sh).');
  }
  return require(file);
}

module.exports = { loadBuild };
