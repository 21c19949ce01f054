#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing).
# Usage: tools/install-deps.sh [EXTRA-PACKAGE ...]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libstb-dev imagemagick time  # logo pictures; convert and time for bench/logo_bench.sh
          libcli11-dev nlohmann-json3-dev libfmt-dev libinih-dev "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
