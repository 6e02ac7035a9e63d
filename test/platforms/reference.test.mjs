import { test } from 'node:test';
import assert from 'node:assert/strict';
import { glibcRand } from './suite.mjs';

// The platforms' noise is checked against this generator: its first values
// from srand(1) are glibc's well-known ones.
test('the checks\' generator gives glibc\'s rand() sequence from srand(1)', () => {
  assert.deepEqual(glibcRand(1, 10), [1804289383, 846930886, 1681692777, 1714636915, 1957747793,
    424238335, 719885386, 1649760492, 596516649, 1189641421]);
});
