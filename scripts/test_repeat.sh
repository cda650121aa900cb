#!/usr/bin/env bash
# Runs every test program of a build once as one process with its cases shuffled and repeated
# (--gtest_shuffle --gtest_repeat=3), in the same folders of its own as under ctest, so that a
# case that leans on what an earlier case (or its own earlier run) left behind fails here.
# Usage: scripts/test_repeat.sh BUILD_DIR [JOBS]; prints the output of every program that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
jobs=${2:-$(nproc)}
out=$build/repeat
rm -rf "$out"
mkdir -p "$out"
programs=()
for list in "$build"/test_programs/*; do programs+=("$(cat "$list")"); done
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
run() {
  local name status=0
  name=$(basename "$1")
  bash cmake/test_sandbox.sh "$1" --gtest_shuffle --gtest_repeat=3 --gtest_brief=1 \
    >"$out/$name.log" 2>&1 || status=$?
  echo "$status" >"$out/$name.status"
}
for p in "${programs[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$p" &
done
wait
failed=0
for p in "${programs[@]}"; do
  name=$(basename "$p")
  if [ "$(cat "$out/$name.status")" != 0 ]; then
    failed=1
    echo "---- $name failed when shuffled and repeated in one process; its output:"
    tail -n 100 "$out/$name.log"
  fi
done
echo "repeat: ${#programs[@]} test programs, each shuffled and repeated three times in one process"
exit "$failed"
