'use strict';
// npm's install step, in plain Node.js so that it runs where there is no
// shell (Windows). In a checkout (it carries the tests) this is the ordinary
// build, scripts/build.sh. In an installed package: the prebuilt binaries
// when both load on this machine; otherwise, or with npm's
// --build-from-source, a build from source with CMake that keeps only the two
// Sorvanti.node files. Says which in one line.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const { prebuiltPath, prebuiltPlatforms, sourceBuildNeeds } = require(path.join(root, 'lib/load.js'));
const platform = `${process.platform}-${process.arch}`;
const say = (line) => console.log(`sorvanti: ${line}`);
const complain = (line) => console.error(`sorvanti: ${line}`);

function run(command, args) {
  const child = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (child.error) throw child.error;
  if (child.status !== 0) process.exit(child.status ?? 1);
}

// Why the prebuilt binaries cannot serve here, or null when both load. They
// are loaded in a child process, as the application will load them; its
// answer comes back through a file (node.exe under Wine cannot write to a pipe).
function prebuiltProblem() {
  if (!prebuiltPlatforms.includes(platform)) {
    return `no prebuilt binary for ${platform}; there are for ${prebuiltPlatforms.join(', ')}`;
  }
  const answer = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-install-')), 'answer');
  const check = `
    const fs = require('node:fs');
    const { checkComplete } = require(${JSON.stringify(path.join(root, 'lib/load.js'))});
    const [answer, ...files] = process.argv.slice(1);
    for (const file of files) {
      if (!fs.existsSync(file)) { fs.writeFileSync(answer, 'no prebuilt binary for ${platform}'); process.exit(1); }
      try { checkComplete(file); require(file); } catch (error) {
        fs.writeFileSync(answer, 'the prebuilt binary does not load here: ' + error.message.split(/\\r?\\n/)[0]);
        process.exit(1);
      }
    }`;
  const child = spawnSync(process.execPath, ['-e', check, answer, prebuiltPath('full'), prebuiltPath('basic')],
    { stdio: 'ignore' });
  const reason = fs.existsSync(answer) ? fs.readFileSync(answer, 'utf8') : null;
  fs.rmSync(path.dirname(answer), { recursive: true, force: true });
  if (child.status === 0) return null;
  return reason ?? `the prebuilt binaries could not be checked (${child.error?.message ?? `status ${child.status}`})`;
}

// Whether PATH has the program, as the shell's command -v finds it.
function onPath(program) {
  const extensions = process.platform === 'win32' ? (process.env.PATHEXT || '.EXE;.CMD;.BAT').split(';') : [''];
  return (process.env.PATH || '').split(path.delimiter).filter(Boolean).some((dir) =>
    extensions.some((extension) => {
      const file = path.join(dir, program + extension);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return fs.statSync(file).isFile();
      } catch {
        return false;
      }
    }));
}

function missingTools() {
  const missing = [];
  if (!onPath('cmake')) missing.push('cmake');
  if (!['c++', 'g++', 'clang++'].some(onPath)) missing.push('a C++17 compiler');
  // RtAudio's sources get our patches (cmake/rtaudio-patches/).
  if (!onPath('patch') && !onPath('git')) missing.push('patch');
  if (process.platform === 'linux') {
    if (!onPath('pkg-config')) {
      missing.push('pkg-config');
    } else {
      for (const module of ['jack', 'libpulse-simple', 'alsa']) {
        const probe = spawnSync('pkg-config', ['--exists', module], { stdio: 'ignore' });
        if (probe.status !== 0) missing.push(`${module} development files`);
      }
    }
  }
  return missing;
}

function buildFromSource() {
  const generator = onPath('ninja') ? ['-G', 'Ninja'] : [];
  for (const variant of ['full', 'basic']) {
    const out = path.join('build', variant);
    if (!fs.existsSync(path.join(root, out, 'CMakeCache.txt'))) {
      run('cmake', ['-S', '.', '-B', out, ...generator, '-DCMAKE_BUILD_TYPE=Release',
        `-DSORVANTI_BASIC=${variant === 'basic' ? 'ON' : 'OFF'}`, '-DSORVANTI_TESTS=OFF']);
    }
    run('cmake', ['--build', out, '--parallel']);
  }
  // Keep what the package runs, not the CMake tree (about 20 MB).
  for (const variant of ['full', 'basic']) {
    const dir = path.join(root, 'build', variant);
    for (const entry of fs.readdirSync(dir)) {
      if (entry !== 'Sorvanti.node') fs.rmSync(path.join(dir, entry), { recursive: true, force: true });
    }
  }
}

function main() {
  if (fs.existsSync(path.join(root, 'test/cpp/CMakeLists.txt'))) {
    run('bash', ['scripts/build.sh']);
    return;
  }
  const reason = process.env.npm_config_build_from_source === 'true' ? '--build-from-source' : prebuiltProblem();
  if (reason === null) {
    fs.rmSync(path.join(root, 'build'), { recursive: true, force: true });
    say(`using the prebuilt binaries for ${platform}`);
    return;
  }
  say(`building from source (${reason})`);
  const missing = missingTools();
  if (missing.length > 0) {
    complain(`cannot build from source, missing: ${missing.join(', ')}.`);
    if (process.platform === 'linux') {
      complain('on Debian or Ubuntu: apt-get install cmake g++ pkg-config patch ' +
        'libjack-jackd2-dev libpulse-dev libasound2-dev; then npm rebuild sorvanti');
    } else {
      complain(`a build here needs ${sourceBuildNeeds()} (README, Building); then npm rebuild sorvanti`);
    }
    process.exit(1);
  }
  buildFromSource();
}

main();
