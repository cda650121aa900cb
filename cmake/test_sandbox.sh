#!/usr/bin/env bash
# Runs one test process in folders of its own, so that nothing it writes lands in the home or the
# temporary folder of whoever runs the tests: HOME, the XDG folders (the runtime one 0700),
# OLVANE_CONFIG_DIR, TMPDIR and GoogleTest's TEST_TMPDIR all lie in a fresh folder, removed
# afterwards unless the process failed (then its path is said on stderr).
# The folder is made in $OLVANE_TEST_SANDBOX when that is set (scripts/test.sh sets it), else in
# /tmp: a socket's path must fit in 107 bytes, so it never lies below the checkout, whose path may
# be long. Usage: test_sandbox.sh PROGRAM [ARGS...]
set -uo pipefail
base=${OLVANE_TEST_SANDBOX:-/tmp}
box=$(mktemp -d "$base/olvt-XXXXXX") || exit 1
mkdir -p "$box/home" "$box/config/olvane" "$box/data" "$box/cache" "$box/state" "$box/tmp"
mkdir -m 0700 "$box/run"
export HOME=$box/home XDG_CONFIG_HOME=$box/config XDG_DATA_HOME=$box/data XDG_CACHE_HOME=$box/cache \
  XDG_STATE_HOME=$box/state XDG_RUNTIME_DIR=$box/run OLVANE_CONFIG_DIR=$box/config/olvane \
  TMPDIR=$box/tmp TEST_TMPDIR=$box/tmp
# No test reaches the session bus of whoever runs it; the bus tests start one of their own.
unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
"$@"
status=$?
if [ "$status" = 0 ]; then
  rm -rf "$box"
else
  echo "test_sandbox: $(basename "$1") ended with status $status; its folders are kept in $box" >&2
fi
exit "$status"
