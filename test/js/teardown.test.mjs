// A host must be able to quit while a long call runs: the process (or the
// worker thread) is gone within a second of being told to end, whatever the
// call is doing. Each case runs in a child process timed from outside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { builds, root, startJack, stopJack, LOOPBACK_ID } from './support.mjs';

const script = path.join(root, 'test/js/children/exit_during_call.mjs');

// Resolves with the child's output lines and the wall-clock time it ended.
function runToEnd(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [script, ...args], { env: process.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.resume();
    const killer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('close', (code, signal) => {
      clearTimeout(killer);
      resolve({ endedAt: Date.now(), lines: stdout.trim().split('\n'), signal });
    });
  });
}

test('the environment ends within a second during a long call', async (t) => {
  startJack();
  t.after(stopJack);
  const cases = [
    'process.exit(): long sweep',
    'uncaught exception: long sweep',
    'SIGTERM handler: long sweep',
    'process.exit(): a million repetitions',
    'process.exit(): long wavelet',
    'worker.terminate(): long sweep',
    'worker.terminate(): long wavelet',
  ];
  for (const build of builds) {
    await t.test(build.name, async () => {
      for (const how of cases) {
        const { endedAt, lines, signal } = await runToEnd([build.path, how, String(LOOPBACK_ID)]);
        assert.equal(signal, null, `${how}: killed after 60 s`);
        const askedAt = Number(lines.at(-1));
        assert.ok(Number.isFinite(askedAt), `${how}: ${lines.join(' | ')}`);
        const goneMs = endedAt - askedAt;
        assert.ok(goneMs < 1000, `${how}: the process took ${goneMs} ms to end`);
        const terminated = lines.find((line) => line.startsWith('terminated after'));
        if (terminated) assert.ok(Number(terminated.split(' ')[2]) < 1000, `${how}: ${terminated}`);
      }
    });
  }
});
