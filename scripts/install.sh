#!/usr/bin/env bash
# npm's install step. In a checkout (it carries the tests) this is the ordinary
# build. In an installed package: the prebuilt binaries when both load on this
# machine; otherwise, or with npm's --build-from-source, a build from source
# that keeps only the two Sorvanti.node files. Says which in one line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [[ -f test/cpp/CMakeLists.txt ]]; then
  exec bash scripts/build.sh
fi

platform="$(node -p 'process.platform + "-" + process.arch')"
# Loaded in a child process, as the application will load them.
check_prebuilt='
  const { prebuiltPath, checkComplete } = require("./lib/load.js");
  for (const variant of ["full", "basic"]) {
    const file = prebuiltPath(variant);
    if (!require("node:fs").existsSync(file)) {
      console.log(`no prebuilt binary for ${process.platform}-${process.arch}`);
      process.exit(1);
    }
    try { checkComplete(file); require(file); } catch (error) {
      console.log(`the prebuilt binary does not load here: ${error.message.split("\n")[0]}`);
      process.exit(1);
    }
  }'
if [[ ${npm_config_build_from_source:-} == true ]]; then
  reason="--build-from-source"
elif reason="$(node -e "$check_prebuilt")"; then
  rm -rf build
  echo "sorvanti: using the prebuilt binaries for $platform"
  exit 0
fi
echo "sorvanti: building from source ($reason)"

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null ||
  missing+=("a C++17 compiler")
if [[ $(uname -s) == Linux ]]; then
  if ! command -v pkg-config >/dev/null; then
    missing+=(pkg-config)
  else
    for module in jack libpulse-simple alsa; do
      pkg-config --exists "$module" || missing+=("$module development files")
    done
  fi
fi
if ((${#missing[@]})); then
  printf -v list '%s, ' "${missing[@]}"
  echo "sorvanti: cannot build from source, missing: ${list%, }." >&2
  if [[ $(uname -s) == Linux ]]; then
    echo "sorvanti: on Debian or Ubuntu: apt-get install cmake g++ pkg-config" \
      "libjack-jackd2-dev libpulse-dev libasound2-dev; then npm rebuild sorvanti" >&2
  fi
  exit 1
fi

bash scripts/build.sh -DSORVANTI_TESTS=OFF
# Keep what the package runs, not the CMake tree (about 20 MB).
find build -mindepth 2 -maxdepth 2 ! -name Sorvanti.node -exec rm -rf {} +
