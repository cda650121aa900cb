#!/usr/bin/env bash
# Checks scripts/check.sh itself: in a scratch copy of the tracked files as they stand (a git
# repository of its own, as check.sh asks git for the files), check.sh must pass the clean copy
# and fail on each fault planted in turn, for that fault's reason:
#   - an upward include: platform/ including a header of engine/;
#   - a relative include that climbs out of its folder: "../tessaloc/link_server.h" in comm/;
#   - an edited row of the include table of docs/architecture.md (a folder renamed);
#   - an edited row of its folder table (a folder renamed).
# The include faults are checked on the planted file alone (format and layering of one file), the
# table faults and the clean copy over the whole tree. Usage: scripts/check_selftest.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d "${TMPDIR:-/tmp}/olvane-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The tracked files of the working tree (edits not yet committed among them), so that the check
# and the tree checked are the ones at hand.
git ls-files -z | tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$scratch"
git -C "$scratch" init -q
git -C "$scratch" add -A

failures=0
# expect WHAT STATUS PATTERN [FILES...]: runs check.sh in the scratch copy; STATUS "pass" or
# "fail", and when failing, its output must hold PATTERN (an extended regular expression).
expect() {
  local what=$1 want=$2 pattern=$3 status=0 out
  shift 3
  out=$(cd "$scratch" && bash scripts/check.sh "$@" 2>&1) || status=$?
  if [ "$want" = pass ] && [ "$status" = 0 ]; then
    echo "check_selftest: $what: passes"
  elif [ "$want" = fail ] && [ "$status" != 0 ] && grep -qE -- "$pattern" <<<"$out"; then
    echo "check_selftest: $what: refused ($(grep -m 1 -E -- "$pattern" <<<"$out"))"
  else
    echo "check_selftest: $what: check.sh should $want${pattern:+ saying \"$pattern\"}, and said (status $status):"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  fi
}
# Puts the scratch copy back as it was copied.
restore() {
  git -C "$scratch" checkout -q -- .
  git -C "$scratch" clean -qfd
}

expect "the clean copy" pass ""

engine_header=$(git -C "$scratch" ls-files -- 'engine/*.h' | head -n 1)
printf '#include "%s"\n' "$engine_header" >"$scratch/platform/planted_upward.cpp"
expect "platform/ including $engine_header" fail "platform/ may not include $engine_header" \
  platform/planted_upward.cpp
restore

printf '#include "../tessaloc/link_server.h"\n' >"$scratch/comm/planted_relative.cpp"
expect "\"../tessaloc/link_server.h\" in comm/" fail \
  "tessaloc/link_server.h is not one of the open headers of tessaloc/" comm/planted_relative.cpp
restore

doc=$scratch/docs/architecture.md
sed -i -E 's/^\| shell \| /| shells | /' "$doc"
expect "the include table's row of shell/ renamed shells/" fail "an include row for shells/" shell/main.cpp
restore

sed -i -E 's/^\| platform\/ini\/ \|/| platform\/inifile\/ |/' "$doc"
expect "the folder table's row of platform/ini/ renamed platform/inifile/" fail \
  "no row for the folder platform/ini/"
restore

if [ "$failures" != 0 ]; then
  echo "check_selftest: $failures of 5 cases went otherwise than they should" >&2
  exit 1
fi
echo "check_selftest: check.sh passes the clean copy and refuses each of 4 planted faults"
