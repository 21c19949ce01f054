#!/usr/bin/env bash
# Installs what the build needs, builds and runs every test (default preset).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j "$(nproc)"
