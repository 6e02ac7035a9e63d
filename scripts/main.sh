#!/usr/bin/env bash
# The main job: installs what is missing, builds, and measures an impulse
# response on the default audio devices, or on the virtual loopback server
# when there are none; writes out/impulse-response.wav and out/measurement.{svg,png}.
# Arguments go to examples/measure.mjs (--help lists them); without any, it
# averages three sweeps and records input 2 as the reference channel.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Setup and build say one line; their output shows only when they fail.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
started=$SECONDS
echo "main: installing what is missing and building both variants ..."
if ! { bash scripts/setup.sh && bash scripts/build.sh; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "main: the setup or the build failed (its output is above)" >&2
  exit 1
fi
echo "main: built in $((SECONDS - started)) s"
(($#)) || set -- --repetitions 3 --ref
if node examples/measure.mjs --list >/dev/null 2>&1; then
  node examples/measure.mjs "$@"
else
  bash scripts/jack.sh run node examples/measure.mjs "$@"
fi
