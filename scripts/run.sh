#!/usr/bin/env bash
# Sets up the machine, builds the emulator in Release and starts it on the example project.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLVANE_TESTS=OFF
cmake --build build/release -j "$(nproc)"
project=${1:-examples/example.KWD}
shift || true
[ $# -gt 0 ] || set -- 5 1   # station 5, in run
if [ -x build/release/shell/olvane ]; then
  # Without a display the program runs offscreen by itself.
  exec build/release/shell/olvane "$project" "$@"
fi
echo "The emulator program is not built yet; the libraries are in build/release."
