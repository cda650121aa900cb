#!/usr/bin/env bash
# Builds Release with the benchmarks and runs every benchmark executable built from bench/.
# Benchmarks are not tests: nothing here fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${OLVANE_BENCH_BUILD:-build/release-bench}
jobs=${OLVANE_BENCH_JOBS:-$(nproc)}
# Only what bench/ needs: the benchmarks and the libraries below them. What the build says goes to
# a log, shown only when it fails, so that the output is the benchmarks'.
mkdir -p "$build"
log=$build/bench_build.log
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLVANE_BENCH=ON &&
  cmake --build "$build" -j "$jobs" --target bench/all; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "bench: the build failed (its log: $log)" >&2
    exit 1
fi
found=0
for exe in "$build"/bench/*; do
    [[ -f "$exe" && -x "$exe" ]] || continue
    found=1
    echo "== $(basename "$exe")"
    "$exe" "$@"
done
[[ $found == 1 ]] || { echo "no benchmark executables in $build/bench" >&2; exit 1; }
