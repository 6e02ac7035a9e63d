// The known system of the audio tests (test/jack/filter.c): compiled once per
// test process with the system's C compiler, started between the loopback's
// capture and a device of its own, "dut".
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root } from './support.mjs';

export const FILTER_DEVICE = 'dut';
let binary;
// A sanitizer runtime preloaded into node (scripts/sanitize.sh) stays out of
// the compiler and the client.
const { LD_PRELOAD, ...plainEnv } = process.env;

function compiled() {
  if (binary) return binary;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-filter-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'jack'], { encoding: 'utf8', env: plainEnv })
    .trim().split(/\s+/);
  binary = path.join(dir, 'filter');
  execFileSync('cc', ['-std=c11', '-O2', '-Wall', '-Wextra', '-Werror', '-o', binary,
    path.join(root, 'test/jack/filter.c'), ...flags, '-lm'], { stdio: ['ignore', 'ignore', 'inherit'], env: plainEnv });
  return binary;
}

/**
 * Starts the client with `system`, e.g. ['poly', 0.1, 0.05],
 * ['biquad', b0, b1, b2, a1, a2] or ['decay', t60Sec], on the running server; resolves with a
 * stop() that ends it and waits for its exit.
 */
export function startFilter(system) {
  const child = spawn(compiled(), [FILTER_DEVICE, 'loopback', ...system.map(String)],
    { env: plainEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      if (!chunk.toString().includes('ready')) return;
      resolve({
        stop: async () => {
          child.kill('SIGTERM');
          await exited;
        },
      });
    });
    exited.then((code) => reject(new Error(`the filter client ended (${code}): ${stderr}`)));
  });
}

/** RtAudio's id of the client's device, from a fresh listing. */
export function filterDeviceId(addon) {
  const device = addon.getAudioDevices().find((d) => d.nameRaw.toString('utf8') === FILTER_DEVICE);
  if (!device) throw new Error(`no device "${FILTER_DEVICE}" in the listing`);
  return device.id;
}
