import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builds, buildRoot, root } from './support.mjs';
import { runNode, startServer, targets, windowsPath } from '../platforms/targets.mjs';

const EXPORTS = ['getAudioDevices', 'startSweep', 'computeWavelet', 'generateFirLite'];
const DEVICE_KEYS = ['id', 'nameRaw', 'inputChannels', 'outputChannels', 'isDefaultOutput', 'isDefaultInput'];
const PREBUILT = {
  full: 'prebuilds/linux-x64/sorvanti.napi.glibc.node',
  basic: 'prebuilds/linux-x64/sorvanti-basic.napi.glibc.node',
};
const OTHER_PREBUILT = {
  'win32-x64': ['prebuilds/win32-x64/sorvanti.napi.node', 'prebuilds/win32-x64/sorvanti-basic.napi.node'],
  'linux-arm64': ['prebuilds/linux-arm64/sorvanti.napi.glibc.node', 'prebuilds/linux-arm64/sorvanti-basic.napi.glibc.node'],
};
// What an application on another platform does with the installed package:
// load both builds by the package's names, list the devices, measure a sweep.
// Its answer goes to a file (node.exe under Wine cannot write to a pipe).
const OTHER_APP = `const fs = require('node:fs');
const full = require('sorvanti');
const basic = require('sorvanti/basic');
const loaded = Object.keys(require.cache).filter((file) => file.endsWith('.node'));
const devices = full.getAudioDevices();
const output = devices.find((device) => device.outputChannels > 0);
const input = devices.find((device) => device.inputChannels > 0);
full.startSweep(output.id, input.id, 1, 0, 1, false).then(({ mic }) => {
  const peakAt = mic.reduce((best, v, i) => (Math.abs(v) > Math.abs(mic[best]) ? i : best), 0);
  fs.writeFileSync(process.argv[2], JSON.stringify({ loaded, keys: [Object.keys(full), Object.keys(basic)],
    peakAt, peak: mic[peakAt] }));
});
`;
// Why the tests of another platform cannot run here, or false.
const noPlatformTools = (platform) => !onLinuxX64 ? 'the tarball carries them when packed on linux-x64'
  : !fs.existsSync(targets[platform].node) && `no ${platform} Node.js here (bash scripts/setup-platforms.sh)`;
const entryName = (basic) => (basic ? 'sorvanti/basic' : 'sorvanti');
// Resolves the package by its own name, through "exports", as an application would.
const requireHere = createRequire(path.join(root, 'package.json'));
// The entry always loads build/; a run against another build tree (the
// sanitizer stage) has nothing to add here.
const otherTree = buildRoot !== path.join(root, 'build') && 'the package entry loads build/ only';
const onLinuxX64 = process.platform === 'linux' && process.arch === 'x64';

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A preloaded sanitizer runtime would follow npm into CMake and the compiler.
const { LD_PRELOAD, ASAN_OPTIONS, UBSAN_OPTIONS, ...plainEnv } = process.env;

