'use strict';
// Loads one build of the addon and returns the native exports object as it is:
// the four functions are the native ones, with their own arguments, results and
// errors. A build from source comes first (build/<variant>/Sorvanti.node, made
// in a checkout or by the install step), then the prebuilt binary for this
// platform and architecture in the prebuildify layout
// (prebuilds/<platform>-<arch>/). The node-gyp-build loader is not used: it
// takes one addon per package folder and builds with node-gyp, where this
// package has two builds and CMake.
const fs = require('node:fs');
const path = require('node:path');

const packageDir = path.resolve(__dirname, '..');
const prebuiltNames = { full: 'sorvanti', basic: 'sorvanti-basic' };

// The platforms the tarball carries prebuilt binaries for (npm pack makes all
// three on Linux x64).
const prebuiltPlatforms = ['linux-x64', 'linux-arm64', 'win32-x64'];

// The client libraries a Linux binary links, and the Debian and Ubuntu
// packages that carry them.
const libraryPackages = [
  [/^libjack\.so/, 'libjack-jackd2-0'],
  [/^libpulse(-simple)?\.so/, 'libpulse0'],
  [/^libasound\.so/, 'libasound2'],
];

// The DLLs a Windows binary imports that some editions lack; every other one
// comes with every Windows 10 and later.
const windowsLibraryAdvice = [
  [/^mfplat\.dll$/i, 'Windows N and KN editions come without it: install the Media Feature Pack'],
];

const currentPlatform = () => `${process.platform}-${process.arch}`;

function builtPath(variant) {
  return path.join(packageDir, 'build', variant, 'Sorvanti.node');
}

function prebuiltPath(variant, platform = currentPlatform()) {
  const tags = platform.startsWith('linux-') ? 'napi.glibc' : 'napi';
  return path.join(packageDir, 'prebuilds', platform, `${prebuiltNames[variant]}.${tags}.node`);
}

// A checkout carries the tests; the tarball never does.
function isCheckout() {
  return fs.existsSync(path.join(packageDir, 'test', 'cpp', 'CMakeLists.txt'));
}

// Every error of the loader's own carries a stable code, as the module's do.
function loaderError(code, message, options) {
  return Object.assign(new Error(message, options), { code });
}

// What a build from source needs here.
function sourceBuildNeeds(platform = process.platform) {
  if (platform === 'linux') {
    return 'CMake, a C++17 compiler, pkg-config and the JACK, PulseAudio and ALSA development files';
  }
  if (platform === 'win32') return 'CMake and MinGW-w64\'s g++ with POSIX threads';
  if (platform === 'darwin') return 'CMake and the Xcode command line tools';
  return 'CMake and a C++17 compiler';
}

