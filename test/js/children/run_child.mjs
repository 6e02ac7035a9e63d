// Runs a script of this directory in a child node process (same flags and
// environment, so the sanitizer runtime and the chosen build tree carry over)
// and reports how it ended, so a crash or a hang is seen, not suffered.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export function runChild(script, args = [], { timeoutMs = 600000, env = process.env } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(here, script), ...args], {
      env, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-20000); });
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, timedOut, stdout, stderr });
    });
  });
}

// The child's last line of output as JSON, with the end of its standard error
// in the message when it ended badly.
export function lastJsonLine(run) {
  const lines = run.stdout.trim().split('\n');
  if (run.timedOut || run.code !== 0 || run.signal) {
    throw new Error(`child ${run.timedOut ? 'timed out' : `ended with ${run.signal ?? `exit code ${run.code}`}`}; ` +
      `its standard error ends:\n${run.stderr.slice(-4000)}`);
  }
  return JSON.parse(lines[lines.length - 1]);
}
