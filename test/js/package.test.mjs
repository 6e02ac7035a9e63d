import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builds, buildRoot, root } from './support.mjs';

const EXPORTS = ['getAudioDevices', 'startSweep', 'computeWavelet', 'generateFirLite'];
const DEVICE_KEYS = ['id', 'nameRaw', 'inputChannels', 'outputChannels', 'isDefaultOutput', 'isDefaultInput'];
const entryName = (basic) => (basic ? 'sorvanti/basic' : 'sorvanti');
// Resolves the package by its own name, through "exports", as an application would.
const requireHere = createRequire(path.join(root, 'package.json'));
// The entry always loads build/; a run against another build tree (the
// sanitizer stage) has nothing to add here.
const otherTree = buildRoot !== path.join(root, 'build') && 'the package entry loads build/ only';

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

for (const { name, basic, addon } of builds) {
  test(`${name}: the package entry hands out the native exports themselves`, { skip: otherTree }, async () => {
    assert.equal(requireHere(entryName(basic)), addon);
    const esm = await import(entryName(basic));
    assert.equal(esm.default, addon);
    for (const key of EXPORTS) assert.equal(esm[key], addon[key]);
  });

  test(`${name}: a missing binary names the build command`, (t) => {
    const dir = tempDir(t, 'sorvanti-nobuild-');
    for (const file of ['index.js', 'basic.js', 'lib']) {
      fs.cpSync(path.join(root, file), path.join(dir, file), { recursive: true });
    }
    assert.throws(() => createRequire(path.join(dir, 'x.js'))(basic ? './basic.js' : './index.js'),
      (error) => error.message.includes(`the ${name} build is missing`) &&
        error.message.includes(`build/${name}/Sorvanti.node`) &&
        error.message.includes('npm run build') && error.message.includes('bash scripts/build.sh'));
  });
}

// A preloaded sanitizer runtime would follow npm into CMake and the compiler.
const { LD_PRELOAD, ASAN_OPTIONS, UBSAN_OPTIONS, ...plainEnv } = process.env;

function run(command, args, cwd) {
  try {
    return execFileSync(command, args,
      { cwd, env: plainEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    throw new Error(`${command} ${args.join(' ')} failed:\n${error.stdout}\n${error.stderr}`);
  }
}

test('npm pack gives a tarball that builds from source on install', { skip: otherTree, timeout: 900_000 }, async (t) => {
  const packDir = tempDir(t, 'sorvanti-pack-');
  const [packed] = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', packDir], root));
  const files = packed.files.map((file) => file.path);
  for (const needed of ['CMakeLists.txt', 'src/Sorvanti.cpp', 'cmake/RtAudio.cmake', 'index.js',
    'index.d.ts', 'basic.d.ts', 'scripts/install.sh', 'scripts/build.sh']) {
    assert.ok(files.includes(needed), `${needed} is in the tarball`);
  }
  assert.deepEqual(files.filter((file) => /^(test|build|bench|node_modules)\//.test(file)), []);

  const app = tempDir(t, 'sorvanti-app-');
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', private: true }));
  run('npm', ['install', '--no-audit', '--no-fund', path.join(packDir, packed.filename)], app);

  for (const { name, basic } of builds) {
    await t.test(`${name}: the installed package loads by require and by import and lists devices`, () => {
      // Without an audio server the listing may be empty; its shape is what counts here.
      const listing = 'JSON.stringify(getAudioDevices().map((device) => Object.keys(device)))';
      const viaRequire = run('node', ['-e', `const s = require('${entryName(basic)}');` +
        'console.log(JSON.stringify([Object.keys(s), Array.isArray(s.getAudioDevices())]))'], app);
      assert.deepEqual(JSON.parse(viaRequire), [EXPORTS, true]);
      const viaImport = run('node', ['--input-type=module', '-e',
        `import { getAudioDevices } from '${entryName(basic)}'; console.log(${listing})`], app);
      for (const keys of JSON.parse(viaImport)) assert.deepEqual(keys, DEVICE_KEYS);
    });
  }
});
