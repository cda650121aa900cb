#!/usr/bin/env bash
# Installs what is missing, checks format and layering, builds with AddressSanitizer and UBSan,
# runs every test program once with its cases shuffled and repeated, builds everything again with
# clang and runs each fuzzer on its seeds (OLVANE_TEST_FUZZ=0 leaves the runs out, OLVANE_TEST_CLANG=0
# the clang build and the runs), walks the README's commands in a fresh clone (OLVANE_TEST_WALK=0
# leaves that out), and last runs the suite under ctest, failing when a test wrote anything outside
# its own folders. The last two lines sum the passes up: "passes: N passed, N failed[, N skipped]",
# then whether every pass passed, or which failed and, for the repeat and ctest passes, which test
# programs (the exit status is nonzero then).
set -euo pipefail
cd "$(dirname "$0")/.."

# The passes in the order they ran, those that failed (with what failed in them), those left out.
passed=() failed=() skipped=()
pass=""  # the pass under way; one that ends the run (set -e) counts as failed
begin() { pass=$1; }
done_pass() {  # done_pass STATUS [WHAT FAILED]
  if [ "$1" = 0 ]; then passed+=("$pass"); else failed+=("$pass${2:+ ($2)}"); fi
  pass=""
}
skip() { skipped+=("$1"); }
join() {  # the arguments separated by ", "
  local text="" item
  for item in "$@"; do text+="${text:+, }$item"; done
  echo "$text"
}
summary() {
  local status=$?
  [ -z "$pass" ] || failed+=("$pass (ended the run)")
  local counts="${#passed[@]} passed, ${#failed[@]} failed"
  [ ${#skipped[@]} = 0 ] || counts+=", ${#skipped[@]} skipped"
  echo
  echo "passes: $counts"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: FAILED: $(join "${failed[@]}")"
    [ "$status" != 0 ] || status=1
  else
    local out=""
    [ ${#skipped[@]} = 0 ] || out="; left out: $(join "${skipped[@]}")"
    echo "test.sh: all passes passed ($(join "${passed[@]}")$out)"
  fi
  exit "$status"
}
trap summary EXIT

begin setup
bash scripts/setup.sh
done_pass 0
# The check first, then the check of the check on a scratch copy (scripts/check_selftest.sh).
begin check
bash scripts/check.sh
done_pass 0
begin check-selftest
bash scripts/check_selftest.sh
done_pass 0
jobs=${OLVANE_TEST_JOBS:-$(nproc)}
# Paths relative to the checkout, so that a clone in another folder finds what an earlier run built.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build=${OLVANE_TEST_BUILD:-build/test}
# The benchmarks are built too (not run: scripts/bench.sh does), so that a change cannot leave them
# behind.
begin build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVANE_SANITIZE=ON -DOLVANE_TESTS=ON \
  -DOLVANE_BENCH=ON
cmake --build "$build" -j "$jobs"
done_pass 0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
export TZ=UTC
# A program whose cases fail only when shuffled and repeated stops nothing else: the fuzzers and the
# suite still run, and the run fails at the end.
begin repeat
repeat_status=0
rm -rf "$build/repeat"
bash scripts/contained.sh "$build/contained/repeat" bash scripts/test_repeat.sh "$build" "$jobs" || repeat_status=$?
# The programs that failed, from the status file each leaves (scripts/test_repeat.sh).
what=()
for f in "$build"/repeat/*.status; do [ "$(cat "$f")" = 0 ] || what+=("$(basename "$f" .status)"); done
[ "$repeat_status" != 3 ] || what+=("wrote outside its folders")
done_pass "$repeat_status" "$(join "${what[@]}")"

# Every target compiled with clang too; the fuzzers' build, so that the libraries are shared.
fuzz_build=${OLVANE_FUZZ_BUILD:-build/fuzz}
fuzz_seconds=${OLVANE_FUZZ_SECONDS:-20}
if [ "${OLVANE_TEST_CLANG:-1}" != 0 ]; then
  begin clang
  cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DOLVANE_SANITIZE=ON -DOLVANE_FUZZ=ON -DOLVANE_TESTS=ON
  cmake --build "$fuzz_build" -j "$jobs"
  done_pass 0
else
  skip clang
fi

# Runs the fuzzer listed in $1 into runs/<name>/ (log, new inputs, any failing input); the
# committed seeds are only read. Always succeeds: the outcome is in runs/<name>/status.
run_fuzzer() {
  local name binary corpus suppressions status=0
  name=$(basename "$1")
  # shellcheck disable=SC1090
  source "$1"
  local dir="$fuzz_build/runs/$name"
  rm -rf "$dir"
  mkdir -p "$dir/new"
  local seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  LSAN_OPTIONS=${suppressions:+suppressions=$suppressions} \
    "$binary" -max_total_time="$fuzz_seconds" -timeout=10 -seed=1 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/new" "${seeds[@]}" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

shopt -s nullglob
lists=()
[ "${OLVANE_TEST_FUZZ:-1}" = 0 ] || [ "${OLVANE_TEST_CLANG:-1}" = 0 ] || lists=("$fuzz_build"/fuzzers/*)
if [ ${#lists[@]} = 0 ]; then skip fuzz; else begin fuzz; fi
for list in "${lists[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_fuzzer "$list" &
done
wait

fuzz_failed=()
for list in "${lists[@]}"; do
  name=$(basename "$list")
  dir="$fuzz_build/runs/$name"
  cov=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' || true)
  echo "fuzzer $name: ${cov:-no coverage line} ($(ls "$dir/new" | wc -l) new inputs)"
  if [ "$(cat "$dir/status")" != 0 ]; then
    fuzz_failed+=("$name")
    # The log from the sanitizer's or libFuzzer's report on (or its end when there is none).
    first=$(grep -n -m 1 -E 'ERROR|runtime error|deadly signal' "$dir/log" | cut -d: -f1 || true)
    echo "---- fuzzer $name failed; its log:"
    if [ -n "$first" ]; then tail -n "+$first" "$dir/log" | head -n 200; else tail -n 60 "$dir/log"; fi
    for input in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
      [ -f "$input" ] || continue
      echo "---- input $(basename "$input") ($(stat -c %s "$input") bytes, first 16 KiB in hex):"
      head -c 16384 "$input" | od -A x -t x1z -v
    done
  fi
done
[ ${#lists[@]} = 0 ] || done_pass "${#fuzz_failed[@]}" "$(join "${fuzz_failed[@]}")"

# The README's commands, in the order written, as a newcomer runs them in a fresh clone of this
# commit (scripts/readme_walk.sh; OLVANE_TEST_WALK=0 leaves it out). Its Release build shares the
# compiler cache, which therefore stays reachable inside.
if [ "${OLVANE_TEST_WALK:-1}" != 0 ]; then
  begin walk
  walk_status=0
  CONTAINED_KEEP=$(ccache --get-config cache_dir 2>/dev/null || true) \
    bash scripts/contained.sh "$build/contained/walk" bash scripts/readme_walk.sh || walk_status=$?
  done_pass "$walk_status" "$([ "$walk_status" != 3 ] || echo "wrote outside its folders")"
else
  skip walk
fi

# The suite, last so that its summary line closes the output. Each test process has a home and
# temporary folder of its own (cmake/test_sandbox.sh); each pass as a whole runs contained
# (scripts/contained.sh), and fails when it wrote anything outside those folders.
begin ctest
ctest_status=0
failed_log=$build/Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
bash scripts/contained.sh "$build/contained/ctest" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 || ctest_status=$?
# ctest's list of the entries that failed ("N:name"); an entry is named "program", "program/shard"
# or "program/Suite.Case" (cmake/Olvane.cmake): each program is named once.
what=()
if [ -f "$failed_log" ]; then
  mapfile -t what < <(cut -d: -f2- "$failed_log" | sed -E 's#/.*##' | awk '!seen[$0]++')
fi
[ "$ctest_status" != 3 ] || what+=("wrote outside its folders")
done_pass "$ctest_status" "$(join "${what[@]}")"
[ ${#failed[@]} = 0 ]
