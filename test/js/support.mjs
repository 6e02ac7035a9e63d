// Shared by the JavaScript tests: both builds of the addon, the loopback
// audio server of scripts/jack.sh and the PulseAudio server of scripts/pulse.sh.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// Every test body runs against each build; `basic` tells where they differ.
// SORVANTI_BUILD_ROOT chooses another build tree, e.g. the sanitizer builds.
export const buildRoot = path.resolve(root, process.env.SORVANTI_BUILD_ROOT ?? 'build');
export const builds = ['full', 'basic'].map((name) => ({
  name,
  basic: name === 'basic',
  path: path.join(buildRoot, name, 'Sorvanti.node'),
  addon: require(path.join(buildRoot, name, 'Sorvanti.node')),
}));

// One server name per test process keeps parallel runs from hearing each other.
process.env.JACK_DEFAULT_SERVER ??= `sorvanti-test-${process.pid}`;
process.env.JACK_NO_START_SERVER = '1';

function jack(command, env = {}) {
  execFileSync('bash', [path.join(root, 'scripts/jack.sh'), command], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, ...env },
  });
}

// periodFrames: the server's period; the loopback's latency is two of them.
// rate: the server's sample rate; loopbackPorts: the loopback's ports each way.
export const startJack = (periodFrames = 1024, { rate = 48000, loopbackPorts = 2 } = {}) =>
  jack('start', { JACK_PERIOD: String(periodFrames), JACK_RATE: String(rate), JACK_LOOPBACK_PORTS: String(loopbackPorts) });

// Starts the server and waits until this process can reach it: right after a
// start, the first client of a process is now and then refused.
// periodFrames: the server's period (the loopback's latency is two of them);
// server: as startJack's.
export async function startLoopbackServer(server = {}, periodFrames = 1024) {
  startJack(periodFrames, server);
  for (let i = 0; i < 50; i++) {
    if (builds[0].addon.getAudioDevices().some((device) => device.id === LOOPBACK_ID)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the loopback server cannot be reached');
}
export const stopJack = () => jack('stop');

// Process id of the running server, for tests that kill or stall it.
export function jackPid() {
  const dir = process.env.TMPDIR || '/tmp';
  return Number(fs.readFileSync(`${dir}/sorvanti-jack-${process.env.JACK_DEFAULT_SERVER}.pid`, 'utf8'));
}

export function jackConnect(from, to) {
  execFileSync('jack_connect', [from, to], { env: process.env });
}

// A PulseAudio server of this process's own (scripts/pulse.sh): a null sink
// whose monitor is the default source. From the first start on, the addon in
// this process reaches it (and no other) through the environment set here.
const pulseName = `sorvanti-test-${process.pid}`;
const pulseDir = path.join(process.env.TMPDIR || '/tmp', `sorvanti-pulse-${pulseName}`);
function pulse(command) {
  Object.assign(process.env, {
    SORVANTI_PULSE_NAME: pulseName,
    XDG_RUNTIME_DIR: path.join(pulseDir, 'run'),
    PULSE_CLIENTCONFIG: path.join(pulseDir, 'client.conf'),
    PULSE_COOKIE: path.join(pulseDir, 'cookie'),
  });
  execFileSync('bash', [path.join(root, 'scripts/pulse.sh'), command], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: process.env,
  });
}
export const startPulse = () => pulse('start');
export const stopPulse = () => pulse('stop');
export const pulsePid = () => Number(fs.readFileSync(path.join(pulseDir, 'pid'), 'utf8'));

// RtAudio reports "loopback" as the one device of the test server.
export const LOOPBACK_ID = 129;

// Reproducible noise in [-1, 1).
export function noise(length, seed) {
  let state = seed >>> 0;
  const x = new Float64Array(length);
  for (let i = 0; i < length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    x[i] = state / 2 ** 31 - 1;
  }
  return x;
}
