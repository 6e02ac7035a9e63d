#!/usr/bin/env bash
# npm's pack step, on Linux x64: builds both variants for linux-x64 from this
# tree into build/prebuild/, and for win32-x64 and linux-arm64 with
# scripts/cross.sh into build/<platform>/, and puts the binaries where the
# package's loader looks for them, in the prebuildify layout:
#   prebuilds/linux-x64/sorvanti.napi.glibc.node         the full build
#   prebuilds/linux-x64/sorvanti-basic.napi.glibc.node   the basic build
#   prebuilds/linux-arm64/...napi.glibc.node, prebuilds/win32-x64/...napi.node
# Node-API 8, so one binary serves every Node.js and Electron. RtAudio is
# compiled in, so a Linux binary needs only the backends' client libraries and
# the C and C++ runtimes, a Windows binary only DLLs of Windows itself; the
# pack fails if one needs anything else, or a glibc or libstdc++ newer than
# Debian 12's. The cross toolchains come from scripts/setup-platforms.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

rm -rf prebuilds
platform="$(node -p 'process.platform + "-" + process.arch')"
if [[ $platform != linux-x64 ]]; then
  echo "sorvanti: prebuilt binaries are made on linux-x64, not $platform; the tarball carries none and builds from source" >&2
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
if ! { build full OFF && build basic ON && bash scripts/cross.sh win32-x64 linux-arm64; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "sorvanti: the prebuilt binaries did not build (log above, also in $log; the cross toolchains: bash scripts/setup-platforms.sh)" >&2
  exit 1
fi

# Where the loader looks for them, so the names are written in one place. The
# Windows binaries carry the static C++ runtime's symbols, megabytes of them:
# stripped.
for target in linux-x64 linux-arm64 win32-x64; do
  for variant in full basic; do
    from="build/$target/$variant/Sorvanti.node"
    [[ $target == linux-x64 ]] && from="$out/$variant/Sorvanti.node"
    file="$(node -p "path.relative('.', require('./lib/load.js').prebuiltPath('$variant', '$target'))")"
    mkdir -p "$(dirname "$file")"
    if [[ $target == win32-x64 ]]; then
      x86_64-w64-mingw32-strip -o "$file" "$from"
    else
      cp "$from" "$file"
    fi
  done
done

check_needs() {
  local objdump=$1 field=$2; shift 2
  local allowed=" $* "
  for file in "${files[@]}"; do
    for library in $("$objdump" -p "$file" | awk -v field="$field" '$0 ~ field { print $NF }'); do
      [[ ${allowed,,} == *" ${library,,} "* ]] ||
        { echo "sorvanti: $file needs $library, which a prebuilt binary must not" >&2; exit 1; }
    done
  done
}
files=(prebuilds/linux-x64/*.node)
check_needs objdump NEEDED libjack.so.0 libpulse-simple.so.0 libpulse.so.0 libasound.so.2 \
  libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6 ld-linux-x86-64.so.2
files=(prebuilds/linux-arm64/*.node)
check_needs aarch64-linux-gnu-objdump NEEDED libjack.so.0 libpulse-simple.so.0 libpulse.so.0 libasound.so.2 \
  libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6 ld-linux-aarch64.so.1
files=(prebuilds/win32-x64/*.node)
check_needs x86_64-w64-mingw32-objdump 'DLL Name:' kernel32.dll user32.dll ole32.dll winmm.dll dsound.dll \
  mfplat.dll msvcrt.dll

# The newest symbol versions the Linux binaries need, against Debian 12's
# glibc 2.36 and the libstdc++ of GCC 12 (GLIBCXX_3.4.30).
for target in linux-x64 linux-arm64; do
  objdump=objdump
  [[ $target == linux-arm64 ]] && objdump=aarch64-linux-gnu-objdump
  newest() { "$objdump" -T prebuilds/$target/*.node | grep -o "$1_[0-9.]*" | sed "s/^$1_//" | sort -uV | tail -1; }
  glibc="$(newest GLIBC)" glibcxx="$(newest GLIBCXX)"
  if [[ "$(printf '%s\n' "$glibc" 2.36 | sort -V | tail -1)" != 2.36 ||
        "$(printf '%s\n' "$glibcxx" 3.4.30 | sort -V | tail -1)" != 3.4.30 ]]; then
    echo "sorvanti: the $target binaries need glibc $glibc and GLIBCXX_$glibcxx, newer than Debian 12's" >&2
    exit 1
  fi
  echo "sorvanti: prebuilt binaries for $target in prebuilds/$target/ (need glibc $glibc, GLIBCXX_$glibcxx)" >&2
done
echo "sorvanti: prebuilt binaries for win32-x64 in prebuilds/win32-x64/ (need Windows' own DLLs only)" >&2
