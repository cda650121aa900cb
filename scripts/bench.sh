#!/usr/bin/env bash
# Builds Release with the benchmarks and runs every benchmark executable built from bench/.
# Benchmarks are not tests: nothing here fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${OLVANE_BENCH_BUILD:-build/release-bench}
jobs=${OLVANE_BENCH_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLVANE_BENCH=ON
# Only what bench/ needs: the benchmarks and the libraries below them.
cmake --build "$build" -j "$jobs" --target bench/all
found=0
for exe in "$build"/bench/*; do
    [[ -f "$exe" && -x "$exe" ]] || continue
    found=1
    echo "== $(basename "$exe")"
    "$exe" "$@"
done
[[ $found == 1 ]] || { echo "no benchmark executables in $build/bench" >&2; exit 1; }
