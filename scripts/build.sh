#!/usr/bin/env bash
# Builds both variants: build/full/Sorvanti.node and build/basic/Sorvanti.node.
# Extra arguments go to CMake's configure step of both (e.g. -DSORVANTI_BENCH=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
for variant in full basic; do
  basic=OFF tests=ON
  # The core, and so its C++ tests, is the same in both; build them once.
  [[ $variant == basic ]] && basic=ON tests=OFF
  if [[ ! -f "build/$variant/CMakeCache.txt" ]]; then
    cmake -S . -B "build/$variant" "${generator[@]}" -DSORVANTI_BASIC=$basic -DSORVANTI_TESTS=$tests "$@"
  elif (($#)); then
    cmake -S . -B "build/$variant" -DSORVANTI_BASIC=$basic "$@"
  fi
  cmake --build "build/$variant" --parallel
done
