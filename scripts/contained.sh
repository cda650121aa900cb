#!/usr/bin/env bash
# Runs a command that must write nothing outside its own folders, and fails when it did.
# Usage: scripts/contained.sh DIR COMMAND [ARGS...]
#        scripts/contained.sh --private   (status 0 when a private mount namespace can be made)
#
# DIR (made afresh) gets home/, tmp/ and shm/. Where a private mount namespace can be made, the
# command sees them as the real home, /tmp and /dev/shm, so that whatever it writes there, by any
# name, lands in DIR and is found; the checkout and the build stay reachable at their own paths
# even when they lie below one of those. Elsewhere the command gets HOME=DIR/home and what appears
# in the real /tmp, /dev/shm and home while it runs is looked for instead.
# The test sandboxes (cmake/test_sandbox.sh) go in a short folder of their own, OLVANE_TEST_SANDBOX:
# /tmp/s inside the namespace, else a new folder in /tmp removed at the end. A sandbox that a failed
# test process left is kept, not counted as a leak.
# CONTAINED_KEEP may name more folders (separated by ':') that stay reachable at their own paths,
# such as the compiler cache of a build that runs inside.
# Exit status: the command's, else 3 when it wrote outside its folders.
set -uo pipefail
unshare_args=(--mount --propagation private)
[ "$(id -u)" = 0 ] || unshare_args+=(--map-root-user)
private=1
unshare "${unshare_args[@]}" true 2>/dev/null || private=0
if [ "${1:-}" = --private ]; then
  [ "$private" = 1 ]
  exit
fi
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/tmp" "$dir/shm" || exit 1
chmod 1777 "$dir/tmp" "$dir/shm"
dir=$(cd "$dir" && pwd -P)
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel 2>/dev/null || (cd "$(dirname "$0")/.." && pwd -P))
real_home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
real_home=$(cd "$real_home" 2>/dev/null && pwd -P || echo "$real_home")
stamp=$dir/stamp
touch "$stamp"

status=0
if [ "$private" = 1 ]; then
  # Inside: each of the real home, /tmp and /dev/shm is replaced by its folder in DIR; then every
  # place that must stay reachable (the checkout, DIR itself, the current folder) and lay below one
  # of them is bound back at its own path (through a descriptor opened before, since the path no
  # longer leads there).
  # shellcheck disable=SC2016
  script='
    dir=$1 real_home=$2 top=$3 more=$4
    shift 4
    keep=("$top" "$dir" "$PWD")
    IFS=: read -r -a extra <<<"$more"
    for p in "${extra[@]}"; do [ -d "$p" ] && keep+=("$(cd "$p" && pwd -P)"); done
    fds=()
    for i in "${!keep[@]}"; do exec {fd}<"${keep[$i]}" && fds+=("$fd"); done
    exec {h}<"$dir/home" {t}<"$dir/tmp" {m}<"$dir/shm"
    for pair in "$real_home:$h" "/tmp:$t" "/dev/shm:$m"; do
      target=${pair%%:*} fd=${pair#*:}
      if [ -d "$target" ]; then mount --no-canonicalize --bind "/proc/self/fd/$fd" "$target" || exit 97; fi
      exec {fd}<&-
    done
    for i in "${!keep[@]}"; do
      p=${keep[$i]}
      [ -d "$p/." ] && [ "$(stat -L -c %d:%i "$p/." 2>/dev/null)" = "$(stat -L -c %d:%i "/proc/self/fd/${fds[$i]}/.")" ] && continue
      mkdir -p "$p" && mount --no-canonicalize --bind "/proc/self/fd/${fds[$i]}" "$p" || exit 97
    done
    for fd in "${fds[@]}"; do exec {fd}<&-; done
    cd "${keep[2]}" || exit 97
    mkdir -m 0700 -p /tmp/s
    export HOME=$real_home OLVANE_TEST_SANDBOX=/tmp/s
    exec "$@"
  '
  unshare "${unshare_args[@]}" bash -c "$script" contained "$dir" "$real_home" "$top" "${CONTAINED_KEEP:-}" "$@" ||
    status=$?
  # What the namespace left: the sandboxes' folder and the mount points made for the bound places.
  rmdir "$dir/tmp/s" 2>/dev/null
  IFS=: read -r -a extra <<<"${CONTAINED_KEEP:-}"
  for p in "$top" "$dir" "$(pwd -P)" "${extra[@]}"; do
    [ -d "$p" ] && p=$(cd "$p" && pwd -P)
    for pair in "$real_home:home" "/tmp:tmp" "/dev/shm:shm"; do
      target=${pair%%:*} area=${pair#*:}
      case "$p" in "$target"/*) (cd "$dir/$area" && rmdir -p "${p#"$target"/}" 2>/dev/null) ;; esac
    done
  done
  leaks=$(
    find "$dir/home" "$dir/shm" -mindepth 1 -maxdepth 1
    find "$dir/tmp" -mindepth 1 -maxdepth 1 ! -path "$dir/tmp/s"
  )
  kept=$(find "$dir/tmp/s" -mindepth 1 -maxdepth 1 2>/dev/null)
  [ -z "$kept" ] || echo "contained: folders of failed test processes (the test's /tmp is $dir/tmp):" $kept >&2
else
  sandboxes=$(mktemp -d /tmp/olvt.XXXXXX) || exit 1
  HOME=$dir/home OLVANE_TEST_SANDBOX=$sandboxes "$@" || status=$?
  kept=$(find "$sandboxes" -mindepth 1 -maxdepth 1)
  if [ -n "$kept" ]; then
    echo "contained: folders of failed test processes:" $kept >&2
  else
    rmdir "$sandboxes"
  fi
  leaks=$(
    find "$dir/home" -mindepth 1 -maxdepth 1
    find /tmp /dev/shm -mindepth 1 -maxdepth 1 -newer "$stamp" -user "$(id -u)" ! -path "$sandboxes" \
      2>/dev/null
    find "$real_home" "$real_home/.config" "$real_home/.local/share" "$real_home/.local/state" \
      "$real_home/.cache" -maxdepth 1 -newer "$stamp" \
      \( -iname '*olvane*' -o -iname 'CORBANE.INI' -o -iname 'REGISTRY.INI' -o -name 'QtProject*' \
      -o -name 'dbus-1' -o -iname '*halvora*' \) 2>/dev/null
  )
fi
if [ -n "$leaks" ]; then
  echo "contained: written outside the command's own folders:" >&2
  echo "$leaks" >&2
  [ "$status" != 0 ] || status=3
fi
exit "$status"
