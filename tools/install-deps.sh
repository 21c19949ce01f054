#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing).
# Usage: tools/install-deps.sh [EXTRA-PACKAGE ...]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config
          libgtest-dev libgmock-dev libbenchmark-dev
          libstb-dev imagemagick time  # logo pictures; convert and time for bench/logo_bench.sh
          libcli11-dev nlohmann-json3-dev libfmt-dev libinih-dev libgcrypt20-dev
          groff-base man-db dpkg-dev lintian  # the man page and Debian package tests
          ansible ansible-lint python3-pytest python3-voluptuous  # the Ansible collection's tests (voluptuous: its module validator)
          "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# 32-bit packages (wine32:i386) need the i386 architecture in dpkg.
for p in "${missing[@]}"; do
  if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
done
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
