#!/usr/bin/env bash
# Installs every package the build, the tests and the emulator need (Debian 12). One dpkg-query
# call answers for all of them, so that a machine with everything in place goes on at once.
set -euo pipefail
pkgs=(cmake ninja-build g++ ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev zlib1g-dev libgsf-1-dev dbus xvfb clang libclang-rt-14-dev clang-format lld)
# Trend recordings for tests and examples: dBase tables written through shapelib.
pkgs+=(libshp-dev shapelib)
# Pseudo-terminal pairs for the serial and channel-0 recipes of the README and their walk.
pkgs+=(socat)
# The locale sources that tests generate a Latin-1 locale from (localedef), to check that bytes
# of paths, names and protocol text are judged alike in every locale.
pkgs+=(locales)
declare -A installed=()
while read -r name _ ok state; do
  [ "$ok $state" = "ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
