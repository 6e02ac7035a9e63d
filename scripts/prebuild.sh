#!/usr/bin/env bash
# npm's pack step: builds both variants from this tree into build/prebuild/ and
# puts the binaries where the package's loader looks for them, in the
# prebuildify layout:
#   prebuilds/linux-x64/sorvanti.napi.glibc.node        the full build
#   prebuilds/linux-x64/sorvanti-basic.napi.glibc.node  the basic build
# Node-API 8, so one binary serves every Node.js and Electron. RtAudio is
# compiled in, so a binary needs only the backends' client libraries and the C
# and C++ runtimes; the pack fails if it needs anything else, or a glibc or
# libstdc++ newer than Debian 12's. On another platform the tarball carries no
# prebuilt binary and installing it builds from source.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

rm -rf prebuilds
platform="$(node -p 'process.platform + "-" + process.arch')"
if [[ $platform != linux-x64 ]]; then
  echo "sorvanti: no prebuilt binaries on $platform (they are made on linux-x64); the tarball builds from source" >&2
  exit 0
fi

out=build/prebuild
log="$out/build.log"
mkdir -p "$out"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
build() {
  local variant=$1 basic=$2
  if [[ ! -f "$out/$variant/CMakeCache.txt" ]]; then
    cmake -S . -B "$out/$variant" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DSORVANTI_BASIC="$basic" -DSORVANTI_TESTS=OFF -DSORVANTI_VENDORED_RTAUDIO=ON
  fi
  cmake --build "$out/$variant" --target Sorvanti --parallel
}
if ! { build full OFF && build basic ON; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "sorvanti: the prebuilt binaries did not build (log above, also in $log)" >&2
  exit 1
fi

# Where the loader looks for them, so the names are written in one place.
for variant in full basic; do
  target="$(node -p "path.relative('.', require('./lib/load.js').prebuiltPath('$variant'))")"
  mkdir -p "$(dirname "$target")"
  cp "$out/$variant/Sorvanti.node" "$target"
done

allowed=(libjack.so.0 libpulse-simple.so.0 libpulse.so.0 libasound.so.2
  libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6 ld-linux-x86-64.so.2)
for file in prebuilds/linux-x64/*.node; do
  for library in $(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }'); do
    [[ " ${allowed[*]} " == *" $library "* ]] ||
      { echo "sorvanti: $file needs $library, which a prebuilt binary must not" >&2; exit 1; }
  done
done
# The newest symbol versions the binaries need, against Debian 12's glibc 2.36
# and the libstdc++ of GCC 12 (GLIBCXX_3.4.30).
newest() { objdump -T prebuilds/linux-x64/*.node | grep -o "$1_[0-9.]*" | sed "s/^$1_//" | sort -uV | tail -1; }
glibc="$(newest GLIBC)" glibcxx="$(newest GLIBCXX)"
if [[ "$(printf '%s\n' "$glibc" 2.36 | sort -V | tail -1)" != 2.36 ||
      "$(printf '%s\n' "$glibcxx" 3.4.30 | sort -V | tail -1)" != 3.4.30 ]]; then
  echo "sorvanti: the prebuilt binaries need glibc $glibc and GLIBCXX_$glibcxx, newer than Debian 12's" >&2
  exit 1
fi
echo "sorvanti: prebuilt binaries for linux-x64 in prebuilds/linux-x64/ (need glibc $glibc, GLIBCXX_$glibcxx)" >&2
