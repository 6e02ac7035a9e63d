#!/usr/bin/env bash
# Installs what is missing, builds both variants and runs every test:
# the C++ tests of the core (both variants live in it), the C++ audio tests on
# the loopback server, and the JavaScript tests against both builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh
# clang-tidy, ESLint and the package lint (npm run lint), about 35 s on 2 cores.
bash scripts/lint.sh
# The package's TypeScript declarations, checked against usage files: with
# @types/node, and in a project that has no declarations but the package's.
node node_modules/typescript/bin/tsc -p test/types
node node_modules/typescript/bin/tsc -p test/types/standalone

export JACK_DEFAULT_SERVER="sorvanti-test-$$"
ctest --test-dir build/full -L core --output-on-failure --parallel "$(nproc)"
bash scripts/jack.sh run ctest --test-dir build/full -L audio --output-on-failure
# Audio tests start their own server; two streams on one server hear each other,
# so test files run one at a time.
node --test --test-concurrency=1 test/js/

# Long runs: 50 measurements in a row, resident size over 1000 calls of each function.
node --test --test-concurrency=1 test/reliability/

# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
bash scripts/sanitize.sh
# A short bounded run of every fuzz target (scripts/fuzz.sh SECONDS for longer).
bash scripts/fuzz.sh 15
