#!/usr/bin/env bash
# Sets up the machine, builds the emulator in Release and starts it on the example project.
# A start whose build is current goes straight to the program: configuring and an idle build take
# seconds, the program's own start one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
program=$build/shell/olvane
stamp=$build/run.stamp

# True when the program was built after every tracked file last changed, and no file was added
# to or removed from a tracked folder since (CMake's globs would see those).
build_current() {
  [ -x "$program" ] && [ -f "$stamp" ] && [ -f "$build/build.ninja" ] || return 1
  local files
  files=$(git ls-files 2>/dev/null) && [ -n "$files" ] || return 1
  local newer
  newer=$({
    printf '%s\n' "$files"
    printf '%s\n' "$files" | sed -n 's|/[^/]*$||p' | sort -u
  } | tr '\n' '\0' | xargs -0 sh -c 'find "$@" -maxdepth 0 -newer "$0" -print -quit' "$stamp") || return 1
  [ -z "$newer" ]
}

bash scripts/setup.sh
# The compiler cache goes to ~/.cache unless told otherwise; a home that is not there
# (HOME=/nonexistent) is not made for it: the cache goes beside the build instead.
if [ ! -d "${HOME:-}" ] && [ -z "${CCACHE_DIR:-}" ] && [ -z "${XDG_CACHE_HOME:-}" ]; then
  export CCACHE_DIR=$PWD/$build/ccache
fi
# Paths relative to the checkout, as scripts/test.sh has them, so that a clone in another folder (the
# README walk's) finds in the cache what this build put there.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if ! build_current; then
  started=$(date +%s.%N)
  # Once configured, the build itself configures again when a CMake file changed.
  [ -f "$build/build.ninja" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLVANE_TESTS=OFF
  cmake --build "$build" -j "$(nproc)"
  # The build covers what changed before it started; what changes while it runs is seen next time.
  touch -d "@$started" "$stamp"
fi
project=${1:-examples/example.KWD}
shift || true
[ $# -gt 0 ] || set -- 5 1   # station 5, in run
if [ -x "$program" ]; then
  # Without a display the program runs offscreen by itself.
  exec "$program" "$project" "$@"
fi
echo "The emulator program is not built yet; the libraries are in $build."
