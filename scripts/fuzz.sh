#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build/fuzz and runs each
# for a bounded time, several at once. Every input that crashes, trips a
# sanitizer or fails a check ends the run with the input saved in build/fuzz.
#
#   fuzz.sh [SECONDS] [TARGET...]   default 15 seconds, every target
#   fuzz.sh --build-only            build the targets, run nothing
# The corpora persist in build/fuzz/corpus/<target>, seeded by the regression
# inputs in fuzz/regressions/<target>, which are replayed first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-15}"
shift $(($# ? 1 : 0))
out=build/fuzz
if [[ ! -f $out/CMakeCache.txt ]]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S . -B "$out" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DSORVANTI_FUZZ=ON -DSORVANTI_TESTS=OFF >/dev/null
fi
cmake --build "$out" --target fuzz_targets --parallel
[[ $seconds == --build-only ]] && exit 0

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run() {
  local target=$1 log="$out/$1.log"
  local corpora=("$out/corpus/$1")
  mkdir -p "${corpora[0]}"
  if [[ -d fuzz/regressions/$target ]]; then
    corpora+=("fuzz/regressions/$target")
    "$out/fuzz/$target" -runs=0 "fuzz/regressions/$target" >"$log" 2>&1 ||
      { echo "fuzz: $target fails on a regression input" >&2; cat "$log" >&2; return 1; }
  fi
  # The rss and malloc limits turn a runaway allocation into a finding.
  if "$out/fuzz/$target" "${corpora[@]}" -max_total_time="$seconds" -rss_limit_mb=2048       -timeout=20 -print_final_stats=1 -artifact_prefix="$out/$target-" >"$log" 2>&1; then
    echo "fuzz: $target: $(grep -o 'number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') runs," \
      "$(grep -o 'cov: [0-9]*' "$log" | tail -1)"
  else
    echo "fuzz: $target FOUND A FAULT; the end of its log:" >&2
    tail -60 "$log" >&2
    return 1
  fi
}
export -f run
export out seconds
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run {}'
