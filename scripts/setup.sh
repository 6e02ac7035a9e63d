#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, only what is missing:
# the toolchain, the audio servers and backends RtAudio compiles against, the
# test and benchmark libraries, and the pinned npm packages from the lock file.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config git patch
  clang-format clang-tidy  # npm run format, npm run lint
  libgtest-dev libbenchmark-dev valgrind
  jackd2 libjack-jackd2-dev libpulse-dev libasound2-dev
  pulseaudio pulseaudio-utils libasound2-plugins  # the desktop sound server the tests start, ALSA's plugin for it
  libfftw3-dev python3-numpy python3-scipy python3-pywt
  fonts-dejavu-core  # the text in the main job's PNG picture
)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [[ $status == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cd "$root"
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --ignore-scripts --no-audit --no-fund
fi
