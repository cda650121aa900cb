#!/usr/bin/env bash
# Source checks run before the build: every C++ file follows .clang-format, and includes go one
# way only, as the include table of docs/architecture.md says (image over platform; engine <-
# project and comm are two wings over image, which meet in shell; tessaloc stands alone but for
# platform's header-only private folders, and aboutserver needs only platform; of tessaloc/, comm
# and shell include only the open headers; Qt only in shell/ and aboutserver/). Arguments, if
# given, are the files to check (paths from the repository root); by default every tracked C++
# file. Over the whole tree, the folder table of docs/architecture.md is checked against the
# folders too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh   # clang-format among the rest; quick when all is there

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

# --- layering (no exceptions: a file that breaks a rule is moved or changed, never listed)
# The rules are the include table of docs/architecture.md ("Folders and their direction"): a row
# "| folder | includes |" for each folder whose includes are checked, its cell a list separated by
# commas of the folders it includes (any header of theirs), `paths` of single headers, "the open
# headers of F" (only the headers that the section lists after "The open headers of `F/`", up to
# its ';'), "Qt", or "nothing of ours". Every row names a folder of the tree, and every folder of
# C++ code has a row but those the section lets include any folder ("`tools/`, `tests/` and
# `bench/` may include any folder"); what the check cannot read fails it. An include that climbs
# with "../" (or names "./") is judged by the folder it lands in: a quoted one from the folder of
# the file that holds it, where the compiler looks first, an angled one from the root; one that
# climbs out of the tree is refused.
if ! awk -v doc=docs/architecture.md '
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
  function unreadable(what) { printf "%s: %s\n", doc, what > "/dev/stderr"; bad = 1 }
  # `path` without "." and "name/.." steps; "" when it climbs above where it starts.
  function normal(path,   n, part, i, k, kept, out) {
    n = split(path, part, "/"); k = 0
    for (i = 1; i <= n; i++) {
      if (part[i] == "" || part[i] == ".") continue
      if (part[i] == "..") { if (k == 0) return ""; k--; continue }
      kept[++k] = part[i]
    }
    out = kept[1]
    for (i = 2; i <= k; i++) out = out "/" kept[i]
    return out
  }
  BEGIN {
    bad = 0; section = 0; table = 0; rows = 0; text = ""
    while ((getline line < doc) > 0) {
      if (line ~ /^## /) { section = (line ~ /^## Folders and their direction/); table = 0 }
      if (!section) continue
      text = text " " line
      if (line ~ /^\| *folder *\| *includes *\| *$/) { table = 1; continue }
      if (!table) continue
      if (line !~ /^\|/) { table = 0; continue }
      if (line ~ /^\|[-| :]*$/) continue
      n = split(line, cell, "|")
      if (n != 4) { unreadable("an include row with other than two cells: " line); continue }
      top = trim(cell[2]); cell[3] = trim(cell[3])
      if (top !~ /^[a-z]+$/) { unreadable("an include row for no folder name: " line); continue }
      layer[top] = 1; rows++
      if (cell[3] == "nothing of ours") continue
      m = split(cell[3], item, /, */)
      for (i = 1; i <= m; i++) {
        it = trim(item[i]); sub(/^and /, "", it)
        if (it ~ /^[a-z]+$/) { may[top, it] = 1; named[it] = top }
        else if (it == "Qt") qt[top] = 1
        else if (it ~ /^`[^`]+`( only)?$/) { sub(/^`/, "", it); sub(/`.*/, "", it); header[top, it] = 1 }
        else if (it ~ /^the open headers of [a-z]+$/) {
          sub(/.* /, "", it); may[top, it] = 1; openonly[top, it] = 1; named[it] = top; opened[it] = 1
        }
        else unreadable("the include row of " top " names what the check cannot read: " it)
      }
    }
    close(doc)
    if (rows == 0) unreadable("no include table (| folder | includes |) under \"Folders and their direction\"")
    for (f in named) if (!(f in layer)) unreadable("the include row of " named[f] " names " f ", which has no row")
    # Each "The open headers of `F/`...: `a.h`, `b.h` ...;" gives F/a.h, F/b.h.
    rest = text
    while (match(rest, /The open headers of `[a-z]+\/`[^;]*;/)) {
      sentence = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
      f = sentence; sub(/^The open headers of `/, "", f); sub(/\/.*/, "", f)
      list = sentence; sub(/^The open headers of `[a-z]+\/`/, "", list)
      while (match(list, /`[A-Za-z0-9_.\/]+\.h`/)) {
        open[f "/" substr(list, RSTART + 1, RLENGTH - 2)] = 1; count[f]++
        list = substr(list, RSTART + RLENGTH)
      }
    }
    for (f in opened) if (!(f in count)) unreadable("no list of the open headers of " f " (\"The open headers of `" f "/`...;\")")
    # The folders left free: "`a/`, `b/` and `c/` may include any folder".
    if (match(text, /`[a-z]+\/`([ ,]+(and )?`[a-z]+\/`)* may include any folder/)) {
      list = substr(text, RSTART, RLENGTH)
      while (match(list, /`[a-z]+\//)) { free[substr(list, RSTART + 1, RLENGTH - 2)] = 1; list = substr(list, RSTART + RLENGTH) }
    }
    # The rows against the tree: each names a folder of it; each folder of C++ code has one.
    while (("git ls-files" | getline path) > 0) {
      if (path !~ /\//) continue
      f = path; sub(/\/.*/, "", f); tracked[f] = 1
      if (path ~ /\.(cpp|h|inc)$/) code[f] = 1
    }
    close("git ls-files")
    for (f in layer) if (!(f in tracked)) unreadable("an include row for " f "/, which holds no tracked file")
    for (f in code) if (!(f in layer) && !(f in free)) unreadable("no include row for " f "/, which holds C++ code")
    if (bad) exit 1
  }
  FNR == 1 { top = FILENAME; sub(/\/.*/, "", top) }
  /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    if (!(top in layer)) next
    inc = $0; sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc); sub(/[>"].*/, "", inc)
    if (inc ~ /(^|\/)\.\.?\//) {
      from = ""
      if ($0 ~ /include[ \t]*"/ && FILENAME ~ /\//) { from = FILENAME; sub(/\/[^\/]*$/, "/", from) }
      landed = normal(from inc)
      if (landed == "") {
        printf "%s:%d: %s climbs out of the tree\n", FILENAME, FNR, inc > "/dev/stderr"; bad = 1; next
      }
      inc = landed
    }
    if (inc ~ /^(Q[A-Za-z]|qt|q[a-z]+\.h$)/) {
      if (!(top in qt)) { printf "%s:%d: Qt in %s/, whose row in docs/architecture.md names no Qt: %s\n", FILENAME, FNR, top, inc > "/dev/stderr"; bad = 1 }
      next
    }
    target = inc; if (sub(/\/.*/, "", target) == 0) next
    if (target == top || !(target in layer) || ((top, inc) in header)) next
    if (!((top, target) in may)) {
      printf "%s:%d: %s/ may not include %s (docs/architecture.md)\n", FILENAME, FNR, top, inc > "/dev/stderr"; bad = 1
    } else if (((top, target) in openonly) && !(inc in open)) {
      printf "%s:%d: %s is not one of the open headers of %s/ (docs/architecture.md)\n", FILENAME, FNR, inc, target > "/dev/stderr"; bad = 1
    }
  }
  END { exit bad }
' "${files[@]}"; then
  echo "check: includes go against the layering" >&2
  status=1
fi

# --- members of image/ classes defined in engine/
# The engine works on the image's types through its own functions (or an interface the image
# owns, image/station_hooks.h); a member of a class declared in image/ gets its body in image/.
mapfile -t engine_files < <(printf '%s\n' "${files[@]}" | grep -E '^engine/.*\.(cpp|h|inc)$' || true)
if [ ${#engine_files[@]} -gt 0 ]; then
  # A definition starts a line (a call sits inside a body, indented) and does not end in ';'.
  image_classes=$(git ls-files -- 'image/*.h' | xargs grep -hoE '^(class|struct) [A-Z][A-Za-z0-9_]+' |
    awk '{print $2}' | sort -u | paste -sd'|')
  found=$(grep -nHE "^[^ /#].*\b(${image_classes})::~?[A-Za-z_0-9]+\(" "${engine_files[@]}" | grep -vE ';[[:space:]]*$' |
    sed -E "s/^([^:]+):[0-9]+:.*\b(${image_classes})::(~?[A-Za-z_0-9]+)\(.*/\1 \2::\3/" | sort -u || true)
  if [ -n "$found" ]; then
    while read -r line; do
      echo "$line: a member of an image/ class defined in engine/; give the engine a function of its own" >&2
    done <<<"$found"
    echo "check: engine/ defines members declared in image/" >&2
    status=1
  fi
fi

# --- the folder table of docs/architecture.md: a row for every folder and its subfolders, and no
# row for a folder that is gone (only over the whole tree)
if [ $# -eq 0 ]; then
  folders=$(git ls-files | awk -F/ 'NF > 2 { print $1 "/" $2 "/" } NF > 1 { print $1 "/" }' | sort -u)
  rows=$(sed -nE 's/^\| ([^ |]+\/) \|.*/\1/p' docs/architecture.md | sort -u)
  missing=$(comm -23 <(printf '%s\n' "$folders") <(printf '%s\n' "$rows"))
  gone=$(comm -13 <(printf '%s\n' "$folders") <(printf '%s\n' "$rows"))
  for f in $missing; do echo "docs/architecture.md: no row for the folder $f" >&2; done
  for f in $gone; do echo "docs/architecture.md: a row for $f, which holds no tracked file" >&2; done
  if [ -n "$missing$gone" ]; then
    echo "check: the folder table of docs/architecture.md differs from the tree" >&2
    status=1
  fi
fi

if [ $status -eq 0 ]; then echo "check: format and layering clean (${#files[@]} files)"; fi
exit $status
