import { test } from 'node:test';
import assert from 'node:assert/strict';
import { builds } from './support.mjs';
import { runChild, lastJsonLine } from './children/run_child.mjs';

const OUT_OF_MEMORY = 'Nicht genug Speicher fuer die Berechnung.';

// Each case runs in a child whose address space is limited to what it maps
// plus a headroom (children/memory_limit_run.mjs has the sizes). The child
// must end normally with the documented outcome: before these were mended,
// the host aborted on a failed allocation of V8's or on a C++ exception that
// escaped an entry point.
const CASES = [
  // Rejected before the samples are copied: the promise is already rejected
  // when the call returns (it used to be rejected only after the copy).
  { name: 'waveletRefused', what: 'computeWavelet: a map beyond the limit is refused at once',
    expect: { outcome: 'rejection', message: OUT_OF_MEMORY, settledAtReturn: true } },
  // Used to abort ("v8::ArrayBuffer::New Allocation failed") after the whole
  // computation, when the map was copied into its result buffer.
  { name: 'waveletHandedOver', what: 'computeWavelet: a map with no room for its copy is handed over whole',
    expect: { outcome: 'result', problems: [], settledAtReturn: false } },
  // Used to be computed in full (about 10 s) and rejected only then.
  { name: 'waveletTooLargeToHandOver', what: 'computeWavelet: a map too large to hand over and to copy is refused at once',
    expect: { outcome: 'rejection', message: OUT_OF_MEMORY, settledAtReturn: true } },
  // Used to abort with std::bad_alloc escaping the argument copies.
  { name: 'firTables', what: 'generateFirLite: tables that cannot be copied throw',
    expect: { outcome: 'exception', message: OUT_OF_MEMORY, errorClass: 'Error' } },
  // The same copy for startSweep's FIR; only the full build takes one.
  { name: 'sweepFir', what: 'startSweep: a FIR that cannot be copied throws', fullOnly: true,
    expect: { outcome: 'exception', message: OUT_OF_MEMORY, errorClass: 'Error' } },
];

// The sanitizer runtime maps terabytes of shadow memory and keeps freed
// blocks in quarantine, so an address-space limit measures nothing there.
const underSanitizer = /libasan/.test(process.env.LD_PRELOAD ?? '');

for (const { name: build, basic } of builds) {
  for (const { name, what, fullOnly, expect } of CASES) {
    if (fullOnly && basic) continue;
    test(`${build}: ${what}`, { skip: underSanitizer && 'under the sanitizer runtime' }, async () => {
      const run = await runChild('memory_limit_run.mjs', [build, name], { timeoutMs: 60000 });
      const report = lastJsonLine(run);
      const { ms, ...outcome } = report;
      assert.deepEqual(outcome, { build, case: name, ...expect }, JSON.stringify(report));
    });
  }
}
