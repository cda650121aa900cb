#!/usr/bin/env bash
# Installs what is missing, checks format and layering, builds with AddressSanitizer and UBSan,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check.sh
jobs=$(nproc)
build=${OLVANE_TEST_BUILD:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVANE_SANITIZE=ON -DOLVANE_TESTS=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
export TZ=UTC
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
