#!/usr/bin/env bash
# Installs what is missing, builds both variants and runs every test:
# the C++ tests of the core (both variants live in it), the C++ audio tests on
# the loopback server, the JavaScript tests against both builds, the long
# reliability runs, the same tests under the sanitizers, the fuzz targets,
# and the linux-arm64 and win32-x64 builds, cross-built here, under qemu-user
# and Wine.
#
# Most of the suites wait on audio that plays in real time, so they run side
# by side (in two waves, the sanitizer and fuzz suites second), each with a
# private /dev/shm (scripts/isolate.sh) so that their
# JACK servers cannot disturb each other. Where namespaces cannot be had they
# run one after another. Each suite's output goes to build/test-logs/NAME.log
# and is printed when it fails. SORVANTI_TEST_SERIAL=1 runs them one after
# another with their output as it comes. The Wine suite runs last, alone:
# beside busy threads Wine's audio loses periods.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh
# The other platforms' toolchains and hosts, and their builds (the package
# test's npm pack carries them too).
bash scripts/setup-platforms.sh
bash scripts/cross.sh win32-x64 linux-arm64
# clang-tidy, ESLint and the package lint (npm run lint), about 35 s on 2 cores.
bash scripts/lint.sh
# The package's TypeScript declarations, checked against usage files: with
# @types/node, and in a project that has no declarations but the package's.
node node_modules/typescript/bin/tsc -p test/types
node node_modules/typescript/bin/tsc -p test/types/standalone
ctest --test-dir build/full -L core --output-on-failure --parallel "$(nproc)"

# The suites' own builds first, on every core: compiling beside them starved
# their audio servers on a two-core machine (a JACK server stalled for 2 s).
# The prebuilt binaries too, which the package test's npm pack would build.
bash scripts/sanitize.sh --build-only
bash scripts/fuzz.sh --build-only
bash scripts/prebuild.sh

# name, then the command. Audio tests start their own server; two streams on
# one server hear each other, so the test files of one suite run one at a time.
suites=(
  "audio-cpp|bash scripts/jack.sh run ctest --test-dir build/full -L audio --output-on-failure"
  "js|node --test --test-concurrency=1 test/js/"
  # Long runs: 50 measurements in a row, resident size over 1000 calls of each function.
  "reliability|node --test --test-concurrency=1 test/reliability/"
  # linux-arm64 under qemu-user: its C++ core tests, JavaScript tests, a loopback measurement.
  "arm64|node --test --test-concurrency=1 test/platforms/linux-arm64.test.mjs test/platforms/reference.test.mjs"
)
# A second wave once the first has ended: the sanitizer suite's audio tests
# beside the first wave's lost periods on two cores (its PulseAudio server
# runs without realtime priority), and the fuzz targets fill every core.
later_suites=(
  # The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
  "sanitize|bash scripts/sanitize.sh"
  # A short bounded run of every fuzz target (scripts/fuzz.sh SECONDS for longer).
  "fuzz|bash scripts/fuzz.sh 15"
)
# win32-x64 under Wine, after the others.
last_suite="win32|node --test --test-concurrency=1 test/platforms/win32-x64.test.mjs"

logs=build/test-logs
mkdir -p "$logs"
serial=${SORVANTI_TEST_SERIAL:-}
[[ -n $serial ]] || bash scripts/isolate.sh --check || serial=1

if [[ -n $serial ]]; then
  for suite in "${suites[@]}" "${later_suites[@]}" "$last_suite"; do
    name=${suite%%|*}
    echo "== $name"
    JACK_DEFAULT_SERVER="sorvanti-$name-$$" bash -c "${suite#*|}"
  done
  exit 0
fi

# Runs one suite isolated, its output in its log and its time in seconds
# after it. The server's name carries this run's pid: its pid file lives in
# the shared temporary folder, where another run's suite of the same name
# would otherwise stop it.
run_suite() {
  local name=$1 command=$2 begin=$SECONDS status=0
  JACK_DEFAULT_SERVER="sorvanti-$name-$$" \
    bash scripts/isolate.sh bash -c "$command" >"$logs/$name.log" 2>&1 || status=$?
  echo "$((SECONDS - begin))" >"$logs/$name.seconds"
  return "$status"
}

failed=()
report() {
  local name=$1 status=$2
  if ((status == 0)); then
    echo "test: $name passed in $(cat "$logs/$name.seconds") s"
    grep -E '^# (pass|fail|skipped) |tests passed|^fuzz: ' "$logs/$name.log" | sed 's/^/  /' || true
  else
    failed+=("$name")
    echo "test: $name FAILED after $(cat "$logs/$name.seconds") s; its log:"
    cat "$logs/$name.log"
  fi
}

# Runs the suites given side by side and reports each.
run_wave() {
  local suite name status
  declare -A pids
  for suite in "$@"; do
    name=${suite%%|*}
    run_suite "$name" "${suite#*|}" &
    pids[$name]=$!
  done
  for suite in "$@"; do
    name=${suite%%|*}
    status=0
    wait "${pids[$name]}" || status=$?
    report "$name" "$status"
  done
}
run_wave "${suites[@]}"
run_wave "${later_suites[@]}"
status=0
run_suite "${last_suite%%|*}" "${last_suite#*|}" || status=$?
report "${last_suite%%|*}" "$status"
if ((${#failed[@]})); then
  echo "test: failed: ${failed[*]}"
  exit 1
fi
