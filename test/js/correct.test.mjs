// The round-trip example end to end: measure through a known biquad on the
// loopback, design the correction, measure again through the FIR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildRoot, root } from './support.mjs';

// The example loads the package entry, which loads build/ only.
const otherTree = buildRoot !== path.join(root, 'build') && 'the example loads build/ only';

test('examples/correct-loopback.sh flattens a peak of +8 dB to within a few tenths', { skip: otherTree, timeout: 120_000 }, async (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvanti-correct-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const { stdout } = await promisify(execFile)('bash', [path.join(root, 'examples/correct-loopback.sh'), '--out', out],
    { cwd: root, env: process.env });
  const figures = (label) => {
    const match = stdout.match(new RegExp(`${label}: +RMS (\\S+) dB, largest (\\S+) dB at (\\d+) Hz`));
    assert.ok(match, `${label} in: ${stdout}`);
    return { rmsDb: Number(match[1]), largestDb: Number(match[2]), atHz: Number(match[3]) };
  };
  const before = figures('before');
  // The peak at 700 Hz, 8 dB above the flat part (1/6-octave smoothing keeps 7.4 dB of it).
  assert.ok(before.largestDb > 6.5 && before.atHz > 600 && before.atHz < 800, stdout);
  const after = figures('after');
  // The correction is level-neutral (a mean of 0 dB from 20 Hz to 20 kHz), so it lifts the flat
  // parts by the peak's share of that mean, 0.3 dB; generateFirLite corrects nothing below 20 Hz,
  // and the FIR's step there leaves the largest deviation at the band edge.
  assert.ok(after.rmsDb < 0.2 && Math.abs(after.largestDb) < 0.7, stdout);
  assert.match(stdout, /FIR of 8191 taps/);
  const svg = fs.readFileSync(path.join(out, 'correction.svg'), 'utf8');
  for (const text of ['before', 'after, through the FIR', 'target']) assert.ok(svg.includes(text), text);
  assert.equal(fs.readFileSync(path.join(out, 'correction.png')).subarray(1, 4).toString('latin1'), 'PNG');
});
