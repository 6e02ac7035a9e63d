'use strict';
// Loads one build of the addon and returns the native exports object as it is:
// the four functions are the native ones, with their own arguments, results and
// errors. A build from source comes first (build/<variant>/Sorvanti.node, made
// in a checkout or by the install step), then the prebuilt binary for this
// platform in the prebuildify layout (prebuilds/<platform>-<arch>/). The
// node-gyp-build loader is not used: it takes one addon per package folder and
// builds with node-gyp, where this package has two builds and CMake.
const fs = require('node:fs');
const path = require('node:path');

const packageDir = path.resolve(__dirname, '..');
const prebuiltNames = { full: 'sorvanti', basic: 'sorvanti-basic' };

// The client libraries a binary links, and the Debian and Ubuntu packages that
// carry them.
const libraryPackages = [
  [/^libjack\.so/, 'libjack-jackd2-0'],
  [/^libpulse(-simple)?\.so/, 'libpulse0'],
  [/^libasound\.so/, 'libasound2'],
];

function builtPath(variant) {
  return path.join(packageDir, 'build', variant, 'Sorvanti.node');
}

function prebuiltPath(variant) {
  const tags = process.platform === 'linux' ? 'napi.glibc' : 'napi';
  return path.join(packageDir, 'prebuilds', `${process.platform}-${process.arch}`,
    `${prebuiltNames[variant]}.${tags}.node`);
}

// A checkout carries the tests; the tarball never does.
function isCheckout() {
  return fs.existsSync(path.join(packageDir, 'test', 'cpp', 'CMakeLists.txt'));
}

function missingBuildError(variant) {
  const where = `${process.platform}-${process.arch}`;
  const advice = isCheckout()
    ? 'Build it there with "npm run build" (runs bash scripts/build.sh).'
    : 'Build it from source with "npm rebuild sorvanti" in the application ' +
      '(needs CMake, a C++17 compiler, pkg-config and the JACK, PulseAudio and ALSA ' +
      'development files: README, Building).';
  return new Error(
    `sorvanti: the ${variant} build is missing: no build/${variant}/Sorvanti.node and no ` +
    `prebuilt binary for ${where} in ${packageDir}. ${advice}`);
}

// The host's message for a library the dynamic linker did not find names only
// the file; this one says which package brings it.
function requireBinary(file) {
  try {
    return require(file);
  } catch (error) {
    const missing = /^(\S+\.so[.\d]*): cannot open shared object file/.exec(error.message);
    if (!missing) throw error;
    const library = missing[1];
    const found = libraryPackages.find(([pattern]) => pattern.test(library));
    const install = found ? ` (Debian and Ubuntu: apt-get install ${found[1]})` : '';
    throw new Error(
      `sorvanti: ${path.relative(packageDir, file)} cannot load: it needs ${library}, ` +
      `which is not installed${install}.`, { cause: error });
  }
}

function loadBuild(variant) {
  for (const file of [builtPath(variant), prebuiltPath(variant)]) {
    if (fs.existsSync(file)) return requireBinary(file);
  }
  throw missingBuildError(variant);
}

module.exports = { loadBuild, prebuiltPath };
