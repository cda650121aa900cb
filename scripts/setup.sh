#!/usr/bin/env bash
# Installs every package the build, the tests and the emulator need (Debian 12).
set -euo pipefail
pkgs=(cmake ninja-build g++ ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev zlib1g-dev libgsf-1-dev dbus xvfb clang libclang-rt-14-dev clang-format lld)
# Trend recordings for tests and examples: dBase tables written through shapelib.
pkgs+=(libshp-dev shapelib)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