function run(command, args, cwd, env = plainEnv) {
  try {
    return execFileSync(command, args, { cwd, env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    throw new Error(`${command} ${args.join(' ')} failed:\n${error.stdout}\n${error.stderr}`);
  }
}

// Output and status of a command that may fail, standard error included.
function attempt(command, args, cwd, env = plainEnv) {
  const child = spawnSync(command, args, { cwd, env, encoding: 'utf8' });
  return { status: child.status, output: `${child.stdout}${child.stderr}` };
}

// The error a fresh process gets from loading `entry` in `cwd`, or null.
function loadError(cwd, entry) {
  const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(entry)})`],
    { cwd, env: plainEnv, encoding: 'utf8' });
  return child.status === 0 ? null : child.stderr;
}

// How loading `entry` in a fresh process in `cwd` ends: the signal that
// killed it, or the error's code and message (null when it loaded).
// `platform` ("darwin-arm64") stands in for the machine's own.
function loadOutcome(cwd, entry, platform = null) {
  const [system, arch] = platform ? platform.split('-') : [];
  const pretend = platform ? `Object.defineProperty(process, 'platform', { value: '${system}' });` +
    `Object.defineProperty(process, 'arch', { value: '${arch}' });` : '';
  const code = `${pretend} try { require(${JSON.stringify(entry)}); console.log('null'); }
    catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }`;
  const child = spawnSync(process.execPath, ['-e', code], { cwd, env: plainEnv, encoding: 'utf8' });
  return child.signal ? { signal: child.signal } : JSON.parse(child.stdout.trim().split('\n').at(-1));
}

// A package folder with the entry and nothing built, as a checkout (it has the
// tests) or as an installed package.
function bareCopy(t, { checkout }) {
  const dir = tempDir(t, 'sorvanti-nobuild-');
  for (const file of ['index.js', 'basic.js', 'lib']) {
    fs.cpSync(path.join(root, file), path.join(dir, file), { recursive: true });
  }
  if (checkout) {
    fs.mkdirSync(path.join(dir, 'test/cpp'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'test/cpp/CMakeLists.txt'), '');
  }
  return dir;
}

// The command a loader message advises, in its double quotes.
const advisedCommand = (message) => /"((?:npm|bash) [^"]+)"/.exec(message)?.[1];

for (const { name, basic, addon } of builds) {
  test(`${name}: the package entry hands out the native exports themselves`, { skip: otherTree }, async () => {
    assert.equal(requireHere(entryName(basic)), addon);
    const esm = await import(entryName(basic));
    assert.equal(esm.default, addon);
    for (const key of EXPORTS) assert.equal(esm[key], addon[key]);
  });

  test(`${name}: a missing binary names the command that builds it where the package is`, (t) => {
    const entry = basic ? './basic.js' : './index.js';
    const cases = [
      { checkout: true, command: 'npm run build', code: 'ERR_BINARY_MISSING' },
      { checkout: false, command: 'npm rebuild sorvanti', code: 'ERR_BINARY_MISSING' },
      // No prebuilt binaries for macOS: the error says for which platforms there are.
      { checkout: false, platform: 'darwin-arm64', command: 'npm rebuild sorvanti', code: 'ERR_PLATFORM_UNSUPPORTED',
        also: /prebuilt binaries for linux-x64, linux-arm64 and win32-x64 only, not for darwin-arm64\. .*needs CMake and the Xcode command line tools/ },
    ];
    for (const { checkout, platform, command, code, also } of cases) {
      const outcome = loadOutcome(bareCopy(t, { checkout }), entry, platform);
      assert.equal(outcome.code, code);
      assert.match(outcome.message, new RegExp(`^sorvanti: the ${name} build is missing: no build/${name}/Sorvanti.node`));
      assert.equal(advisedCommand(outcome.message), command);
      if (also) assert.match(outcome.message, also);
    }
  });

  test(`${name}: a truncated binary is refused with an error naming it, not loaded into a crash`, (t) => {
    const entry = basic ? './basic.js' : './index.js';
    const bytes = fs.readFileSync(builds.find((b) => b.name === name).path);
    // [why, bytes kept, in a checkout, advised command]; the dynamic loader
    // alone kills the host with SIGBUS on the first two. Whole, the binary
    // loads through the entry (the first test).
    const cases = [
      ['half of it, installed', bytes.length / 2, false, 'npm rebuild sorvanti'],
      ['three quarters, in a checkout', (bytes.length * 3) / 4, true, 'npm run build'],
      ['all but its last byte', bytes.length - 1, false, 'npm rebuild sorvanti'],
      ['nothing: an empty file', 0, false, 'npm rebuild sorvanti'],
    ];
    for (const [why, kept, checkout, command] of cases) {
      const dir = bareCopy(t, { checkout });
      const file = path.join(dir, 'build', name, 'Sorvanti.node');
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, bytes.subarray(0, Math.floor(kept)));
      const outcome = loadOutcome(dir, entry);
      assert.equal(outcome.code, 'ERR_BINARY_DAMAGED', `${why}: ${JSON.stringify(outcome)}`);
      assert.match(outcome.message, new RegExp(`^sorvanti: build/${name}/Sorvanti\\.node is damaged: `), why);
      assert.equal(advisedCommand(outcome.message), command, why);
    }
  });
}

test('in a checkout the advised command builds both variants', { skip: otherTree, timeout: 600_000 }, (t) => {
  const command = advisedCommand(loadError(bareCopy(t, { checkout: true }), './index.js'));
  const [program, ...args] = command.split(' ');
  run(program, [...args, '--silent'], root);
  for (const name of ['full', 'basic']) {
    assert.deepEqual(Object.keys(requireHere(path.join(root, 'build', name, 'Sorvanti.node'))), EXPORTS);
  }
});

// A copy of a binary whose link to `library` names a file that does not exist,
// as on a machine without that library.
function withoutLibrary(source, target, library) {
  const bytes = fs.readFileSync(source);
  const from = Buffer.from(`${library}\0`);
  const to = Buffer.from(`${library.replace(/\d+$/, '9')}\0`);
  let patched = 0;
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + 1), patched += 1) {
    to.copy(bytes, at);
  }
  assert.ok(patched > 0, `${source} links ${library}`);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, bytes);
}

test('a binary whose client library is missing fails with an error naming it and its package',
  { skip: !onLinuxX64 && 'the binaries link these libraries on Linux' }, (t) => {
    const rows = [
      ['libjack.so.0', 'libjack-jackd2-0'],
      ['libpulse-simple.so.0', 'libpulse0'],
      ['libpulse.so.0', 'libpulse0'],
      ['libasound.so.2', 'libasound2'],
    ];
    for (const [library, debianPackage] of rows) {
      const dir = bareCopy(t, { checkout: false });
      withoutLibrary(builds[0].path, path.join(dir, 'build/full/Sorvanti.node'), library);
      const missing = library.replace(/\d+$/, '9');
      assert.equal(loadOutcome(dir, './index.js').code, 'ERR_BINARY_LIBRARY_MISSING');
      assert.match(loadError(dir, './index.js'), new RegExp(
        `sorvanti: build/full/Sorvanti.node cannot load: it needs ${missing.replace(/\./g, '\\.')}, ` +
        `which is not installed \\(Debian and Ubuntu: apt-get install ${debianPackage}\\)`));
    }
  });

// GitHub's anchor of a heading: lower case, punctuation other than - and _
// dropped, spaces turned into hyphens; a repeated heading gets -1, -2, ...
function headingAnchors(markdown) {
  const anchors = new Set();
  for (const heading of markdownLines(markdown).filter((line) => /^#{1,6} /.test(line))) {
    const base = heading.replace(/^#+ /, '').trim().toLowerCase()
      .replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '').replace(/ /g, '-');
    let anchor = base;
    for (let n = 1; anchors.has(anchor); n += 1) anchor = `${base}-${n}`;
    anchors.add(anchor);
  }
  return anchors;
}

// The lines outside fenced code blocks.
function markdownLines(markdown) {
  let fenced = false;
  return markdown.split('\n').filter((line) => {
    if (/^\s*```/.test(line)) fenced = !fenced;
    return !fenced && !/^\s*```/.test(line);
  });
}

// Targets of the inline links, code spans left out.
function linkTargets(markdown) {
  const text = markdownLines(markdown).join('\n').replace(/`[^`\n]*`/g, '');
  return [...text.matchAll(/\]\(([^)\s]+)\)/g)].map((match) => match[1]);
}

