#!/usr/bin/env bash
# Source checks run before the build: every C++ file follows .clang-format, and includes go one
# way only (image over platform; engine <- project and comm are two wings over image, which meet
# in shell; tessaloc stands alone but for platform's header-only private folders, and aboutserver
# needs only platform; of tessaloc/, comm and shell include only the open headers named below;
# Qt only in shell/ and aboutserver/, the two folders nothing else includes). Arguments, if given,
# are the files to check (paths from the repository root); by default every tracked C++ file.
# docs/architecture.md states the same rules; over the whole tree, its folder table is checked
# against the folders too.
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
if ! awk '
  BEGIN {
    # What each layer may include besides itself (of tessaloc, only the open headers below).
    below["platform"] = ""
    below["image"] = "platform"
    below["engine"] = "platform image"
    below["project"] = "platform image engine"
    below["comm"] = "platform image tessaloc"
    below["shell"] = "platform image engine project comm tessaloc"
    for (layer in below) {
      n = split(below[layer], names, " ")
      for (i = 1; i <= n; i++) may[layer, names[i]] = 1
    }
    alone["tessaloc"] = 1; alone["aboutserver"] = 1
    qt["shell"] = 1; qt["aboutserver"] = 1
    # The link library to every layer: its interface and the header-only helpers of its clients.
    no = split("tessaloc.h link_client.h link_address.h link_framing.h serial_device.h", names, " ")
    for (i = 1; i <= no; i++) tessaloc_open["tessaloc/" names[i]] = 1
    bad = 0
  }
  FNR == 1 { top = FILENAME; sub(/\/.*/, "", top); qtok = (top in qt) }
  /^[ \t]*#[ \t]*include[ \t]*[<"]/ {
    if (!(top in below) && !(top in alone)) next
    inc = $0; sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", inc); sub(/[>"].*/, "", inc)
    if (inc ~ /^(Q[A-Za-z]|qt|q[a-z]+\.h$)/) {
      if (!qtok) { printf "%s:%d: Qt outside shell/ and aboutserver/: %s\n", FILENAME, FNR, inc > "/dev/stderr"; bad = 1 }
      next
    }
    target = inc; if (sub(/\/.*/, "", target) == 0) next
    if (target == top || (!(target in below) && !(target in alone))) next
    if (top == "aboutserver" && target == "platform") next
    # Header-only: the link library shares the private-folder policy and still links nothing of ours.
    if (top == "tessaloc" && inc == "platform/fs/private_folder.h") next
    if (top in alone) { printf "%s:%d: %s stands alone but includes %s\n", FILENAME, FNR, top, inc > "/dev/stderr"; bad = 1; next }
    if (target == "tessaloc" && ((top, target) in may)) {
      if (!(inc in tessaloc_open)) { printf "%s:%d: %s is not one of the open headers of tessaloc/\n", FILENAME, FNR, inc > "/dev/stderr"; bad = 1 }
      next
    }
    if (!((top, target) in may)) {
      printf "%s:%d: %s/ may not include %s (docs/architecture.md)\n", FILENAME, FNR, top, inc > "/dev/stderr"; bad = 1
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
