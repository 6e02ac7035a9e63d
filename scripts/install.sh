#!/usr/bin/env bash
# npm's install step: builds both variants from source. An installed package
# carries no tests, so their targets are left out there; in a checkout this is
# the ordinary build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [[ -f test/cpp/CMakeLists.txt ]]; then
  exec bash scripts/build.sh
fi
exec bash scripts/build.sh -DSORVANTI_TESTS=OFF
