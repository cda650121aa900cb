#!/usr/bin/env bash
# Runs one test process in folders of its own, so that nothing it writes lands in the home or the
# temporary folder of whoever runs the tests: HOME, the XDG folders (the runtime one 0700),
# OLVANE_CONFIG_DIR and TMPDIR all lie in a fresh folder below $1, removed afterwards unless the
# process failed. Usage: test_sandbox.sh ROOT PROGRAM [ARGS...]
set -uo pipefail
root=$1
shift
mkdir -p "$root"
box=$(mktemp -d "$(cd "$root" && pwd -P)/XXXXXX") || exit 1
# Short names: a service socket's path must fit in 107 bytes.
mkdir -p "$box/home" "$box/config/olvane" "$box/data" "$box/cache" "$box/tmp"
mkdir -m 0700 "$box/run"
export HOME=$box/home XDG_CONFIG_HOME=$box/config XDG_DATA_HOME=$box/data XDG_CACHE_HOME=$box/cache \
  XDG_RUNTIME_DIR=$box/run OLVANE_CONFIG_DIR=$box/config/olvane TMPDIR=$box/tmp
"$@"
status=$?
[ "$status" != 0 ] || rm -rf "$box"
exit "$status"
