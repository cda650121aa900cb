#!/usr/bin/env bash
# Source checks run before the build: every C++ file follows .clang-format, and includes go one
# way only (platform <- image <- engine <- project <- comm <- shell; tessaloc stands alone and
# aboutserver needs only platform; Qt only in shell/ and the glue named below). Arguments, if given, are the files to check
# (paths from the repository root); by default every tracked C++ file.
set -euo pipefail
cd "$(dirname "$0")/.."

# Below shell/, only these files and folders may include Qt (the DDE and automation glue).
qt_glue=(comm/dde_glue comm/automation/ aboutserver/)

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.inc' '*.in' | grep -E '\.(cpp|h|inc|h\.in)$')
fi

status=0

# --- format
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check: files differ from .clang-format (fix with clang-format -i)" >&2
  status=1
fi

# --- layering
# Known upward includes, each to be removed by the work named beside it ("file include").
exceptions=(
)
if ! awk -v glue="${qt_glue[*]}" -v allowed="$(printf '%s\n' "${exceptions[@]}" | sed 's/ *#.*//')" '
  BEGIN {
    n = split("platform image engine project comm shell", order, " ")
    for (i = 1; i <= n; i++) rank[order[i]] = i
    alone["tessaloc"] = 1; alone["aboutserver"] = 1
    ng = split(glue, globs, " ")
    na = split(allowed, lines, "\n")
    for (i = 1; i <= na; i++) ok[lines[i]] = 1
    bad = 0
  }
  FNR == 1 { top = FILENAME; sub(/\/.*/, "", top); qtok = (top == "shell")
    for (i = 1; i <= ng; i++) if (index(FILENAME, globs[i]) == 1) qtok = 1 }
  /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    if (!(top in rank) && !(top in alone)) next
    inc = $0; sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc); sub(/[>"].*/, "", inc)
    if (inc ~ /^(Q[A-Za-z]|qt|q[a-z]+\.h$)/) {
      if (!qtok) { printf "%s:%d: Qt below shell/: %s\n", FILENAME, FNR, inc > "/dev/stderr"; bad = 1 }
      next
    }
    target = inc; if (sub(/\/.*/, "", target) == 0) next
    if (target == top || (!(target in rank) && !(target in alone))) next
    if ((FILENAME " " inc) in ok) next
    if (top == "aboutserver" && target == "platform") next
    if (top in alone) { printf "%s:%d: %s stands alone but includes %s\n", FILENAME, FNR, top, inc > "/dev/stderr"; bad = 1; next }
    if (target == "tessaloc") next  # the link library interface is open to every layer
    if ((target in alone) || rank[target] > rank[top]) {
      printf "%s:%d: %s/ includes %s from a folder above it\n", FILENAME, FNR, top, inc > "/dev/stderr"; bad = 1
    }
  }
  END { exit bad }
' "${files[@]}"; then
  echo "check: includes go against the layering" >&2
  status=1
fi

if [ $status -eq 0 ]; then echo "check: format and layering clean (${#files[@]} files)"; fi
exit $status
