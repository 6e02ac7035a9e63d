#!/usr/bin/env bash
# The round trip of examples/correct.mjs on the virtual loopback, with a known
# filter in the path: a JACK client of the tests (test/jack/filter.c) applies
# a peaking biquad of +8 dB at 700 Hz, Q 1.5, between the loopback's capture
# and a device of its own, "dut". Arguments go to examples/correct.mjs.
# Needs a build (scripts/build.sh), jackd and a C compiler (scripts/setup.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export JACK_DEFAULT_SERVER="${JACK_DEFAULT_SERVER:-sorvanti-correct}"

work="$(mktemp -d)"
filter_pid=
cleanup() {
  if [[ -n $filter_pid ]]; then
    kill "$filter_pid" 2>/dev/null || true
    wait "$filter_pid" 2>/dev/null || true
  fi
  bash scripts/jack.sh stop
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck disable=SC2046 # pkg-config's flags are separate words
cc -std=c11 -O2 -o "$work/filter" test/jack/filter.c $(pkg-config --cflags --libs jack) -lm
# The audio EQ cookbook's peaking section (R. Bristow-Johnson).
coefficients="$(node -e '
  const [f0, q, gainDb] = [700, 1.5, 8];
  const a = 10 ** (gainDb / 40), w = 2 * Math.PI * f0 / 48000, alpha = Math.sin(w) / (2 * q);
  const a0 = 1 + alpha / a;
  console.log([1 + alpha * a, -2 * Math.cos(w), 1 - alpha * a, -2 * Math.cos(w), 1 - alpha / a]
    .map((c) => c / a0).join(" "));')"

bash scripts/jack.sh start
mkfifo "$work/ready"
# shellcheck disable=SC2086 # five coefficients, one word each
"$work/filter" dut loopback biquad $coefficients >"$work/ready" &
filter_pid=$!
read -r _ <"$work/ready"
node examples/correct.mjs --output-device 129 --input-device dut "$@"
