#!/usr/bin/env bash
# Builds both variants and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/asan/{full,basic} and runs every test
# under them: the core and audio C++ tests, and the JavaScript tests with the
# sanitizer runtime preloaded into node. Any report fails the run.
#
#   sanitize.sh [--build-only]   --build-only: build, run nothing
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

out=build/asan
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
for variant in full basic; do
  basic=OFF tests=ON
  [[ $variant == basic ]] && basic=ON tests=OFF
  if [[ ! -f "$out/$variant/CMakeCache.txt" ]]; then
    # RelWithDebInfo: optimised enough to keep the suite quick, symbols for the reports.
    cmake -S . -B "$out/$variant" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSORVANTI_SANITIZE=address,undefined -DSORVANTI_BASIC=$basic -DSORVANTI_TESTS=$tests
  fi
  cmake --build "$out/$variant" --parallel
done
[[ ${1:-} == --build-only ]] && exit 0

# Leak checking stays on for the C++ tests; node itself keeps memory until exit
# by design, so leak checking is off where the runtime is preloaded into it.
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export JACK_DEFAULT_SERVER="sorvanti-asan-$$"
ctest --test-dir "$out/full" -L core --output-on-failure --parallel "$(nproc)"
bash scripts/jack.sh run ctest --test-dir "$out/full" -L audio --output-on-failure

ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
  SORVANTI_BUILD_ROOT="$out" SORVANTI_BAD_INPUT_CALLS=1000 \
  node --test --test-concurrency=1 test/js/
