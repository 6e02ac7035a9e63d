#!/usr/bin/env bash
# Builds both variants for another platform on this Debian x64 machine, with
# the toolchains scripts/setup-platforms.sh installs:
#   cross.sh [PLATFORM...]    win32-x64, linux-arm64 (default: both)
# into build/<platform>/full and build/<platform>/basic: Release, RtAudio
# compiled in. linux-arm64's full tree also builds the C++ tests, which ctest
# runs under qemu-user. Extra configure arguments: CROSS_CMAKE_ARGS.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
(($#)) || set -- win32-x64 linux-arm64
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
read -ra extra <<<"${CROSS_CMAKE_ARGS:-}"
for platform in "$@"; do
  toolchain="cmake/toolchains/$platform.cmake"
  [[ -f $toolchain ]] || { echo "cross: no toolchain for $platform" >&2; exit 2; }
  for variant in full basic; do
    out="build/$platform/$variant" basic=OFF tests=OFF
    [[ $variant == basic ]] && basic=ON
    [[ $platform == linux-arm64 && $variant == full ]] && tests=ON
    if [[ ! -f $out/CMakeCache.txt ]]; then
      cmake -S . -B "$out" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DSORVANTI_BASIC=$basic -DSORVANTI_TESTS=$tests \
        -DSORVANTI_VENDORED_RTAUDIO=ON "${extra[@]}" >/dev/null
    fi
    cmake --build "$out" --parallel
  done
done