const platformList = (list) => `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;

function missingBuildError(variant) {
  const where = currentPlatform();
  const missing = `sorvanti: the ${variant} build is missing: no build/${variant}/Sorvanti.node`;
  if (isCheckout()) {
    return loaderError('ERR_BINARY_MISSING', `${missing} and no prebuilt binary for ${where} in ${packageDir}. ` +
      'Build it there with "npm run build" (runs bash scripts/build.sh).');
  }
  const advice = 'Build it from source with "npm rebuild sorvanti" in the application ' +
    `(needs ${sourceBuildNeeds()}: README, Building).`;
  if (!prebuiltPlatforms.includes(where)) {
    return loaderError('ERR_PLATFORM_UNSUPPORTED', `${missing} in ${packageDir}, and the package has ` +
      `prebuilt binaries for ${platformList(prebuiltPlatforms)} only, not for ${where}. ${advice}`);
  }
  return loaderError('ERR_BINARY_MISSING', `${missing} and no prebuilt binary for ${where} in ${packageDir}. ${advice}`);
}

// Where a binary's ELF headers say its contents end: the furthest of the
// header, the two header tables and every segment's bytes in the file; null
// when the file does not start as ELF, Infinity when its program header table
// (which says where the segments are) lies past its end.
function elfExtent(fd, size) {
  const header = Buffer.alloc(64);
  const got = fs.readSync(fd, header, 0, header.length, 0);
  if (got < 6 || header.readUInt32BE(0) !== 0x7f454c46) return null;
  const wide = header[4] === 2;  // ELFCLASS64
  const little = header[5] === 1;  // ELFDATA2LSB
  const headerSize = wide ? 64 : 52;
  if (got < headerSize) return Infinity;
  const half = (buffer, at) => (little ? buffer.readUInt16LE(at) : buffer.readUInt16BE(at));
  const address = (buffer, at) => {
    if (!wide) return little ? buffer.readUInt32LE(at) : buffer.readUInt32BE(at);
    return Number(little ? buffer.readBigUInt64LE(at) : buffer.readBigUInt64BE(at));
  };
  // e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize, e_shnum
  const programs = { at: address(header, wide ? 32 : 28), size: half(header, wide ? 54 : 42), count: half(header, wide ? 56 : 44) };
  const sections = { at: address(header, wide ? 40 : 32), size: half(header, wide ? 58 : 46), count: half(header, wide ? 60 : 48) };
  const programsEnd = programs.at + programs.size * programs.count;
  if (programsEnd > size) return Infinity;
  let extent = Math.max(headerSize, programsEnd, sections.at + sections.size * sections.count);
  const table = Buffer.alloc(programs.size * programs.count);
  fs.readSync(fd, table, 0, table.length, programs.at);
  for (let entry = 0; entry < table.length; entry += programs.size) {
    // p_offset and p_filesz: where the segment's bytes lie in the file.
    extent = Math.max(extent, address(table, entry + (wide ? 8 : 4)) + address(table, entry + (wide ? 32 : 16)));
  }
  return extent;
}

// Platforms whose binaries are ELF files.
const elfPlatform = !['darwin', 'win32', 'aix'].includes(process.platform);

// A binary shorter than its ELF headers say (an interrupted install, a partial
// copy) is refused before the dynamic loader sees it: the loader maps whole
// segments, and touching a page past the end of the file kills the host with
// SIGBUS instead of raising an error. Where binaries are ELF, a file that does
// not even start as one is refused the same way.
function checkComplete(file) {
  const fd = fs.openSync(file, 'r');
  let size;
  let extent;
  try {
    size = fs.fstatSync(fd).size;
    extent = elfExtent(fd, size);
  } finally {
    fs.closeSync(fd);
  }
  if (extent === null ? !elfPlatform : size >= extent) return;
  const shortBy = extent === null ? 'it is not an ELF file'
    : `it has ${size} bytes, fewer than ${Number.isFinite(extent) ? `the ${extent} bytes` : 'what'} its ELF headers describe`;
  const advice = isCheckout()
    ? 'Rebuild it with "npm run build".'
    : 'Reinstall the package, or rebuild it with "npm rebuild sorvanti" in the application.';
  throw loaderError('ERR_BINARY_DAMAGED',
    `sorvanti: ${path.relative(packageDir, file)} is damaged: ${shortBy} ` +
    `(an interrupted install or a partial copy?). ${advice}`);
}

// The DLLs a Windows binary imports, from its PE import table; empty for a
// file that is not one.
function importedLibraries(file) {
  try {
    const image = fs.readFileSync(file);
    const pe = image.readUInt32LE(0x3c);
    if (image.toString('latin1', pe, pe + 4) !== 'PE\0\0') return [];
    const sectionCount = image.readUInt16LE(pe + 6);
    const optional = pe + 24;
    const sections = optional + image.readUInt16LE(pe + 20);
    // The data directories follow the optional header's fixed part (PE32+: 112 bytes).
    const directories = optional + (image.readUInt16LE(optional) === 0x20b ? 112 : 96);
    const offsetOf = (rva) => {
      for (let i = 0; i < sectionCount; i++) {
        const header = sections + 40 * i;
        const start = image.readUInt32LE(header + 12);
        const size = Math.max(image.readUInt32LE(header + 8), image.readUInt32LE(header + 16));
        if (rva >= start && rva < start + size) return rva - start + image.readUInt32LE(header + 20);
      }
      return -1;
    };
    const names = [];
    // Import descriptors of 20 bytes, the DLL name's address at +12, up to an empty one.
    const table = offsetOf(image.readUInt32LE(directories + 8));
    for (let entry = 0; table >= 0; entry++) {
      const nameAt = offsetOf(image.readUInt32LE(table + 20 * entry + 12));
      if (nameAt < 0) break;
      names.push(image.toString('latin1', nameAt, image.indexOf(0, nameAt)));
    }
    return names;
  } catch {
    return [];
  }
}

// The first DLL of `file` that Windows' search order does not find: the
// folders of the executable and the binary, the system folders, PATH.
function missingWindowsLibrary(file) {
  const systemRoot = process.env.SystemRoot || process.env.windir || 'C:\\Windows';
  const folders = [path.dirname(process.execPath), path.dirname(file), path.join(systemRoot, 'System32'),
    systemRoot, ...(process.env.PATH || '').split(path.delimiter).filter(Boolean)];
  return importedLibraries(file).find((library) =>
    !folders.some((folder) => fs.existsSync(path.join(folder, library))));
}

function libraryMissingError(file, library, advice, cause) {
  return loaderError('ERR_BINARY_LIBRARY_MISSING', `sorvanti: ${path.relative(packageDir, file)} cannot load: ` +
    `it needs ${library}, which is not installed${advice ? ` (${advice})` : ''}.`, { cause });
}

// The host's message for a library the dynamic linker did not find names
// only the file (Linux) or no library at all (Windows: "The specified module
// could not be found."); this one names the library and what brings it.
function requireBinary(file) {
  checkComplete(file);
  try {
    return require(file);
  } catch (error) {
    const linux = /^(\S+\.so[.\d]*): cannot open shared object file/.exec(error.message);
    if (linux) {
      const found = libraryPackages.find(([pattern]) => pattern.test(linux[1]));
      throw libraryMissingError(file, linux[1], found && `Debian and Ubuntu: apt-get install ${found[1]}`, error);
    }
    // Windows' text for it is in the system's language: any failed load of a
    // binary that is there is checked for a DLL that is not.
    if (process.platform === 'win32' && error.code === 'ERR_DLOPEN_FAILED' && fs.existsSync(file)) {
      const library = missingWindowsLibrary(file);
      if (library) {
        const found = windowsLibraryAdvice.find(([pattern]) => pattern.test(library));
        throw libraryMissingError(file, library, found && found[1], error);
      }
    }
    throw error;
  }
}

function loadBuild(variant) {
  for (const file of [builtPath(variant), prebuiltPath(variant)]) {
    if (fs.existsSync(file)) return requireBinary(file);
  }
  throw missingBuildError(variant);
}

module.exports = { loadBuild, prebuiltPath, prebuiltPlatforms, sourceBuildNeeds, checkComplete };
