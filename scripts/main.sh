#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the demonstration
# on the virtual loopback server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
bash scripts/jack.sh run node examples/measure.mjs "$@"