function checkShippedPages(unpacked, files) {
  const pages = files.filter((file) => file.endsWith('.md'));
  assert.ok(pages.includes('README.md') && pages.includes('docs/reference/package.md'));
  const broken = [];
  for (const page of pages) {
    const markdown = fs.readFileSync(path.join(unpacked, page), 'utf8');
    for (const target of linkTargets(markdown)) {
      if (/^[a-z]+:/.test(target)) continue;
      const [file, anchor] = target.split('#');
      const resolved = file ? path.posix.normalize(path.posix.join(path.posix.dirname(page), file)) : page;
      const inTarball = files.includes(resolved) ||
        files.some((shipped) => shipped.startsWith(`${resolved.replace(/\/$/, '')}/`));
      if (!inTarball) {
        broken.push(`${page}: ${target} (not in the tarball)`);
      } else if (anchor !== undefined &&
          !headingAnchors(fs.readFileSync(path.join(unpacked, resolved), 'utf8')).has(anchor)) {
        broken.push(`${page}: ${target} (no such heading)`);
      }
    }
  }
  assert.deepEqual(broken, []);
}

// Each API heading of the README, "### `name(arguments)` → `Type`", against the
// declared return type of that function in the shipped index.d.ts.
function checkApiHeadings(unpacked) {
  const ts = requireHere('typescript');
  const declarations = path.join(unpacked, 'index.d.ts');
  const source = ts.createSourceFile(declarations, fs.readFileSync(declarations, 'utf8'),
    ts.ScriptTarget.Latest, true);
  const declared = new Map();
  const exported = new Set();
  for (const statement of source.statements) {
    if (!statement.name) continue;
    exported.add(statement.name.text);
    if (ts.isFunctionDeclaration(statement)) declared.set(statement.name.text, statement.type.getText());
  }
  const readme = fs.readFileSync(path.join(unpacked, 'README.md'), 'utf8');
  const headings = [...readme.matchAll(/^### `(\w+)\(.*\)` → `(.+)`$/gm)];
  assert.deepEqual(headings.map(([, fn]) => fn), EXPORTS);
  for (const [heading, fn, type] of headings) {
    assert.equal(type, declared.get(fn), heading);
    for (const typeName of type.match(/\w+/g).filter((word) => word !== 'Promise')) {
      assert.ok(exported.has(typeName), `${typeName} of "${heading}" is declared in index.d.ts`);
    }
  }
}

// What an application compiles with TypeScript's strict checks and no other
// package installed: no @types/node.
const APP_TYPES = {
  'tsconfig.json': JSON.stringify({
    compilerOptions: { module: 'node16', moduleResolution: 'node16', target: 'es2022', strict: true, noEmit: true },
    files: ['app.mts', 'app.cts'],
  }),
  'app.mts': `import { getAudioDevices, startSweep, type MeasurementResult } from 'sorvanti';
    import * as basic from 'sorvanti/basic';
    const [device] = getAudioDevices();
    const name: string = device.nameRaw.toString('utf8');
    const result: MeasurementResult = await startSweep(device.id, device.id, 1, 0, 1, false);
    const plain: basic.BasicMeasurementResult = await basic.startSweep(device.id, device.id, 1, 0, 1, false);
    console.log(name, result.mic.length, plain.mic.length);`,
  'app.cts': `import sorvanti = require('sorvanti');
    const design: sorvanti.FirDesign = sorvanti.generateFirLite(
      new Float64Array([1000]), new Float64Array([0]), 48000, 255, 'hann');
    export const taps: Float64Array = design.fir;`,
};

test('npm pack: prebuilt binaries, shipped pages that resolve, and an install that uses them or builds from source',
  { skip: otherTree, timeout: 900_000 }, async (t) => {
    const packDir = tempDir(t, 'sorvanti-pack-');
    const [packed] = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', packDir], root));
    const tarball = path.join(packDir, packed.filename);
    const files = packed.files.map((file) => file.path);

    await t.test('the tarball carries sources, entry, declarations, pages and both prebuilt binaries', () => {
      const needed = ['CMakeLists.txt', 'src/Sorvanti.cpp', 'cmake/RtAudio.cmake', 'index.js', 'index.d.ts',
        'basic.d.ts', 'scripts/install.js', 'scripts/build.sh', 'README.md'];
      if (onLinuxX64) needed.push(PREBUILT.full, PREBUILT.basic, ...Object.values(OTHER_PREBUILT).flat());
      for (const file of needed) assert.ok(files.includes(file), `${file} is in the tarball`);
      assert.deepEqual(files.filter((file) => /^(test|build|bench|fuzz|node_modules)\//.test(file)), []);
      t.diagnostic(`tarball: ${packed.size} bytes packed, ${packed.unpackedSize} unpacked`);
      assert.ok(packed.size < 8 * 1024 * 1024, `the tarball takes ${packed.size} bytes`);
    });

    await t.test('every link of the shipped pages resolves inside the tarball, every API heading names declared types', () => {
      const unpacked = tempDir(t, 'sorvanti-unpacked-');
      run('tar', ['-xzf', tarball, '-C', unpacked, '--strip-components=1'], root);
      checkShippedPages(unpacked, files);
      checkApiHeadings(unpacked);
    });

    const app = tempDir(t, 'sorvanti-app-');
    const installed = path.join(app, 'node_modules/sorvanti');
    fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', private: true }));
    run('npm', ['install', '--no-audit', '--no-fund', tarball], app);
    // Whether npm ran the install step (npm 11 asks for approval first), the
    // entry loads the prebuilt binaries.
    const rebuild = (env) => attempt('npm', ['rebuild', 'sorvanti', '--foreground-scripts'], app, env);

    const loadsBoth = (from) => {
      for (const { name, basic } of builds) {
        const viaRequire = run('node', ['-e', `const s = require('${entryName(basic)}');` +
          'const file = Object.keys(require.cache).find((key) => key.endsWith(".node"));' +
          'console.log(JSON.stringify([Object.keys(s), Array.isArray(s.getAudioDevices()), file]))'], app);
        const [keys, listed, file] = JSON.parse(viaRequire);
        assert.deepEqual([keys, listed], [EXPORTS, true]);
        assert.equal(path.relative(installed, file), from[name]);
        // Without an audio server the listing may be empty; its shape is what counts here.
        const viaImport = run('node', ['--input-type=module', '-e', `import { getAudioDevices } from '${entryName(basic)}';` +
          'console.log(JSON.stringify(getAudioDevices().map((device) => Object.keys(device))))'], app);
        for (const deviceKeys of JSON.parse(viaImport)) assert.deepEqual(deviceKeys, DEVICE_KEYS);
      }
    };

    if (onLinuxX64) {
      await t.test('installed: both builds load from the prebuilt binaries, by require and by import', () => {
        assert.equal(fs.existsSync(path.join(installed, 'build')), false);
        loadsBoth(PREBUILT);
      });

      await t.test('the install step says in one line that it uses the prebuilt binaries', () => {
        // A build from source left from before must go: the loader would prefer it.
        fs.mkdirSync(path.join(installed, 'build/full'), { recursive: true });
        fs.writeFileSync(path.join(installed, 'build/full/Sorvanti.node'), '');
        const { status, output } = rebuild(plainEnv);
        assert.equal(status, 0, output);
        assert.match(output, /^sorvanti: using the prebuilt binaries for linux-x64$/m);
        assert.equal(fs.existsSync(path.join(installed, 'build')), false);
      });
    }

    for (const [platform, [full, basic]] of Object.entries(OTHER_PREBUILT)) {
      await t.test(`installed, ${platform}: its Node.js loads its prebuilt binaries and measures (Windows: the install step runs without a shell)`,
        { skip: noPlatformTools(platform) }, async () => {
          const name = (file) => (platform === 'win32-x64' ? windowsPath(file) : file);
          // Under qemu-user a child process of node would need qemu registered
          // with the kernel (binfmt_misc), which this machine has not: the
          // install step's check in a child runs under Wine only.
          if (platform === 'win32-x64') {
            const install = await runNode(platform, [name(path.join(installed, 'scripts/install.js'))], { cwd: installed });
            assert.equal(install.status, 0, install.stdout + install.stderr);
            assert.match(install.stdout, new RegExp(`^sorvanti: using the prebuilt binaries for ${platform}\\r?$`, 'm'));
          }
          fs.writeFileSync(path.join(app, 'other-platform.js'), OTHER_APP);
          const answer = path.join(app, `answer-${platform}.json`);
          const server = startServer(platform, `package-${platform}`);
          try {
            const run = await runNode(platform, [name(path.join(app, 'other-platform.js')), name(answer)],
              { cwd: app, env: server.env });
            assert.equal(run.status, 0, run.stdout + run.stderr);
          } finally {
            server.stop();
          }
          const { loaded, keys, peakAt, peak } = JSON.parse(fs.readFileSync(answer, 'utf8'));
          const relative = platform === 'win32-x64'
            ? loaded.map((file) => path.win32.relative(name(installed), file).replaceAll('\\', '/'))
            : loaded.map((file) => path.relative(installed, file));
          assert.deepEqual(relative, [full, basic]);
          assert.deepEqual(keys, [EXPORTS, EXPORTS]);
          // The loopback's latency: 2048 samples through JACK alone, more
          // through Wine's audio.
          assert.ok(peakAt >= 2048 && Math.abs(peak) > 0.5, `peak ${peak} at ${peakAt}`);
        });
    }

    await t.test('a TypeScript application compiles in strict mode without @types/node', () => {
      for (const [file, text] of Object.entries(APP_TYPES)) fs.writeFileSync(path.join(app, file), text);
      assert.equal(fs.existsSync(path.join(app, 'node_modules/@types')), false);
      run(process.execPath, [path.join(root, 'node_modules/typescript/bin/tsc'), '-p', app], app);
    });

    if (onLinuxX64) {
      // A pkg-config that finds nothing stands for a machine without the
      // development files: the install step stops before it builds.
      const noDevelopmentFiles = (sub) => {
        const fakeBin = tempDir(sub, 'sorvanti-bin-');
        fs.writeFileSync(path.join(fakeBin, 'pkg-config'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
        return { ...plainEnv, PATH: `${fakeBin}:${plainEnv.PATH}` };
      };

      await t.test('asked to build from source, the install step does so though the prebuilt binaries load', (sub) => {
        const { status, output } = rebuild({ ...noDevelopmentFiles(sub), npm_config_build_from_source: 'true' });
        assert.notEqual(status, 0);
        assert.match(output, /^sorvanti: building from source \(--build-from-source\)$/m);
      });

      await t.test('a prebuilt binary that does not load: a clear error, and the install step turns to the source', (sub) => {
        const prebuilt = path.join(installed, PREBUILT.full);
        const original = fs.readFileSync(prebuilt);
        sub.after(() => fs.writeFileSync(prebuilt, original));
        withoutLibrary(path.join(root, PREBUILT.full), prebuilt, 'libjack.so.0');
        assert.match(loadError(app, 'sorvanti'), /it needs libjack\.so\.9, which is not installed \(Debian and Ubuntu: apt-get install libjack-jackd2-0\)/);
        const { status, output } = rebuild(noDevelopmentFiles(sub));
        assert.notEqual(status, 0);
        assert.match(output, /^sorvanti: building from source \(the prebuilt binary does not load here: .*libjack\.so\.9/m);
        assert.match(output, /missing: jack development files, libpulse-simple development files, alsa development files\./);
        assert.match(output, /apt-get install cmake g\+\+ pkg-config patch libjack-jackd2-dev libpulse-dev libasound2-dev; then npm rebuild sorvanti/);
      });
    }

    await t.test('without a usable binary the loader\'s advice builds from source and keeps only the binaries', () => {
      fs.rmSync(path.join(installed, 'prebuilds'), { recursive: true, force: true });
      const command = advisedCommand(loadError(app, 'sorvanti'));
      assert.equal(command, 'npm rebuild sorvanti');
      const [program, ...args] = command.split(' ');
      const { status, output } = attempt(program, [...args, '--foreground-scripts'], app);
      assert.equal(status, 0, output);
      assert.match(output, /^sorvanti: building from source \(no prebuilt binary for \S+\)$/m);
      const left = fs.readdirSync(installed, { recursive: true })
        .filter((file) => file.startsWith('build') || file.startsWith('.sorvanti-build')).sort();
      assert.deepEqual(left, ['build', 'build/basic', 'build/basic/Sorvanti.node', 'build/full', 'build/full/Sorvanti.node']);
      // With prebuilt binaries beside it, the build from source still comes first.
      if (onLinuxX64) fs.cpSync(path.join(root, 'prebuilds'), path.join(installed, 'prebuilds'), { recursive: true });
      loadsBoth({ full: 'build/full/Sorvanti.node', basic: 'build/basic/Sorvanti.node' });
    });
  });
