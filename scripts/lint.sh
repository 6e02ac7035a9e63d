#!/usr/bin/env bash
# Every check a change should pass before review, in one command (npm run lint):
#   clang-tidy on src/ (.clang-tidy) for both builds, from their compile
#     commands (configured here when build/ has none yet);
#   ESLint on the package's JavaScript (eslint.config.mjs);
#   the published tarball: publint, and the types of every entry resolved for
#     require and import under node10, node16 and bundler resolution
#     (@arethetypeswrong/cli). Both read the tarball alone; nothing is fetched;
#   the C++ layout (.clang-format): what `npm run format` would change.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bin=node_modules/.bin
[[ -x $bin/eslint ]] || bash scripts/setup.sh

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
for variant in full basic; do
  if [[ ! -f build/$variant/compile_commands.json ]]; then
    basic=OFF tests=ON
    [[ $variant == basic ]] && basic=ON tests=OFF
    cmake -S . -B "build/$variant" "${generator[@]}" -DSORVANTI_BASIC=$basic -DSORVANTI_TESTS=$tests \
      >/dev/null
  fi
done
# The core is the same in both builds: the basic build adds only its bindings.
full_sources=$(ls src/*.cpp | grep -v '_basic_js\.cpp$')
basic_sources=$(ls src/*_basic_js.cpp)
# One log per file, so that parallel runs do not interleave; a file fails when
# clang-tidy does (every check is an error here, and so is a file that does
# not compile).
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
tidy() { # compile-commands directory, then sources
  local dir=$1
  shift
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} sh -c \
    'clang-tidy -p "$1" --quiet "$2" >"$3/$(basename "$2").log" 2>&1 || echo "$2"' sh "$dir" {} "$logs"
}
failed=$(tidy build/full $full_sources; tidy build/basic $basic_sources)
if [[ -n $failed ]]; then
  for source in $failed; do
    grep -v -E '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' \
      "$logs/$(basename "$source").log" >&2 || true
  done
  echo "lint: clang-tidy has findings in" $failed >&2
  exit 1
fi
echo "lint: clang-tidy clean ($(wc -w <<<"$full_sources $basic_sources") files)"

npm run --silent format:check
echo "lint: C++ layout clean"

node "$bin/eslint" --max-warnings 0 .
echo "lint: eslint clean"

pack=$(mktemp -d)
trap 'rm -rf "$logs" "$pack"' EXIT
# --ignore-scripts: the prebuilt binaries that prepack adds play no part here.
tarball="$pack/$(npm pack --ignore-scripts --silent --pack-destination "$pack" | tail -n 1)"
node "$bin/publint" run "$tarball" --strict --level warning
node "$bin/attw" "$tarball" --format table-flipped --no-color
echo "lint: package clean"
